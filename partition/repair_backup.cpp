/*
 * Turns the byte ranges a repair overwrites, together with the identity of the drive they came
 * from, into a backup file and reads such a file back. The file is little-endian and ends in a
 * SHA-256 of everything before it. Before a repair writes, read_drive_identity records witness
 * sectors that lie outside the written ranges. save_repair_backup then stores the encoded file
 * under a name no other file has. Before Undo, load_repair_backup and backup_mismatch check the
 * file itself, then the drive's size, sector size, serial and witnesses, and what the ranges hold
 * now. parse_repair_backup re-encodes what it read with encode_repair_backup, so it accepts only a
 * file that encodes back to the same bytes.
 */
#include "partition/repair_backup.h"

#include "platform/output_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr char magic[] = "VORNPTBK";
constexpr uint32_t version = 2;
constexpr uint32_t max_ranges = 64;
// Each range is at most 4 MiB, and parse_repair_backup checks this before it copies any bytes.
constexpr uint32_t max_range_bytes = 4 * 1024 * 1024;
constexpr uint32_t max_witnesses = 16;
constexpr uint32_t max_witness_bytes = 4096;
constexpr int max_text = 4096;
constexpr int digest_size = 32;
// The largest file parse_repair_backup can accept: 64 ranges of 4 MiB, each with its 12-byte
// offset and length, plus 128 KiB for the fixed fields, witnesses and texts. load_repair_backup
// refuses anything larger before reading it.
constexpr qint64 max_file = qint64(max_ranges) * (max_range_bytes + 12) + 128 * 1024;

QByteArray sha256(const QByteArray &data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

// Writes the low byte first (little-endian), and bytes above the count are dropped. For example, v
// = 0x0102 with bytes = 2 gives 0x02, 0x01.
void put(QByteArray &out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>(v >> (8 * i)));
}

void put_text(QByteArray &out, const QString &text)
{
    // Cut to 4096 bytes of UTF-8, so the length always fits the 2-byte field and passes
    // reader_s::text's limit.
    const QByteArray utf8 = text.toUtf8().left(max_text);
    put(out, uint64_t(utf8.size()), 2);
    out.append(utf8);
}

// Reads the fields of a backup in order; any read past the end fails every later one.
struct reader_s {
    // A reference: the array being read must outlive the reader.
    const QByteArray &in;
    qsizetype pos = 0;
    bool ok = true;

    // Puts a little-endian number back together from its highest byte down. After the first
    // failure every call returns 0 and leaves pos where it was.
    uint64_t number(int bytes)
    {
        if (!ok || in.size() - pos < bytes) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | static_cast<uint8_t>(in[pos + i]);
        pos += bytes;
        return v;
    }
    QByteArray bytes(uint64_t n)
    {
        // Compared as unsigned 64-bit numbers, so a huge length taken from the file cannot turn
        // negative; it only fails the read.
        if (!ok || uint64_t(in.size() - pos) < n) {
            ok = false;
            return {};
        }
        const QByteArray out = in.mid(pos, qsizetype(n));
        pos += qsizetype(n);
        return out;
    }
    QString text()
    {
        const uint64_t n = number(2);
        // A length above the limit fails the reader, and the bytes() call below then returns
        // nothing.
        if (n > uint64_t(max_text))
            ok = false;
        return QString::fromUtf8(bytes(n));
    }
};

QString size_text(uint64_t bytes) { return QStringLiteral("%1 bytes").arg(bytes); }

} // namespace

// Codes outside backup_read_e get an empty sentence, the same as backup_ok.
QString backup_read_text(int result, const QString &path)
{
    switch (result) {
    case backup_ok:
        return {};
    case backup_unreadable:
        return QStringLiteral("%1 cannot be read").arg(path);
    case backup_not_backup:
        return QStringLiteral("%1 is not a partition table backup of this program").arg(path);
    case backup_old_format:
        return QStringLiteral("%1 is a backup in the old format, which carries no checksum and no identity of "
                              "its drive, so it cannot be checked before writing; it is not written")
            .arg(path);
    case backup_damaged:
        return QStringLiteral("%1 is damaged or cut short (its checksum does not match)").arg(path);
    case backup_newer:
        return QStringLiteral("%1 was made by a newer version of this program").arg(path);
    }
    return {};
}

