#include "disk/volume_enum.h"

#include "disk/volume_item.h"
#include "engines/engine_factory.h"
#include "engines/free_space.h"
#include "platform/drives.h"
#include "platform/volumes.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace {

// Working record of one volume during an enumeration.
struct volume_record {
    QString device_name;
    QString volume_name;
    QString label;
    QString file_system;
    QString mount_point;
    QStringList mount_points;
    uint32_t file_system_flags = 0;
    uint32_t drive_type = 0;
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;
    int32_t partition_number = -1;
    int32_t disk_number = -1;
};

constexpr uint32_t drive_type_remote = 4;
constexpr uint32_t drive_type_cdrom = 5;

QList<volume_record> working_list;

bool ascii_digit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// Ascending by UTF-16 code unit, no case folding, except that runs of digits compare by their
// value: partition 2 of a drive comes before partition 10 ("/dev/sdb2" before "/dev/sdb10").
bool mount_path_less(const volume_record &a, const volume_record &b)
{
    const QString &x = a.mount_point, &y = b.mount_point;
    qsizetype i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (!ascii_digit(x[i]) || !ascii_digit(y[j])) {
            if (x[i] != y[j])
                return x[i].unicode() < y[j].unicode();
            ++i;
            ++j;
            continue;
        }
        qsizetype end_x = i, end_y = j;
        while (end_x < x.size() && ascii_digit(x[end_x]))
            ++end_x;
        while (end_y < y.size() && ascii_digit(y[end_y]))
            ++end_y;
        qsizetype from_x = i, from_y = j; // leading zeros do not make a number larger
        while (from_x + 1 < end_x && x[from_x] == QLatin1Char('0'))
            ++from_x;
        while (from_y + 1 < end_y && y[from_y] == QLatin1Char('0'))
            ++from_y;
        if (end_x - from_x != end_y - from_y)
            return end_x - from_x < end_y - from_y;
        const int order = QStringView(x).mid(from_x, end_x - from_x).compare(QStringView(y).mid(from_y, end_y - from_y));
        if (order != 0)
            return order < 0;
        if (end_x - i != end_y - j)
            return end_x - i < end_y - j;
        i = end_x;
        j = end_y;
    }
    return i == x.size() && j != y.size();
}

// What an unmounted volume is read for is read once per run (from a drive that may be failing):
// the key changes when the volume does.
QString volume_key(const platform_volume_s &v, const QString &file_system)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(v.location.volume_node, file_system)
        .arg(v.location.offset)
        .arg(v.location.length)
        .arg(quint64(v.location.devno))
        .arg(QFileInfo(v.location.drive_node).lastModified().toMSecsSinceEpoch());
}

// Counting an unmounted volume's free space reads its whole FAT or bitmap (tens of megabytes on
// a large volume).
uint64_t unmounted_free_bytes(const platform_volume_s &v, const QString &file_system)
{
    static QHash<QString, uint64_t> known;
    const QString key = volume_key(v, file_system);
    const auto it = known.constFind(key);
    if (it != known.constEnd())
        return it.value();
    uint64_t free_bytes = 0;
    if (volume_free_bytes(file_system, platform_open_location(v.location), free_bytes) != 0)
        free_bytes = 0;
    known.insert(key, free_bytes);
    return free_bytes;
}

// A volume blkid does not name may still be one whose primary boot region or superblock is
// damaged: named from its backups, so that its quick scan is offered.
QString unmounted_damaged_file_system(const platform_volume_s &v)
{
    static QHash<QString, QString> known;
    const QString key = volume_key(v, QString());
    const auto it = known.constFind(key);
    if (it != known.constEnd())
        return it.value();
    const std::unique_ptr<source_c> source = platform_open_location(v.location);
    const QString file_system = source ? probe_damaged_file_system(*source) : QString();
    known.insert(key, file_system);
    return file_system;
}

} // namespace

void enumerate_volumes()
{
    working_list.clear();
    volume_list.clear();
    const QList<platform_volume_s> found = platform_list_volumes();
    if (found.isEmpty())
        return; // the system knows no volume at all: not even the header item
    const bool admin = platform_is_admin();
    for (const platform_volume_s &v : found) {
        volume_record r;
        r.device_name = v.device_name;
        r.volume_name = v.volume_name;
        r.mount_points = v.mount_points;
        // An unmounted volume is read through its node, which stands for its mount path.
        r.mount_point = v.mount_points.isEmpty() ? v.device_name : v.mount_points.first();
        r.drive_type = v.drive_type;
        r.label = v.label;
        r.file_system = v.file_system;
        r.total_bytes = v.total_bytes;
        r.free_bytes = v.free_bytes;
        if (r.drive_type == drive_type_fixed || r.drive_type == drive_type_removable) {
            r.partition_number = v.location.partition_number;
            r.disk_number = v.location.drive_number;
        }
        if (r.drive_type == drive_type_cdrom || r.drive_type == drive_type_remote)
            continue;
        if (!admin && r.drive_type == drive_type_fixed)
            continue;
        if (v.mount_points.isEmpty() && r.file_system.isEmpty())
            r.file_system = unmounted_damaged_file_system(v);
        // Mounted volumes have their sizes from the system; an unmounted one from its own file
        // system, when an engine reads it.
        if (v.mount_points.isEmpty() && !r.file_system.isEmpty())
            r.free_bytes = unmounted_free_bytes(v, r.file_system);
        working_list.append(r);
    }
    std::stable_sort(working_list.begin(), working_list.end(), mount_path_less);
    publish_volume_list();
}

void publish_volume_list()
{
    volume_list.clear();
    volume_list.append(volume_item_s{});
    for (const volume_record &r : working_list) {
        if (r.partition_number < 0 || r.disk_number < 0)
            continue;
        volume_item_s v;
        v.device_name = r.device_name;
        v.volume_name = r.volume_name;
        v.label = r.label;
        v.file_system = r.file_system;
        v.mount_point = r.mount_point;
        v.total_bytes = r.total_bytes;
        v.free_bytes = r.free_bytes;
        v.partition_number = r.partition_number;
        v.disk_number = r.disk_number;
        volume_list.append(v);
    }
}

int volume_attach_source(volume_item_s &volume)
{
    if (volume.source)
        return 0;
    QString name = volume.volume_name;
    if (name.endsWith(QLatin1Char('\\')))
        name.chop(1);
    std::unique_ptr<source_c> opened = platform_open_volume(name);
    if (!opened)
        return -1;
    volume.source = std::move(opened);
    return 0;
}
