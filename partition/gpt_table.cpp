/*
 * Reads, edits and builds GUID partition tables. gpt_read validates a header and its entry array
 * and decodes the used entries; gpt_new_table and gpt_add_partition fill the raw entry array and
 * the decoded list together. gpt_header_sector then computes the entries' CRC from that array, so
 * it must be called after the last change to the entries. gpt_protective_mbr supplies sector 0.
 */
#include "partition/gpt_table.h"

#include "partition/signatures/fs_signature.h"

#include <QRandomGenerator>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

constexpr char signature[] = "EFI PART";
constexpr uint32_t revision = 0x00010000;
// Bytes of the header that are written and covered by its CRC; the rest of the sector stays zero.
constexpr uint32_t header_size = 92;
constexpr uint32_t new_entry_count = 128;
constexpr uint32_t new_entry_size = 128;

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint32_t crc(const uint8_t *data, size_t len)
{
    uLong c = crc32(0L, Z_NULL, 0);
    // Feeds zlib in pieces of at most 1 GiB so each length fits its uInt parameter.
    while (len > 0) { // zlib takes at most 4 GiB per call; entry arrays are far smaller
        const uInt n = static_cast<uInt>(std::min<size_t>(len, 1u << 30));
        c = crc32(c, data, n);
        data += n;
        len -= n;
    }
    return static_cast<uint32_t>(c);
}

// A GUID from its text fields, in the on-disk order (first three fields little-endian).
gpt_guid guid_of(uint32_t a, uint16_t b, uint16_t c, uint64_t d)
{
    // Example: a = 0xEBD0A0A2 is stored as A2 A0 D0 EB, while d's eight bytes go most significant
    // first.
    gpt_guid g{};
    put32(g.data(), a);
    g[4] = static_cast<uint8_t>(b);
    g[5] = static_cast<uint8_t>(b >> 8);
    g[6] = static_cast<uint8_t>(c);
    g[7] = static_cast<uint8_t>(c >> 8);
    for (int i = 0; i < 8; ++i)
        g[8 + i] = static_cast<uint8_t>(d >> (8 * (7 - i)));
    return g;
}

gpt_guid random_guid()
{
    gpt_guid g{};
    // Four 32-bit words fill all 16 bytes; the version and variant bits are then forced.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(g.data()), 4);
    g[7] = static_cast<uint8_t>((g[7] & 0x0F) | 0x40); // version 4
    g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80); // variant 1
    return g;
}

bool is_zero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// Encodes e into the entry at d (at least 128 bytes, zero beyond what is set here).
void put_entry(uint8_t *d, const gpt_entry_s &e)
{
    std::memcpy(d, e.type.data(), 16);
    std::memcpy(d + 16, e.unique.data(), 16);
    put64(d + 32, e.first_lba);
    put64(d + 40, e.last_lba);
    put64(d + 48, e.attributes);
    const std::u16string name = e.name.toStdU16String();
    for (size_t c = 0; c < name.size() && c < 36; ++c) {
        d[56 + 2 * c] = static_cast<uint8_t>(name[c]);
        d[57 + 2 * c] = static_cast<uint8_t>(name[c] >> 8);
    }
}

} // namespace

