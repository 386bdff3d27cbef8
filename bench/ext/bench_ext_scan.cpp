// The ext quick scan on a volume of 100,000 small files, a tenth of them removed (case f of
// bench_ext.py, written through the kernel driver), against fls -rd: entries per second and wall
// time of both, and their ratios. Ours lists the whole tree, live and deleted; fls -rd the
// deleted entries only.
//
// bench_ext_scan [IMAGE]   without IMAGE the image is built once by bench_ext.py (as root: it
//                          mounts it) and kept in the build folder beside the other ext cases.

#include "bench_peer.h"
#include "engines/ext/ext_recovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {

bench_timing_s time_ours(const QString &image)
{
    ext_recovery_c engine;
    const bench_timing_s best = bench_time_image(engine, image, QStringLiteral("ext4"));
    // What a listing adds: the rows of the tree, as the command line and the results page take them.
    double rows_seconds = 1e9;
    qsizetype rows = 0;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        rows = engine.found_rows().size();
        rows_seconds = std::min(rows_seconds, double(t.nsecsElapsed()) / 1e9);
    }
    std::fprintf(stderr, "ours: %lld inodes read, %lld entries found; their %lld rows listed in %.3f s more\n",
                 static_cast<long long>(engine.get_scanned_count()), static_cast<long long>(best.entries),
                 static_cast<long long>(rows), rows_seconds);
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // bench_ext.py names the image after the case in its work folder.
    const QString image = bench_image(QStringLiteral(VORN_BENCH_WORK "/f.img"), [](const QString &) {
        return QProcess::execute(QStringLiteral("python3"), {QStringLiteral(VORN_BENCH_SOURCE "/bench_ext.py"),
                                                            QStringLiteral("--build-only"), QStringLiteral("--cases"),
                                                            QStringLiteral("f"), QStringLiteral("--work"),
                                                            QStringLiteral(VORN_BENCH_WORK)}) == 0;
    }, "root, mkfs.ext4 and loop devices");
    if (image.isEmpty())
        return 1;
    bench_print_against_fls(time_ours(image), bench_time_fls(image));
    return 0;
}
