/*
 * Builds the raw bytes and disk images that the partition tests run against. Hand-made sectors (a
 * signed sector, NTFS and FAT boot sectors, an MFT record, the start of a FAT) are 512-byte arrays
 * whose little-endian fields are written by put_le. sector_map_source_c serves a sparse map of
 * such sectors as a readable device, with an optional failing byte range and a read counter.
 * build_disk_image uses the real tools instead: sfdisk writes the table, then each partition is
 * formatted in a scratch file and copied into place with dd. The remaining helpers copy a sector
 * range out, hash files with or without given sector ranges, dump a table, run each file system's
 * own checker, and print a partition list in a compact form.
 */
#include "tests/partition/partition_fixture.h"

#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <QtTest>
#include <cstring>

namespace {

// Writes the low `bytes` bytes of v, least significant first. For example, v = 512 with bytes = 2
// stores 0x00 then 0x02. The caller keeps at + bytes inside b.
void put_le(QByteArray &b, int at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// 512 zero bytes except 0x55 0xAA at offsets 510 and 511, the boot-sector signature every fake
// boot sector below starts from.
QByteArray signed_sector()
{
    QByteArray s(512, '\0');
    s[510] = char(0x55);
    s[511] = char(0xAA);
    return s;
}

// True on exit status 0. Otherwise *error gets the command line followed by the tool's output, so
// error must not be null.
bool run(const QString &tool, const QStringList &args, QString *error)
{
    QByteArray out;
    if (test_run_tool(tool, args, &out) == 0)
        return true;
    *error = tool + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") + QString::fromLocal8Bit(out);
    return false;
}

// ReadWrite opens without truncating, so only the given bytes change. A short write counts as
// failure.
bool write_at(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(offset) && f.write(bytes) == bytes.size();
}

} // namespace

QByteArray fake_signed_sector() { return signed_sector(); }

// The jump bytes and "NTFS    " name are followed by 512 bytes per sector at 0x0B, 8 sectors per
// cluster at 0x0D and the volume's sector count at 0x28.
QByteArray fake_ntfs_boot(uint64_t total_sectors)
{
    QByteArray s = signed_sector();
    s[0] = char(0xEB);
    s[1] = char(0x52);
    s[2] = char(0x90);
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    put_le(s, 0x0B, 512, 2);
    s[0x0D] = 8;
    put_le(s, 0x28, total_sectors, 8);
    put_le(s, 0x30, 4, 8); // $MFT at cluster 4: sector 32 of the volume
    return s;
}

// Only the "FILE" magic is set; the rest of the record is zero.
QByteArray fake_mft_record()
{
    QByteArray s(512, '\0');
    std::memcpy(s.data(), "FILE", 4);
    return s;
}

QByteArray fake_fat_boot(int fat_bits, uint32_t total_sectors)
{
    QByteArray s = signed_sector();
    s[0] = char(0xEB);
    s[1] = char(0x3C);
    s[2] = char(0x90);
    std::memcpy(s.data() + 3, "MSWIN4.1", 8);
    put_le(s, 11, 512, 2);
    s[13] = 1; // one sector per cluster
    const uint32_t reserved = fat_bits == 32 ? 32 : 1;
    const uint32_t root_entries = fat_bits == 32 ? 0 : 512;
    put_le(s, 14, reserved, 2);
    s[16] = 2;
    put_le(s, 17, root_entries, 2);
    s[21] = char(0xF8);
    // The 16-bit count at offset 19 is used only below 65536 sectors and never for FAT32.
    // Otherwise the 32-bit count at offset 32 is written and offset 19 stays zero.
    if (total_sectors < 65536 && fat_bits != 32)
        put_le(s, 19, total_sectors, 2);
    else
        put_le(s, 32, total_sectors, 4);
    // A FAT just large enough for every cluster the rest of the volume holds.
    const uint32_t fat_sectors = static_cast<uint32_t>((uint64_t{total_sectors} * fat_bits / 8 + 511) / 512 + 1);
    // FAT32 puts a 32-bit FAT size, root cluster, FSInfo and backup sectors and its type name at
    // 82. FAT12 and FAT16 put a 16-bit FAT size at 22 and the name at 54.
    if (fat_bits == 32) {
        put_le(s, 36, fat_sectors, 4);
        put_le(s, 44, 2, 4); // root cluster
        put_le(s, 48, 1, 2); // FSInfo
        put_le(s, 50, 6, 2); // backup boot sector
        std::memcpy(s.data() + 82, "FAT32   ", 8);
    } else {
        put_le(s, 22, fat_sectors, 2);
        std::memcpy(s.data() + 54, fat_bits == 16 ? "FAT16   " : "FAT12   ", 8);
    }
    return s;
}

// The first sector of a FAT opens with the media byte 0xF8 followed by 0xFF bytes: two of them for
// FAT12, three for FAT16 and FAT32.
QByteArray fake_fat_start(int fat_bits)
{
    QByteArray s(512, '\0');
    s[0] = char(0xF8);
    s[1] = char(0xFF);
    s[2] = char(0xFF);
    if (fat_bits >= 16)
        s[3] = char(0xFF);
    return s;
}

// Splits bytes into 512-byte pieces at consecutive sectors, replacing what was there. For example,
// 1300 bytes put at sector 10 fill sectors 10 and 11 with 512 bytes each and sector 12 with 276.
void sector_map_source_c::put(uint64_t sector, const QByteArray &bytes)
{
    for (qsizetype i = 0; i * 512 < bytes.size(); ++i)
        sectors_[sector + static_cast<uint64_t>(i)] = bytes.mid(i * 512, 512);
}

// on_read sees every call, and reads is counted even when the read then fails. A read fails (-1)
// if [pos, pos + len) overlaps [fail_from_, fail_until_). Past size_ it returns 0, and near the
// end len is cut to what remains. Sectors absent from the map read as zeros.
int64_t sector_map_source_c::read_at(uint64_t pos, void *buf, size_t len) const
{
    if (on_read)
        on_read(pos);
    ++reads;
    if (pos + len > fail_from_ && pos < fail_until_)
        return -1;
    if (pos >= size_)
        return 0;
    if (len > size_ - pos)
        len = static_cast<size_t>(size_ - pos);
    std::memset(buf, 0, len);
    auto *out = static_cast<char *>(buf);
    // Only sectors inside the range matter; the map is sparse, so walk it, not the range.
    for (auto it = sectors_.lowerBound(pos / 512); it != sectors_.end() && it.key() * 512 < pos + len; ++it) {
        const uint64_t at = it.key() * 512;
        if (at < pos)
            continue;
        // Only the part of the sector inside the read is copied. For example, pos 0 with len 1000
        // copies 488 bytes of sector 1 (at 512).
        const size_t n = std::min<size_t>(512, pos + len - at);
        std::memcpy(out + (at - pos), it.value().constData(), n);
    }
    return static_cast<int64_t>(len);
}

namespace {

// The command that formats a partition file of the given kind, starting at sector start.
QStringList format_command(const image_part_s &p, const QString &part)
{
    const QString start = QString::number(p.start);
    // A partition with no label is formatted as "PART".
    const QString label = p.label.isEmpty() ? QStringLiteral("PART") : p.label;
    // -F lets mkntfs work on a plain file and -Q skips zeroing. -p records the partition's start
    // sector, and -H and -S give a geometry so the boot sector is complete.
    if (p.fs == QLatin1String("ntfs"))
        return {QStringLiteral("mkntfs"), QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q"),
                QStringLiteral("-L"), label, QStringLiteral("-p"), start, QStringLiteral("-H"), QStringLiteral("255"),
                QStringLiteral("-S"), QStringLiteral("63"), part};
    // p.fs.mid(3) turns "fat32" into "32" for -F. -h writes the start sector as hidden sectors,
    // and -s 1 gives one sector per cluster.
    if (p.fs == QLatin1String("fat32") || p.fs == QLatin1String("fat16") || p.fs == QLatin1String("fat12"))
        return {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), p.fs.mid(3), QStringLiteral("-s"), QStringLiteral("1"),
                QStringLiteral("-n"), label, QStringLiteral("-h"), start, part};
    // These formatters get no start sector: their file systems are placed by the dd copy alone.
    if (p.fs == QLatin1String("exfat"))
        return {QStringLiteral("mkfs.exfat"), QStringLiteral("-L"), label, part};
    if (p.fs == QLatin1String("ext4"))
        return {QStringLiteral("mkfs.ext4"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), label, part};
    if (p.fs == QLatin1String("btrfs"))
        return {QStringLiteral("mkfs.btrfs"), QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-L"), label, part};
    if (p.fs == QLatin1String("xfs"))
        return {QStringLiteral("mkfs.xfs"), QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-L"), label, part};
    // Any other kind yields nothing, which build_disk_image reports as "no way to format".
    return {};
}

} // namespace

// Type codes as sfdisk takes them in a dos script. Anything not listed, ext4 among them, gets 83.
QString image_part_mbr_type(const QString &fs)
{
    if (fs == QLatin1String("extended"))
        return QStringLiteral("5");
    if (fs == QLatin1String("ntfs") || fs == QLatin1String("exfat"))
        return QStringLiteral("7");
    if (fs == QLatin1String("fat32"))
        return QStringLiteral("c");
    if (fs == QLatin1String("fat16"))
        return QStringLiteral("e");
    if (fs == QLatin1String("fat12"))
        return QStringLiteral("1");
    return QStringLiteral("83");
}

// Returns the image path, or an empty string with *error set. table goes straight into sfdisk's
// "label:" line. wipe_sector0 zeroes the first sector after all partitions are written.
QString build_disk_image(const QString &folder, const QString &name, qint64 size,
                         const QList<image_part_s> &parts, QString *error, const QString &table,
                         bool wipe_sector0)
{
    const QString image = QDir(folder).filePath(name);
    if (!test_make_sparse_file(image, size)) {
        *error = QStringLiteral("cannot create ") + image;
        return {};
    }
    QString script = QStringLiteral("label: %1\n").arg(table);
    for (const image_part_s &p : parts) {
        // On GPT, FAT, NTFS and exFAT share one type GUID and every other kind gets the second.
        const bool windows = p.fs.startsWith(QLatin1String("fat")) || p.fs == QLatin1String("ntfs") ||
                             p.fs == QLatin1String("exfat");
        const QString type = table == QLatin1String("gpt")
                                 ? (windows ? QStringLiteral("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")
                                            : QStringLiteral("0FC63DAF-8483-4772-8E79-3D69D8477DE4"))
                                 : image_part_mbr_type(p.fs);
        // One script line per partition. For example, start 2048 with 20480 sectors on a dos table
        // gives "start=2048, size=20480, type=c" for fat32.
        script += QStringLiteral("start=%1, size=%2, type=%3\n").arg(p.start).arg(p.sectors).arg(type);
    }
    const QString script_file = image + QStringLiteral(".sfdisk");
    // sfdisk reads the script on standard input, so it runs through sh to redirect the file.
    if (!test_write_file(script_file, script.toUtf8()) ||
        !run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sfdisk -q '%1' < '%2'").arg(image, script_file)}, error))
        return {};

    for (const image_part_s &p : parts) {
        // An extended partition is only a table entry: there is nothing to format or copy.
        if (p.fs == QLatin1String("extended"))
            continue; // holds the logical partitions that follow it
        // One scratch file is reused for every partition. It is removed first so a previous file
        // system cannot leak into the next one.
        const QString part = image + QStringLiteral(".part");
        QFile::remove(part);
        if (!test_make_sparse_file(part, static_cast<qint64>(p.sectors) * 512)) {
            *error = QStringLiteral("cannot create ") + part;
            return {};
        }
        QStringList command = format_command(p, part);
        if (command.isEmpty()) {
            *error = QStringLiteral("no way to format ") + p.fs;
            return {};
        }
        const QString tool = command.takeFirst();
        if (!run(tool, command, error))
            return {};
        // With oflag=seek_bytes the seek is in bytes: start 2048 gives seek=1048576. notrunc keeps
        // the rest of the image, and sparse leaves zero blocks as holes.
        if (!run(QStringLiteral("dd"), {QStringLiteral("if=") + part, QStringLiteral("of=") + image, QStringLiteral("bs=1M"),
                                        QStringLiteral("seek=%1").arg(p.start * 512), QStringLiteral("oflag=seek_bytes"),
                                        QStringLiteral("conv=notrunc,sparse"), QStringLiteral("status=none")}, error))
            return {};
        QFile::remove(part);
    }
    if (wipe_sector0 && !write_at(image, 0, QByteArray(512, '\0'))) {
        *error = QStringLiteral("cannot zero sector 0");
        return {};
    }
    return image;
}

// Copies count sectors from sector start as bytes via skip_bytes and count_bytes. The tool's error
// text is dropped; only success is returned.
bool extract_range(const QString &image, uint64_t start, uint64_t count, const QString &out)
{
    QString error;
    return run(QStringLiteral("dd"), {QStringLiteral("if=") + image, QStringLiteral("of=") + out, QStringLiteral("bs=1M"),
                                      QStringLiteral("skip=%1").arg(start * 512), QStringLiteral("count=%1").arg(count * 512),
                                      QStringLiteral("iflag=skip_bytes,count_bytes"), QStringLiteral("conv=sparse"),
                                      QStringLiteral("status=none")}, &error);
}

// SHA-1 of the whole file. If the file cannot be opened, the result is the hash of no data.
QByteArray file_hash(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha1);
    if (f.open(QIODevice::ReadOnly))
        h.addData(&f);
    return h.result();
}

// Each skip pair is an inclusive sector range (first, last). The bytes before each range are
// hashed, and hashing resumes after it. The resume offset is added as text, so moving a skipped
// range changes the hash. For example, skip {(2, 3)} hashes bytes 0 to 1023, then adds "2048",
// then hashes from byte 2048 on.
QByteArray hash_outside(const QString &path, QList<QPair<qint64, qint64>> skip)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha1);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    std::sort(skip.begin(), skip.end());
    qint64 pos = 0;
    const auto hash_until = [&](qint64 end) {
        while (pos < end) {
            const QByteArray chunk = f.read(std::min<qint64>(end - pos, 8 * 1024 * 1024));
            // A short file ends the loop early instead of spinning.
            if (chunk.isEmpty())
                return;
            h.addData(chunk);
            pos += chunk.size();
        }
    };
    for (const auto &r : skip) {
        hash_until(r.first * 512);
        pos = (r.second + 1) * 512;
        f.seek(pos);
        h.addData(QByteArray::number(pos));
    }
    hash_until(f.size());
    return h.result();
}