int gpt_add_partition(gpt_table_s &t, const partition_item_s &p, uint32_t sector_size, QString *why)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return -1;
    };
    // Found partitions count 512-byte sectors: with 4096-byte sectors per is 8, so start 2048 and
    // end 10239 become LBAs 256 to 1279.
    const uint64_t per = sector_size / 512;
    if (per == 0 || p.end_sector < p.start_sector || p.start_sector % per || (p.end_sector + 1) % per)
        return fail(QStringLiteral("it does not begin and end on a boundary of %1-byte sectors").arg(sector_size));
    gpt_entry_s e;
    e.type = gpt_type_for(p.fs_name);
    e.unique = random_guid();
    e.first_lba = p.start_sector / per;
    e.last_lba = (p.end_sector + 1) / per - 1;
    e.name = p.label.isEmpty() ? p.fs_name : p.label.left(36);
    // Checked after conversion, in the table's own sectors.
    if (e.first_lba < t.first_usable || e.last_lba > t.last_usable)
        return fail(QStringLiteral("it lies outside the GPT's usable sectors %1-%2").arg(t.first_usable).arg(t.last_usable));
    for (const gpt_entry_s &o : t.partitions) {
        // Inclusive ranges overlap when each one starts no later than the other ends.
        if (e.first_lba <= o.last_lba && o.first_lba <= e.last_lba)
            return fail(QStringLiteral("it overlaps the GPT's partition at sectors %1-%2").arg(o.first_lba).arg(o.last_lba));
        if (o.unique == e.unique)
            e.unique = random_guid();
    }
    // The array must hold entry_count whole entries before any slot is indexed.
    if (t.entry_size < 128 || qsizetype(uint64_t{t.entry_count} * t.entry_size) > t.entries.size())
        return fail(QStringLiteral("the GPT's entry array cannot be read"));
    for (uint32_t i = 0; i < t.entry_count; ++i) {
        auto *d = reinterpret_cast<uint8_t *>(t.entries.data()) + qsizetype(i) * t.entry_size;
        // A slot is free when its type GUID is all zero.
        if (!is_zero(d, 16))
            continue;
        // Clears the whole slot, entry_size may exceed 128, so no old name or attribute bytes
        // survive.
        std::memset(d, 0, t.entry_size);
        put_entry(d, e);
        // The entries' CRC is not kept here; gpt_header_sector recomputes it from the array.
        t.partitions.append(e);
        return 0;
    }
    return fail(QStringLiteral("all %1 entries of the GPT are in use").arg(t.entry_count));
}

gpt_guid gpt_type_for(const QString &fs_name)
{
    // Windows file systems are "Microsoft basic data"; everything else "Linux file system data".
    if (fs_name.startsWith(QLatin1String("FAT")) || fs_name == QLatin1String("NTFS") ||
        fs_name == QLatin1String("exFAT"))
        return guid_of(0xEBD0A0A2, 0xB9E5, 0x4433, 0x87C068B6B72699C7ULL);
    return guid_of(0x0FC63DAF, 0x8483, 0x4772, 0x8E793D69D8477DE4ULL);
}

QString gpt_guid_text(const gpt_guid &g)
{
    // The first three fields are little-endian on disk, so they are read back as numbers; bytes 8
    // to 15 print in stored order with a dash after byte 9.
    QString text = QStringLiteral("%1-%2-%3-")
                       .arg(sig_le32(g.data()), 8, 16, QLatin1Char('0'))
                       .arg(g[4] | (g[5] << 8), 4, 16, QLatin1Char('0'))
                       .arg(g[6] | (g[7] << 8), 4, 16, QLatin1Char('0'));
    for (int i = 8; i < 16; ++i) {
        if (i == 10)
            text += QLatin1Char('-');
        text += QStringLiteral("%1").arg(g[i], 2, 16, QLatin1Char('0'));
    }
    return text.toUpper();
}

