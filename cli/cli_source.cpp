/*
 * Turns a source argument into one volume_item_s: a listed volume, device or mount point, an image
 * file with an optional partition number, or a partition found by searching a drive. Image files
 * are registered as drive nodes before enumerate_volumes refreshes volume_list, so that their
 * volumes are listed and can be matched. Each entry point returns 0 and fills out, or -1 with a
 * message in error.
 */
#include "cli/cli_source.h"

#include "cli/cli_partition.h"
#include "partition/partition_repair.h"
#include "platform/range_volume.h"

#include "disk/rescue_map.h"
#include "disk/volume_enum.h"
#include "platform/drives.h"
#include "platform/image_source.h"

#include <QFileInfo>
#include <cstdio>

namespace {

// canonicalFilePath is empty for a path that does not exist, so the given text is kept and can
// still be compared as typed.
QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

// Each of the volume's three names is tried as written and then canonically, so a symbolic link to
// a device also matches it.
bool names_volume(const volume_item_s &v, const QString &source)
{
    if (source.isEmpty())
        return false;
    const QString c = canonical(source);
    for (const QString &name : {v.volume_name, v.device_name, v.mount_point}) {
        if (name.isEmpty())
            continue;
        if (name == source || canonical(name) == c)
            return true;
    }
    return false;
}

QString describe(const volume_item_s &v)
{
    return QStringLiteral("%1 (%2)").arg(v.partition_number).arg(
        v.file_system.isEmpty() ? QStringLiteral("unknown file system") : v.file_system);
}

// Volumes that lie on the image registered as drive node.
QList<volume_item_s> image_volumes(const QString &image)
{
    // -1 when the image is not a drive node; then only names that start with the image path can
    // match.
    const int drive = static_cast<int>(platform_drive_nodes().indexOf(image));
    QList<volume_item_s> found;
    // Entry 0 of volume_list is passed over here, as in the lookups of cli_resolve_volume.
    for (qsizetype i = 1; i < volume_list.size(); ++i) {
        const volume_item_s &v = volume_list[i];
        if (v.volume_name == image || v.volume_name.startsWith(image + QLatin1Char('#')) ||
            (drive >= 0 && v.disk_number == drive && v.device_name.startsWith(image)))
            found.append(v);
    }
    return found;
}

} // namespace

int cli_resolve_volume(const QString &given, int partition, volume_item_s &out, QString &error)
{
    // "IMAGE#N", as volumes names a partition of an image file, is that image with --partition N.
    QString source = given;
    // Split at "#" only when the whole text is not itself an existing path and the part before it
    // is a file: "disk.img#2" becomes disk.img with partition 2, and adding --partition 3 is
    // refused.
    if (const qsizetype hash = given.lastIndexOf(QLatin1Char('#')); hash > 0 && !QFileInfo(given).exists()) {
        bool number = false;
        const int n = given.mid(hash + 1).toInt(&number);
        if (number && n >= 0 && QFileInfo(given.left(hash)).isFile()) {
            if (partition >= 0 && partition != n) {
                error = QStringLiteral("'%1' names partition %2, --partition another").arg(given).arg(n);
                return -1;
            }
            source = given.left(hash);
            partition = n;
        }
    }
    const QFileInfo info(source);
    const bool image = info.isFile();
    if (image) {
        const QString path = info.absoluteFilePath();
        // Registering the image before enumerate_volumes is what lets its volumes appear in
        // volume_list.
        if (platform_add_image(path) != 0) {
            error = QStringLiteral("cannot read '%1'").arg(source);
            return -1;
        }
    }
    enumerate_volumes();

    if (!image) {
        if (partition >= 0) {
            error = QStringLiteral("--partition applies to image files only");
            return -1;
        }
        for (qsizetype i = 1; i < volume_list.size(); ++i) {
            if (names_volume(volume_list[i], source)) {
                out = volume_list[i];
                return 0;
            }
        }
        error = QStringLiteral("'%1' is not a listed volume, device or image file").arg(source);
        return -1;
    }

    const QList<volume_item_s> volumes = image_volumes(info.absoluteFilePath());
    if (volumes.isEmpty()) {
        error = QStringLiteral("no volume found in '%1'").arg(source);
        return -1;
    }
    QStringList choices;
    for (const volume_item_s &v : volumes) {
        // A requested partition number is matched exactly; without one, a single volume is chosen
        // and several are refused with a list such as "1 (vfat), 2 (unknown file system)".
        if (partition >= 0 && v.partition_number == partition) {
            out = v;
            return 0;
        }
        choices << describe(v);
    }
    if (partition < 0 && volumes.size() == 1) {
        out = volumes.first();
        return 0;
    }
    error = partition < 0
                ? QStringLiteral("'%1' holds several volumes; choose one with --partition N: %2")
                      .arg(source, choices.join(QStringLiteral(", ")))
                : QStringLiteral("'%1' has no partition %2; its volumes: %3")
                      .arg(source).arg(partition).arg(choices.join(QStringLiteral(", ")));
    return -1;
}

