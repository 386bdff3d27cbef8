// Scans an exFAT image with tens of thousands of entries, many deleted, with our exFAT engine and
// with fls -rd, and prints entries per second for both and their ratio.
//
// bench_exfat [IMAGE]   without IMAGE the image is built once under the build folder (root, a
//                       loop device and the FUSE driver are needed for that).

#include "bench_peer.h"
#include "engines/exfat/exfat_recovery.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

namespace {

bench_timing_s time_ours(const QString &image)
{
    exfat_recovery_c engine;
    const bench_timing_s best = bench_time_image(engine, image, QStringLiteral("exFAT"));
    std::fprintf(stderr, "ours: %lld entry sets read, %lld indexed (directories and files, live and deleted; the free clusters searched for lost folders)\n",
                 static_cast<long long>(engine.get_scanned_count()), static_cast<long long>(best.entries));
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString image = bench_image(QStringLiteral(VORN_BENCH_CACHE "/exfat-many.img"), [](const QString &path) {
        return QProcess::execute(QStringLiteral("bash"), {QStringLiteral(VORN_BENCH_SOURCE "/make-image.sh"), path}) == 0;
    }, "root, mkfs.exfat and exfat-fuse");
    if (image.isEmpty())
        return 1;
    bench_print_against_fls(time_ours(image), bench_time_fls(image));
    return 0;
}