QString repair_backup_name(const QString &drive_node, const QDateTime &when)
{
    // Keeps only the last path component, e.g. "/dev/sda" becomes "sda". Non-ASCII letters and
    // digits are replaced by '_' like any other character outside the allowed set.
    QString drive = QFileInfo(drive_node).fileName();
    for (QChar &c : drive)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') &&
            c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    // An empty name, or one that starts with '.', gets "drive" in front, e.g. "" becomes "drive"
    // and ".img" becomes "drive.img".
    if (drive.isEmpty() || drive.startsWith(QLatin1Char('.')))
        drive.prepend(QLatin1String("drive"));
    // The time has a fixed width of 19 characters. repair_backups_of depends on this to cut it off
    // the name.
    return QStringLiteral("partition-backup-%1-%2.bin")
        .arg(drive, when.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
}

// Each range's 8-byte offset and 4-byte length go into the hash before its bytes. The same bytes
// at another offset, or split differently, therefore give a different digest.
QByteArray written_digest(const QList<backup_range_s> &ranges)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const backup_range_s &r : ranges) {
        QByteArray head;
        put(head, r.offset, 8);
        put(head, uint64_t(r.bytes.size()), 4);
        h.addData(head);
        h.addData(r.bytes);
    }
    return h.result();
}

QByteArray encode_repair_backup(const repair_backup_s &b)
{
    QByteArray data(magic, 8);
    put(data, version, 4);
    put(data, b.drive.size_bytes, 8);
    put(data, b.drive.sector_size, 4);
    put_text(data, b.drive.serial);
    put_text(data, b.drive.node);
    // Padded with zeros, or cut, to exactly 32 bytes, so every later field keeps its position.
    data.append(b.written_sha256.leftJustified(digest_size, '\0', true));
    put(data, uint64_t(b.drive.witnesses.size()), 4);
    for (const backup_witness_s &w : b.drive.witnesses) {
        put(data, w.offset, 8);
        put(data, w.length, 4);
        data.append(w.sha256.leftJustified(digest_size, '\0', true));
    }
    put(data, uint64_t(b.ranges.size()), 4);
    for (const backup_range_s &r : b.ranges) {
        put(data, r.offset, 8);
        put(data, uint64_t(r.bytes.size()), 4);
        data.append(r.bytes);
    }
    // The whole-file checksum. parse_repair_backup compares it with the last 32 bytes.
    data.append(sha256(data));
    return data;
}

int parse_repair_backup(const QByteArray &data, repair_backup_s &out)
{
    // out is emptied first, so every failure below leaves the caller with an empty backup.
    out = repair_backup_s{};
    if (!data.startsWith(QByteArray(magic, 8))) {
        // The old backup was a bare copy of sector 0: 512 bytes ending in the boot signature, or
        // zeros where sector 0 had been wiped.
        const bool sector0 = data.size() == 512 && ((uint8_t(data[510]) == 0x55 && uint8_t(data[511]) == 0xAA) ||
                                                    data.count('\0') == 512);
        return sector0 ? backup_old_format : backup_not_backup;
    }
    // Reading begins just past the 8-byte magic.
    reader_s r{data, 8};
    const uint64_t ver = r.number(4);
    if (!r.ok)
        return backup_damaged;
    if (ver == 1)
        return backup_old_format;
    // A higher version than this program knows is reported as newer; anything else unknown (such
    // as 0) counts as damaged.
    if (ver != version)
        return ver > version ? backup_newer : backup_damaged;
    // The size check comes first, so left() and right() below always cut a file long enough to
    // hold a digest.
    if (data.size() < 8 + 4 + digest_size ||
        sha256(data.left(data.size() - digest_size)) != data.right(digest_size))
        return backup_damaged;
    const QByteArray body = data.left(data.size() - digest_size);
    // body leaves out the trailing digest, so the b.pos check below can tell leftover bytes in the
    // body apart.
    reader_s b{body, 12};
    out.drive.size_bytes = b.number(8);
    out.drive.sector_size = uint32_t(b.number(4));
    out.drive.serial = b.text();
    out.drive.node = b.text();
    out.written_sha256 = b.bytes(digest_size);
    const uint64_t witnesses = b.number(4);
    // More than 16 witnesses fails the reader, and the loop below then never runs.
    if (witnesses > max_witnesses)
        b.ok = false;
    for (uint64_t i = 0; b.ok && i < witnesses; ++i) {
        backup_witness_s w;
        w.offset = b.number(8);
        w.length = uint32_t(b.number(4));
        w.sha256 = b.bytes(digest_size);
        // A zero or oversized length, or an offset whose end would pass 2^64, fails the reader.
        // The witness is still appended, but out is cleared again below.
        if (w.length == 0 || w.length > max_witness_bytes || w.offset > UINT64_MAX - w.length)
            b.ok = false;
        out.drive.witnesses.append(w);
    }
    const uint64_t count = b.number(4);
    // At least one range is required; save_repair_backup refuses an empty backup in the same way.
    if (count == 0 || count > max_ranges)
        b.ok = false;
    for (uint64_t i = 0; b.ok && i < count; ++i) {
        backup_range_s range;
        range.offset = b.number(8);
        const uint64_t length = b.number(4);
        // The length is checked before bytes() is called, so a bad length never copies anything;
        // the loop stops at once.
        if (length == 0 || length > max_range_bytes || range.offset > UINT64_MAX - length) {
            b.ok = false;
            break;
        }
        range.bytes = b.bytes(length);
        out.ranges.append(range);
    }
    // A checksum that matches over fields that do not hold together: written by something else.
    if (!b.ok || b.pos != body.size() || encode_repair_backup(out) != data) {
        out = repair_backup_s{};
        return backup_damaged;
    }
    return backup_ok;
}