// sfdisk's exit status is not checked; the result is used to compare the tables of two images.
QByteArray sfdisk_dump(const QString &image)
{
    QByteArray out;
    test_run_tool(QStringLiteral("sfdisk"), {QStringLiteral("-d"), image}, &out);
    // The dump names the image; only the table matters.
    return out.mid(out.indexOf("label:"));
}

// The partition is copied to check.part and, if device_sectors is larger, grown to that size. For
// example, a partition of 1000 sectors with device_sectors 2048 becomes a 1048576-byte file. A
// failed QVERIFY returns from this helper only.
void check_file_system(const QString &image, const image_part_s &p, const QString &folder, uint64_t device_sectors)
{
    const QString part = QDir(folder).filePath(QStringLiteral("check.part"));
    QFile::remove(part);
    QVERIFY(extract_range(image, p.start, p.sectors, part));
    if (device_sectors > p.sectors)
        QVERIFY(QFile::resize(part, qint64(device_sectors) * 512));
    QByteArray out;
    // Each checker runs without making changes (-n, -fn or check). NTFS has no checker here, so
    // both ntfsinfo and ntfsls must read the volume. Kinds not listed are not checked at all.
    if (p.fs.startsWith(QLatin1String("fat"))) {
        QVERIFY2(test_run_tool(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), part}, &out) == 0, out.constData());
    } else if (p.fs == QLatin1String("ntfs")) {
        QVERIFY2(test_run_tool(QStringLiteral("ntfsinfo"), {QStringLiteral("-m"), part}, &out) == 0, out.constData());
        QVERIFY2(test_run_tool(QStringLiteral("ntfsls"), {part}, &out) == 0, out.constData());
    } else if (p.fs == QLatin1String("exfat")) {
        QVERIFY2(test_run_tool(QStringLiteral("fsck.exfat"), {QStringLiteral("-n"), part}, &out) == 0, out.constData());
    } else if (p.fs == QLatin1String("ext4")) {
        QVERIFY2(test_run_tool(QStringLiteral("e2fsck"), {QStringLiteral("-fn"), part}, &out) == 0, out.constData());
    } else if (p.fs == QLatin1String("btrfs")) {
        QVERIFY2(test_run_tool(QStringLiteral("btrfs"), {QStringLiteral("check"), part}, &out) == 0, out.constData());
    } else if (p.fs == QLatin1String("xfs")) {
        QVERIFY2(test_run_tool(QStringLiteral("xfs_repair"), {QStringLiteral("-n"), QStringLiteral("-f"), part}, &out) == 0,
                 out.constData());
    }
    QFile::remove(part);
}

// One token per partition, "*" if chosen, otherwise "~" if overlapping, then name:start-end. For
// example, a chosen fat32 spanning sectors 2048 to 206847 prints "*fat32:2048-206847".
QString describe_choice(const QList<partition_item_s> &list)
{
    QStringList rows;
    for (const partition_item_s &p : list)
        rows << QStringLiteral("%1%2:%3-%4")
                    .arg(p.chosen ? QStringLiteral("*") : p.overlapping ? QStringLiteral("~") : QString())
                    .arg(p.fs_name)
                    .arg(p.start_sector)
                    .arg(p.end_sector);
    return rows.join(QLatin1Char(' '));
}
