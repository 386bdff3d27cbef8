// Scans a FAT32 image with tens of thousands of entries, many deleted, with our FAT engine and
// with fls -rd, and prints entries per second for both and their ratio.
//
// bench_fat [IMAGE]   without IMAGE the image is built once under the build folder.

#include "bench_peer.h"
#include "engines/fat/sector_layer.h"
#include "engines/fat/fat_recovery.h"
#include "platform/drives.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int dir_count = 240;
constexpr int files_per_dir = 120;

// 240 directories of 120 small files (a third with long names); then every third directory is
// deleted whole and half the files of the others are deleted.
bool build_image(const QString &image)
{
    QTemporaryDir tree;
    if (!tree.isValid())
        return false;
    const QString root = tree.filePath(QStringLiteral("root"));
    for (int d = 0; d < dir_count; ++d) {
        const QString dir = QStringLiteral("%1/D%2").arg(root).arg(d, 4, 10, QLatin1Char('0'));
        QDir().mkpath(dir);
        for (int f = 0; f < files_per_dir; ++f) {
            const QString name = f % 3 == 0 ? QStringLiteral("Long file name number %1.txt").arg(f)
                                            : QStringLiteral("F%1.TXT").arg(f, 4, 10, QLatin1Char('0'));
            QFile file(dir + QLatin1Char('/') + name);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write(QByteArray(200 + f * 7, char('a' + f % 26)));
        }
    }
    const QString partial = image + QStringLiteral(".part");
    QFile::remove(partial);
    if (bench_run(QStringLiteral("mkfs.fat"), {"-C", "-F", "32", "-s", "8", partial, "320000"}) != 0)
        return false;
    QStringList copy{"-i", partial, "-s", "-Q"};
    for (int d = 0; d < dir_count; ++d)
        copy << QStringLiteral("%1/D%2").arg(root).arg(d, 4, 10, QLatin1Char('0'));
    copy << QStringLiteral("::/");
    if (bench_run(QStringLiteral("mcopy"), copy) != 0)
        return false;
    QStringList tree_del{"-i", partial}, file_del{"-i", partial};
    for (int d = 0; d < dir_count; ++d) {
        const QString dir = QStringLiteral("::/D%1").arg(d, 4, 10, QLatin1Char('0'));
        if (d % 3 == 0)
            tree_del << dir;
        else
            file_del << dir + QStringLiteral("/F???1.TXT") << dir + QStringLiteral("/F???3.TXT")
                     << dir + QStringLiteral("/F???5.TXT") << dir + QStringLiteral("/Long*");
    }
    if (bench_run(QStringLiteral("mdeltree"), tree_del) != 0 || bench_run(QStringLiteral("mdel"), file_del) != 0)
        return false;
    return QFile::rename(partial, image);
}

bench_timing_s time_ours(const QString &image)
{
    platform_clear_images();
    platform_add_image(image);
    init_sector_layer();
    volume_item_s v;
    v.volume_name = image;
    v.mount_point = image;
    fat_recovery_c engine;
    const bench_timing_s best = bench_time_engine(engine, v);
    std::fprintf(stderr, "ours: %lld directory reads, %lld indexed (directories and files, live and deleted; the free clusters searched for lost folders)\n",
                 static_cast<long long>(engine.get_scanned_count()), static_cast<long long>(best.entries));
    shutdown_sector_layer();
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString image = bench_image(QStringLiteral(VORN_BENCH_CACHE "/fat32-many.img"), build_image, "mkfs.fat and mtools");
    if (image.isEmpty())
        return 1;
    bench_print_against_fls(time_ours(image), bench_time_fls(image));
    return 0;
}