// number counts from 1 in the order of the search's snapshot, so entry number - 1 is taken. The
// search runs to its end before any choice is made.
int cli_resolve_found(const QString &drive_name, int number, volume_item_s &out, QString &error)
{
    drive_item_s drive;
    if (cli_drive_record(drive_name, &drive) != 0) {
        error = QStringLiteral("cannot open '%1'").arg(drive_name);
        return -1;
    }
    partition_repair_c worker;
    std::fprintf(stderr, "searching %s for partitions\n", qUtf8Printable(drive.device_path));
    if (worker.start_search(drive) != 0 || !worker.wait() || worker.search_result() != search_complete) {
        error = QStringLiteral("the partition search of '%1' did not complete").arg(drive_name);
        return -1;
    }
    const QList<partition_item_s> found = worker.snapshot();
    if (number > found.size()) {
        error = found.isEmpty() ? QStringLiteral("no partition found on '%1'").arg(drive_name)
                                : QStringLiteral("the search found %1 partitions on '%2' (numbered from 1 by "
                                                 "\"partitions --all\")")
                                      .arg(found.size())
                                      .arg(drive_name);
        return -1;
    }
    const partition_item_s &p = found[number - 1];
    // An image file must be a drive node too, or the disk number looked up below would be -1.
    if (QFileInfo(drive.device_path).isFile() && platform_add_image(drive.device_path) != 0) {
        error = QStringLiteral("cannot read '%1'").arg(drive_name);
        return -1;
    }
    // Sectors are 512 bytes and end_sector is inclusive: start 2048 and end 4095 give 2048
    // sectors, a range of 1048576 bytes from byte 1048576. A partition that ends on or past the
    // last sector is refused.
    const uint64_t disk_sectors = drive.size_bytes / 512;
    if (p.end_sector >= disk_sectors) {
        error = QStringLiteral("partition %1 (%2) ends at sector %3, past the end of '%4'")
                    .arg(number)
                    .arg(p.fs_name)
                    .arg(p.end_sector)
                    .arg(drive_name);
        return -1;
    }
    out = volume_item_s{};
    out.volume_name = out.device_name = out.mount_point =
        platform_range_volume_name(drive.device_path, p.start_sector * 512, (p.end_sector - p.start_sector + 1) * 512);
    out.file_system = p.fs_name;
    out.label = p.label;
    out.total_bytes = (p.end_sector - p.start_sector + 1) * 512;
    out.disk_number = int(platform_drive_nodes().indexOf(drive.device_path));
    return 0;
}

// The source must exist and open as a medium before the map is applied; after that the result and
// the error text are those of rescue_map_read_through.
int cli_use_rescue_map(const QString &source, const QString &map_path, QString &error)
{
    if (!QFileInfo(source).exists() || !platform_open_medium(source)) {
        error = QStringLiteral("--map applies to an image file or device that can be read; '%1' is none").arg(source);
        return -1;
    }
    return rescue_map_read_through(source, map_path, &error);
}
