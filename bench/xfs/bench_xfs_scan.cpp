// The XFS quick scan on a volume of 100,000 small files, a tenth of them removed, against the
// listing xfs_db makes (blockget -n, then ncheck: every live inode with its path, as xfs_ncheck
// prints it): wall time of both (best of three), entries and their ratio. Ours lists the whole
// tree, live and removed; xfs_db the live names only.
//
// bench_xfs_scan [IMAGE]   without IMAGE the image is built once by make-bench-image.sh (as root:
//                          it mounts it) and kept in the build folder.

#include "bench_peer.h"
#include "engines/xfs/xfs_recovery.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {

bench_timing_s time_xfs_db(const QString &image)
{
    bench_timing_s best;
    const QStringList args{QStringLiteral("-r"), QStringLiteral("-c"), QStringLiteral("blockget -n"), QStringLiteral("-c"),
                           QStringLiteral("ncheck"), image};
    for (int i = 0; i < 3; ++i) {
        const double seconds = bench_timed(QStringLiteral("xfs_db"), args);
        if (seconds < 0)
            return {};
        best.seconds = std::min(best.seconds, seconds);
    }
    QByteArray out;
    bench_run(QStringLiteral("xfs_db"), args, &out);
    best.entries = out.count('\n');
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString image = bench_image(QStringLiteral(VORN_BENCH_WORK "/files.img"), [](const QString &path) {
        return QProcess::execute(QStringLiteral("bash"), {QStringLiteral(VORN_BENCH_SOURCE "/make-bench-image.sh"), path}) == 0;
    }, "root, mkfs.xfs and loop devices");
    if (image.isEmpty())
        return 1;
    xfs_recovery_c engine;
    const bench_timing_s ours = bench_time_image(engine, image, QStringLiteral("xfs"));
    const bench_timing_s peer = time_xfs_db(image);
    std::printf("XFS quick scan: %.3f s, %lld entries (%lld inodes read)\n", ours.seconds,
                static_cast<long long>(ours.entries), static_cast<long long>(engine.get_scanned_count()));
    if (peer.entries == 0) {
        std::printf("xfs_db blockget + ncheck: not available\n");
        return 0;
    }
    std::printf("xfs_db blockget + ncheck: %.3f s, %lld entries\n", peer.seconds, static_cast<long long>(peer.entries));
    std::printf("ratio: %.1fx faster\n", peer.seconds / std::max(ours.seconds, 1e-9));
    return 0;
}