int gpt_read(const source_c &drive, uint64_t lba, uint32_t sector_size, uint64_t disk_sectors, gpt_table_s &out,
             bool drive_shrunk)
{
    // Reset first so that every failure leaves an empty table.
    out = gpt_table_s{};
    if (sector_size < 512 || sector_size > 4096 || lba >= disk_sectors || disk_sectors < 3)
        return -1;
    std::vector<uint8_t> header(sector_size);
    if (!drive.read_exact(lba * sector_size, header.data(), header.size()))
        return -1;
    const uint8_t *h = header.data();
    // Declared header size, at least the 92 bytes defined and at most one sector.
    const uint32_t size = sig_le32(h + 12);
    if (std::memcmp(h, signature, 8) != 0 || size < header_size || size > sector_size)
        return -1;
    const uint32_t stored_crc = sig_le32(h + 16);
    // The CRC covers the header with its own CRC field taken as zero, so a copy is zeroed there.
    std::vector<uint8_t> copy(h, h + size);
    put32(copy.data() + 16, 0);
    // The header must also name its own location; a copy found at another LBA fails.
    if (crc(copy.data(), size) != stored_crc || sig_le64(h + 24) != lba)
        return -1;
    out.header_lba = lba;
    out.alternate_lba = sig_le64(h + 32);
    out.first_usable = sig_le64(h + 40);
    out.last_usable = sig_le64(h + 48);
    std::memcpy(out.disk_guid.data(), h + 56, 16);
    out.entries_lba = sig_le64(h + 72);
    out.entry_count = sig_le32(h + 80);
    out.entry_size = sig_le32(h + 84);
    const uint32_t entries_crc = sig_le32(h + 88);
    // Entry size must be a power of two from 128 to 4096; the total is capped so a damaged count
    // cannot demand a huge read.
    if (out.entry_size < 128 || out.entry_size > 4096 || (out.entry_size & (out.entry_size - 1)) != 0 ||
        out.entry_count == 0 || uint64_t{out.entry_count} * out.entry_size > gpt_max_entry_bytes)
        return -1;
    const uint64_t entry_bytes = uint64_t{out.entry_count} * out.entry_size;
    // Rounded up: 128 entries of 128 bytes are 16384 bytes, 32 sectors of 512 or 4 of 4096.
    const uint64_t entry_sectors = (entry_bytes + sector_size - 1) / sector_size;
    // entries_lba is checked against disk_sectors before it is subtracted, so the subtraction
    // cannot wrap.
    if (out.first_usable > out.last_usable || (out.last_usable >= disk_sectors && !drive_shrunk) ||
        out.entries_lba >= disk_sectors ||
        entry_sectors > disk_sectors - out.entries_lba)
        return -1;
    out.entries.resize(static_cast<qsizetype>(entry_bytes));
    if (!drive.read_exact(out.entries_lba * sector_size, out.entries.data(), entry_bytes) ||
        crc(reinterpret_cast<const uint8_t *>(out.entries.constData()), entry_bytes) != entries_crc)
        return -1;
    for (uint32_t i = 0; i < out.entry_count; ++i) {
        const auto *e = reinterpret_cast<const uint8_t *>(out.entries.constData()) + uint64_t{i} * out.entry_size;
        if (is_zero(e, 16))
            continue;
        gpt_entry_s entry;
        std::memcpy(entry.type.data(), e, 16);
        std::memcpy(entry.unique.data(), e + 16, 16);
        entry.first_lba = sig_le64(e + 32);
        entry.last_lba = sig_le64(e + 40);
        entry.attributes = sig_le64(e + 48);
        // Names are 36 UTF-16LE units, ending at the first NUL or after 36 units.
        char16_t name[36];
        for (int c = 0; c < 36; ++c)
            name[c] = static_cast<char16_t>(e[56 + 2 * c] | (e[57 + 2 * c] << 8));
        qsizetype len = 0;
        while (len < 36 && name[len])
            ++len;
        entry.name = QString::fromUtf16(name, len);
        out.partitions.append(entry);
    }
    return 0;
}

bool mbr_has_protective_entry(const uint8_t *sector0)
{
    if (sector0[510] != 0x55 || sector0[511] != 0xAA)
        return false;
    for (int i = 0; i < 4; ++i)
        if (sector0[446 + 16 * i + 4] == 0xEE)
            return true;
    return false;
}

