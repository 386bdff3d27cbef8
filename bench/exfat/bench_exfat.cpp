// Scans an exFAT image with tens of thousands of entries, many deleted, with our exFAT engine and
// with fls -rd, and prints entries per second for both and their ratio.
//
// bench_exfat [IMAGE]   without IMAGE the image is built once under the build folder (root, a
//                       loop device and the FUSE driver are needed for that).

#include "engines/exfat_recovery.h"
#include "platform/drives.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {

struct timing_s {
    double seconds = 1e9; // the best of three runs
    qint64 entries = 0;
};

timing_s time_ours(const QString &image)
{
    platform_clear_images();
    platform_add_image(image);
    volume_item_s v;
    v.volume_name = v.mount_point = image;
    v.file_system = QStringLiteral("exFAT");
    exfat_recovery_c engine;
    timing_s best;
    for (int i = 0; i < 3; ++i) {
        engine.reset();
        engine.set_volume(v);
        QElapsedTimer t;
        t.start();
        engine.start();
        engine.wait();
        best.seconds = std::min(best.seconds, t.nsecsElapsed() / 1e9);
        best.entries = engine.get_found_count();
    }
    std::fprintf(stderr, "ours: %lld entry sets read, %lld indexed (directories and deleted files)\n",
                 static_cast<long long>(engine.get_scanned_count()), static_cast<long long>(best.entries));
    return best;
}

timing_s time_fls(const QString &image)
{
    timing_s best;
    for (int i = 0; i < 3; ++i) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral("fls"), {QStringLiteral("-rd"), image});
        if (!p.waitForStarted() || !p.waitForFinished(-1) || p.exitCode() != 0)
            return {};
        best.seconds = std::min(best.seconds, t.nsecsElapsed() / 1e9);
        best.entries = p.readAllStandardOutput().count('\n');
    }
    std::fprintf(stderr, "fls -rd: %lld deleted entries listed\n", static_cast<long long>(best.entries));
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString image = app.arguments().value(1);
    if (image.isEmpty()) {
        QDir().mkpath(QStringLiteral(VORN_BENCH_CACHE));
        image = QStringLiteral(VORN_BENCH_CACHE "/exfat-many.img");
        if (!QFileInfo::exists(image)) {
            std::fprintf(stderr, "building %s (once)...\n", qPrintable(image));
            if (QProcess::execute(QStringLiteral("bash"), {QStringLiteral(VORN_BENCH_SOURCE "/make-image.sh"), image}) != 0) {
                std::fprintf(stderr, "could not build the image (root, mkfs.exfat and exfat-fuse needed)\n");
                return 1;
            }
        }
    }
    const timing_s ours = time_ours(image);
    const timing_s fls = time_fls(image);
    const double ours_rate = ours.entries / ours.seconds;
    std::printf("ours:    %8lld entries in %.3f s = %10.0f entries/s\n", static_cast<long long>(ours.entries),
                ours.seconds, ours_rate);
    if (fls.entries == 0) {
        std::printf("fls:     not available\n");
        return 0;
    }
    const double fls_rate = fls.entries / fls.seconds;
    std::printf("fls -rd: %8lld entries in %.3f s = %10.0f entries/s\n", static_cast<long long>(fls.entries),
                fls.seconds, fls_rate);
    std::printf("ratio (ours / fls): %.2fx entries per second, %.2fx faster in wall time\n", ours_rate / fls_rate,
                fls.seconds / ours.seconds);
    return 0;
}
