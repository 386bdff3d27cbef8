#include "platform/same_device.h"

#include "platform/drives.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

bool stat_path(const QString &path, struct stat &st)
{
    return !path.isEmpty() && ::stat(path.toUtf8().constData(), &st) == 0;
}

// The device number a block-device node stands for; 0 when path is not a block device.
dev_t block_device_of(const QString &path)
{
    struct stat st {};
    if (!stat_path(path, st) || !S_ISBLK(st.st_mode))
        return 0;
    return st.st_rdev;
}

// The sysfs folders of the whole disks below a block device's sysfs folder: a partition's disk,
// and through device-mapper (LVM, dm-crypt) every disk it is built on.
void whole_disks(const QString &dir, QStringList &out, int depth = 0)
{
    if (dir.isEmpty() || depth > 8)
        return;
    const QDir slaves(dir + QStringLiteral("/slaves"));
    const QStringList below = slaves.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString &name : below)
        whole_disks(QFileInfo(slaves.filePath(name)).canonicalFilePath(), out, depth + 1);
    if (below.isEmpty())
        out << (QFileInfo::exists(dir + QStringLiteral("/partition")) ? QFileInfo(dir).path() : dir);
}

QStringList whole_disks_of(dev_t devno)
{
    QStringList out;
    const QString link = platform_root() + QStringLiteral("/sys/dev/block/%1:%2").arg(major(devno)).arg(minor(devno));
    whole_disks(QFileInfo(link).canonicalFilePath(), out);
    return out;
}

} // namespace

int platform_path_on_drive(const QString &path, const QString &drive_node)
{
    const dev_t drive = block_device_of(drive_node);
    if (drive == 0)
        return 0;
    struct stat dest {};
    if (!stat_path(QFileInfo(path).absolutePath(), dest))
        return -1;
    if (dest.st_dev == drive)
        return 1;
    const QStringList dest_disks = whole_disks_of(dest.st_dev);
    if (dest_disks.isEmpty())
        return -1;
    for (const QString &disk : whole_disks_of(drive))
        if (dest_disks.contains(disk))
            return 1;
    return 0;
}

int platform_same_device(const QString &folder, const volume_item_s &volume)
{
    struct stat dest {};
    if (!stat_path(folder, dest))
        return -1;

    // A mounted volume (or a mounted image): the file system at its mount point.
    struct stat mount {};
    if (stat_path(volume.mount_point, mount) && S_ISDIR(mount.st_mode) && mount.st_dev == dest.st_dev)
        return 1;

    // The block devices behind the volume: its own node, the listed device name, the whole drive.
    QStringList nodes{volume.device_name};
    volume_location_s loc;
    if (platform_locate_volume(volume.volume_name, loc) == 0)
        nodes << loc.volume_node << loc.drive_node;
    for (const QString &node : nodes) {
        const dev_t rdev = block_device_of(node);
        if (rdev != 0 && rdev == dest.st_dev)
            return 1;
    }
    return 0;
}