QByteArray gpt_header_sector(const gpt_table_s &t, uint64_t my_lba, uint64_t alternate_lba, uint64_t entries_lba,
                             uint32_t sector_size)
{
    // Zero-filled, so the CRC field is already zero when the header CRC is computed below.
    QByteArray sector(static_cast<qsizetype>(sector_size), '\0');
    auto *h = reinterpret_cast<uint8_t *>(sector.data());
    std::memcpy(h, signature, 8);
    put32(h + 8, revision);
    put32(h + 12, header_size);
    put64(h + 24, my_lba);
    put64(h + 32, alternate_lba);
    put64(h + 40, t.first_usable);
    put64(h + 48, t.last_usable);
    std::memcpy(h + 56, t.disk_guid.data(), 16);
    put64(h + 72, entries_lba);
    put32(h + 80, t.entry_count);
    put32(h + 84, t.entry_size);
    // The entries' CRC covers the whole stored array and goes in before the header CRC, which
    // covers it in turn.
    put32(h + 88, crc(reinterpret_cast<const uint8_t *>(t.entries.constData()), static_cast<size_t>(t.entries.size())));
    // Computed last, over the 92 header bytes, once every other field is in place.
    put32(h + 16, crc(h, header_size));
    return sector;
}

int gpt_new_table(const QList<partition_item_s> &found, uint32_t sector_size, uint64_t disk_sectors,
                  gpt_table_s &out)
{
    out = gpt_table_s{};
    // Size of each copy of the entry array in sectors, rounded up: 32 for 512-byte sectors.
    const uint64_t entry_sectors = (uint64_t{new_entry_count} * new_entry_size + sector_size - 1) / sector_size;
    // Room for sector 0, both headers, both arrays and at least one usable sector: 68 sectors with
    // 512-byte sectors.
    if (disk_sectors < 2 * (entry_sectors + 1) + 2)
        return -1;
    out.entry_count = new_entry_count;
    out.entry_size = new_entry_size;
    // The primary array starts at sector 2 behind the MBR and primary header; usable space follows
    // it.
    out.first_usable = 2 + entry_sectors;
    // The backup header takes the last sector and the backup array the entry_sectors before it: on
    // 1000000 sectors of 512 bytes, usable ends at 999966.
    out.last_usable = disk_sectors - 2 - entry_sectors;
    out.disk_guid = random_guid();
    out.entries_lba = 2;
    out.entries = QByteArray(static_cast<qsizetype>(new_entry_count * new_entry_size), '\0');
    const uint64_t per_sector = sector_size / 512; // found partitions are in 512-byte sectors
    qsizetype slot = 0;
    for (const partition_item_s &p : found) {
        // Start and end must fall on boundaries of the drive's sector size to convert exactly.
        if (p.end_sector < p.start_sector || p.start_sector % per_sector || (p.end_sector + 1) % per_sector)
            return -1;
        gpt_entry_s e;
        e.type = gpt_type_for(p.fs_name);
        e.unique = random_guid();
        e.first_lba = p.start_sector / per_sector;
        e.last_lba = (p.end_sector + 1) / per_sector - 1;
        // Entries are placed in the order given, one per slot; more than 128 partitions fail.
        if (e.first_lba < out.first_usable || e.last_lba > out.last_usable || slot >= qsizetype(new_entry_count))
            return -1;
        e.name = p.label.isEmpty() ? p.fs_name : p.label.left(36);
        put_entry(reinterpret_cast<uint8_t *>(out.entries.data()) + slot * new_entry_size, e);
        out.partitions.append(e);
        ++slot;
    }
    return 0;
}

void gpt_protective_mbr(uint8_t *s, uint64_t disk_sectors)
{
    // Clears only the four entries; boot code, disk signature and the two bytes after it stay.
    std::memset(s + 446, 0, 64);
    uint8_t *e = s + 446;
    e[1] = 0x00; // CHS of LBA 1: head 0, sector 2, cylinder 0
    e[2] = 0x02;
    e[3] = 0x00;
    e[4] = 0xEE;
    // CHS end of all ones marks an end that CHS cannot express.
    e[5] = e[6] = e[7] = 0xFF;
    put32(e + 8, 1);
    const uint64_t count = disk_sectors - 1;
    // A disk of more than 2^32 sectors gets the largest count the field holds.
    put32(e + 12, count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count));
    s[510] = 0x55;
    s[511] = 0xAA;
}
