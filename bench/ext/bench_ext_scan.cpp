// The ext quick scan on a volume of 100,000 small files, a tenth of them removed (case f of
// bench_ext.py, written through the kernel driver), against fls -rd: entries per second and wall
// time of both, and their ratios. Ours lists the whole tree, live and deleted; fls -rd the
// deleted entries only.
//
// bench_ext_scan [IMAGE]   without IMAGE the image is built once by bench_ext.py (as root: it
//                          mounts it) and kept in the build folder beside the other ext cases.

#include "bench_peer.h"
#include "engines/ext/ext_recovery.h"
#include "platform/drives.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {

bench_timing_s time_ours(const QString &image)
{
    platform_clear_images();
    platform_add_image(image);
    volume_item_s v;
    v.volume_name = v.mount_point = image;
    v.file_system = QStringLiteral("ext4");
    ext_recovery_c engine;
    const bench_timing_s best = bench_time_engine(engine, v);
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
    QString image = app.arguments().value(1);
    if (image.isEmpty()) {
        image = QStringLiteral(VORN_BENCH_WORK "/f.img");
        if (!QFileInfo::exists(image)) {
            std::fprintf(stderr, "building %s (once)...\n", qPrintable(image));
            const int built = QProcess::execute(QStringLiteral("python3"),
                                                {QStringLiteral(VORN_BENCH_SOURCE "/bench_ext.py"),
                                                 QStringLiteral("--build-only"), QStringLiteral("--cases"),
                                                 QStringLiteral("f"), QStringLiteral("--work"),
                                                 QStringLiteral(VORN_BENCH_WORK)});
            if (built != 0 || !QFileInfo::exists(image)) {
                std::fprintf(stderr, "could not build the image (root, mkfs.ext4 and loop devices needed)\n");
                return 1;
            }
        }
    }
    bench_print_against_fls(time_ours(image), bench_time_fls(image));
    return 0;
}