int save_repair_backup(const QString &folder, const repair_backup_s &backup, QString *path)
{
    // mkpath also succeeds when the folder already exists; it creates any missing parents.
    if (!QDir().mkpath(folder))
        return -1;
    output_dir_c dir;
    if (dir.open_existing(QFile::encodeName(folder)) != 0)
        return -1;
    return save_repair_backup(dir, backup, path);
}

int save_repair_backup(const output_dir_c &folder, const repair_backup_s &backup, QString *path)
{
    // The same range-count limits that parse_repair_backup applies: at least one range and at most
    // 64.
    if (backup.ranges.isEmpty() || backup.ranges.size() > qsizetype(max_ranges))
        return -1;
    const QByteArray data = encode_repair_backup(backup);
    const QString base = repair_backup_name(backup.drive.node, QDateTime::currentDateTime());
    // Written whole under a temporary name, then given a name no other backup has.
    output_file_c file;
    // A failure to create or write the file returns -1 before any backup name is taken.
    if (file.create_in(folder) != 0 || file.write(data.constData(), uint64_t(data.size())) != 0)
        return -1;
    // Tries the base name, then "-1" to "-999" before ".bin". For example, n = 3 gives
    // "partition-backup-sda-<time>-2.bin". Only -EEXIST moves on to the next name; any other error
    // ends the save.
    for (int n = 1; n <= 1000; ++n) {
        const QString name = n == 1 ? base : base.chopped(4) + QStringLiteral("-%1.bin").arg(n - 1);
        const int r = file.publish(QFile::encodeName(name), false);
        if (r == 0) {
            // The folder is synced only once the file has its final name, and *path is set only on
            // success.
            folder.sync();
            if (path)
                *path = QString::fromLocal8Bit(folder.path_of(QFile::encodeName(name)));
            return 0;
        }
        if (r != -EEXIST)
            return -1;
    }
    // All 1000 names are taken: nothing is published.
    return -1;
}

int load_repair_backup(const QString &path, repair_backup_s &out)
{
    out = repair_backup_s{};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return backup_unreadable;
    // Larger than any file the parser could accept, so it is called not a backup without being
    // read.
    if (file.size() > max_file)
        return backup_not_backup;
    const QByteArray data = file.readAll();
    // A short read counts as unreadable rather than damaged.
    if (data.size() != file.size())
        return backup_unreadable;
    return parse_repair_backup(data, out);
}

int read_drive_identity(const source_c &drive, uint64_t size_bytes, uint32_t sector_size, const QString &serial,
                        const QList<backup_range_s> &ranges, const QList<uint64_t> &witness_offsets,
                        drive_identity_s &out)
{
    // Size, sector size and serial are filled in even when the call fails below.
    out = drive_identity_s{};
    out.size_bytes = size_bytes;
    out.sector_size = sector_size;
    out.serial = serial;
    // A sector size of 0 would divide by zero below. One above 4096 would give witnesses that
    // parse_repair_backup refuses.
    if (sector_size == 0 || sector_size > max_witness_bytes)
        return -1;
    const uint64_t sectors = size_bytes / sector_size;
    // Moves lba on past every written range it falls into.
    const auto outside_ranges = [&](uint64_t lba) {
        for (bool moved = true; moved;) {
            moved = false;
            for (const backup_range_s &r : ranges) {
                const uint64_t first = r.offset / sector_size;
                // The end is rounded up, so a sector the range only partly covers is skipped too.
                const uint64_t end = (r.offset + uint64_t(r.bytes.size()) + sector_size - 1) / sector_size;
                if (lba >= first && lba < end) {
                    lba = end;
                    moved = true;
                }
            }
        }
        return lba;
    };
    QList<uint64_t> chosen;
    // The given byte offsets are turned into sectors, rounded down.
    for (const uint64_t offset : witness_offsets)
        chosen.append(offset / sector_size);
    // Four sectors at fifths of the drive. For example, 1000 sectors give 200, 400, 600 and 800.
    for (uint64_t k = 1; k <= 4; ++k)
        chosen.append(sectors / 5 * k);
    for (uint64_t lba : chosen) {
        lba = outside_ranges(lba);
        // A sector moved past the drive's end, or any sector after the sixteenth witness, is
        // skipped without failing.
        if (lba >= sectors || out.witnesses.size() >= qsizetype(max_witnesses))
            continue;
        // Two offsets that land on the same sector after moving give one witness.
        bool seen = false;
        for (const backup_witness_s &w : out.witnesses)
            seen = seen || w.offset == lba * sector_size;
        if (seen)
            continue;
        QByteArray sector(qsizetype(sector_size), '\0');
        // One unreadable witness sector fails the whole identity.
        if (!drive.read_exact(lba * sector_size, sector.data(), sector_size))
            return -1;
        out.witnesses.append({lba * sector_size, sector_size, sha256(sector)});
    }
    return 0;
}

