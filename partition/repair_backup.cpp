#include "partition/repair_backup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr char magic[] = "VORNPTBK";
constexpr uint32_t version = 1;
constexpr uint32_t max_ranges = 64;
constexpr uint32_t max_range_bytes = 4 * 1024 * 1024;

void put(QByteArray &out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>(v >> (8 * i)));
}

bool take(const QByteArray &in, qsizetype &pos, int bytes, uint64_t *v)
{
    if (pos < 0 || in.size() - pos < bytes)
        return false;
    *v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        *v = (*v << 8) | static_cast<uint8_t>(in[pos + i]);
    pos += bytes;
    return true;
}

} // namespace

QString repair_backup_name(const QString &drive_node, const QDateTime &when)
{
    QString drive = QFileInfo(drive_node).fileName();
    for (QChar &c : drive)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') &&
            c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    if (drive.isEmpty() || drive.startsWith(QLatin1Char('.')))
        drive.prepend(QLatin1String("drive"));
    return QStringLiteral("partition-backup-%1-%2.bin")
        .arg(drive, when.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
}

int save_repair_backup(const QString &folder, const QString &drive_node, uint64_t drive_size,
                       const QList<backup_range_s> &ranges, QString *path)
{
    if (!QDir().mkpath(folder) || ranges.size() > qsizetype(max_ranges))
        return -1;
    QByteArray data(magic, 8);
    put(data, version, 4);
    put(data, static_cast<uint64_t>(ranges.size()), 4);
    put(data, drive_size, 8);
    for (const backup_range_s &r : ranges) {
        put(data, r.offset, 8);
        put(data, static_cast<uint64_t>(r.bytes.size()), 4);
        data.append(r.bytes);
    }
    const QString base = QDir(folder).filePath(repair_backup_name(drive_node, QDateTime::currentDateTime()));
    QString target = base;
    for (int n = 1; QFileInfo::exists(target); ++n) {
        if (n > 1000)
            return -1;
        target = base.chopped(4) + QStringLiteral("-%1.bin").arg(n);
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return -1;
    if (path)
        *path = target;
    return 0;
}

int load_repair_backup(const QString &path, uint64_t *drive_size, QList<backup_range_s> &ranges)
{
    ranges.clear();
    *drive_size = 0;
    ranges.clear();
    *drive_size = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * qint64(max_range_bytes))
        return -1;
    return parse_repair_backup(file.readAll(), drive_size, ranges);
}

int parse_repair_backup(const QByteArray &data, uint64_t *drive_size, QList<backup_range_s> &ranges)
{
    ranges.clear();
    *drive_size = 0;
    if (data.size() == 512) {
        ranges.append({0, data});
        return 0;
    }
    qsizetype pos = 8;
    uint64_t ver = 0, count = 0;
    if (!data.startsWith(QByteArray(magic, 8)) || !take(data, pos, 4, &ver) || ver != version ||
        !take(data, pos, 4, &count) || count == 0 || count > max_ranges || !take(data, pos, 8, drive_size))
        return -1;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t offset = 0, length = 0;
        if (!take(data, pos, 8, &offset) || !take(data, pos, 4, &length) || length == 0 ||
            length > max_range_bytes || data.size() - pos < qsizetype(length) || offset > UINT64_MAX - length)
            return -1;
        ranges.append({offset, data.mid(pos, qsizetype(length))});
        pos += qsizetype(length);
    }
    if (pos != data.size()) {
        ranges.clear();
        return -1;
    }
    return 0;
}