QString backup_mismatch(const repair_backup_s &b, const source_c &drive, uint64_t size_bytes, uint32_t sector_size,
                        const QString &serial)
{
    // The checks run from the cheapest to the dearest (size, sector size, serial, witnesses, then
    // the ranges), and the first difference is the answer.
    const drive_identity_s &id = b.drive;
    const QString from = id.node.isEmpty() ? QStringLiteral("the backup's drive") : id.node;
    if (id.size_bytes != size_bytes)
        return QStringLiteral("the backup was taken from %1 of %2; this drive has %3")
            .arg(from, size_text(id.size_bytes), size_text(size_bytes));
    if (id.sector_size != sector_size)
        return QStringLiteral("the backup was taken from %1 with %2-byte sectors; this drive has %3-byte sectors")
            .arg(from)
            .arg(id.sector_size)
            .arg(sector_size);
    if (id.serial != serial)
        return QStringLiteral("the backup was taken from the drive with serial number \"%1\"; this one has \"%2\"")
            .arg(id.serial, serial);
    for (const backup_witness_s &w : id.witnesses) {
        QByteArray bytes(qsizetype(w.length), '\0');
        // The bounds are checked in subtraction form before reading, so offset + length cannot
        // overflow.
        if (w.offset > size_bytes || w.length > size_bytes - w.offset ||
            !drive.read_exact(w.offset, bytes.data(), w.length) || sha256(bytes) != w.sha256)
            return QStringLiteral("the sector at byte %1 differs from the one on %2: this is another drive, or it "
                                  "has changed since the backup")
                .arg(w.offset)
                .arg(from);
    }
    QList<backup_range_s> now;
    for (const backup_range_s &r : b.ranges) {
        // Reads what each range holds now. The digest below must match what the repair wrote, not
        // what the backup would restore.
        backup_range_s current{r.offset, QByteArray(r.bytes.size(), '\0')};
        if (r.offset > size_bytes || uint64_t(r.bytes.size()) > size_bytes - r.offset)
            return QStringLiteral("the backup holds sectors beyond this drive's end (byte %1)").arg(r.offset);
        if (!drive.read_exact(r.offset, current.bytes.data(), size_t(current.bytes.size())))
            return QStringLiteral("the sectors at byte %1 cannot be read").arg(r.offset);
        now.append(current);
    }
    if (written_digest(now) != b.written_sha256)
        return QStringLiteral("the sectors the backup would restore no longer hold what the repair wrote there: "
                              "the table has changed since, or this is another drive");
    return {};
}

QStringList repair_backups_of(const QString &folder, const QString &drive_node)
{
    // The name carries the drive's file name and the time; the file itself says which drive.
    const QString name = repair_backup_name(drive_node, QDateTime::fromMSecsSinceEpoch(0));
    // Cuts the 19-character time and ".bin" (23 characters; sizeof counts the terminator, hence -
    // 1) off a name made for any time, leaving e.g. "partition-backup-sda-".
    const QString prefix = name.left(name.size() - qsizetype(sizeof("yyyyMMdd-HHmmss-zzz.bin") - 1));
    QStringList out;
    const QDir dir(folder);
    // Reversed name order puts the newest first, because the time format sorts as text. The prefix
    // also matches other drives whose names continue after a '-', such as "sda-2", so the node
    // read from each file decides.
    for (const QString &file : dir.entryList({prefix + QStringLiteral("*.bin")}, QDir::Files, QDir::Name | QDir::Reversed)) {
        repair_backup_s backup;
        if (load_repair_backup(dir.filePath(file), backup) == backup_ok && backup.drive.node == drive_node)
            out.append(dir.filePath(file));
    }
    return out;
}
