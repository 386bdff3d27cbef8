/*
 * Builds FAT12, FAT16, FAT32, NTFS and MBR disk test images with external tools, then damages them
 * for tests that run the recovery CLI against them. hostile_build_images must run first.
 * hostile_region finds a named byte range, which hostile_flip_bits corrupts with seeded random bit
 * flips. hostile_structural plants loops, crosslinks, bad runlists and bad partition entries, and
 * hostile_set_field overwrites single boot-sector or A.TXT fields. Every NTFS record edit goes
 * through edit_record, so the update-sequence fixups still match after the change.
 * hostile_run_cli, hostile_sanitizer_report and hostile_file_digest run the CLI under a timeout
 * and check its output and files.
 */
#include "tests/damaged/hostile_images.h"

#include "tests/carve/carve_fixtures.h"
#include "tests/fat/fat_fixture.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtEndian>

#include <cstring>
#include <functional>

namespace {

// The 8192 KiB FAT16 image is 16384 sectors, so it runs from 2048 up to 18432, where the extended
// partition begins. That partition covers the last 4096 sectors of the 22528-sector (11 MiB) disk.
constexpr qint64 disk_fat_start = 2048;    // sector of the FAT16 primary
constexpr qint64 disk_ext_start = 18432;   // sector of the extended partition (its first EBR)
constexpr qint64 disk_sectors = 22528;

// Neither helper checks bounds, so callers must keep the offset plus width inside the buffer.
uint16_t le16(const QByteArray &b, qint64 at) { return qFromLittleEndian<quint16>(b.constData() + at); }
void put32(QByteArray &b, qint64 at, uint32_t v) { qToLittleEndian<quint32>(v, b.data() + at); }

// A bare FAT image starts at byte 0. In "disk" the FAT16 volume sits at sector 2048, which is byte
// 1048576.
qint64 fat_base(const QString &kind) { return kind == QLatin1String("disk") ? disk_fat_start * 512 : 0; }
bool is_fat(const QString &kind) { return kind.startsWith(QLatin1String("fat")) || kind == QLatin1String("disk"); }

// ---- FAT ----

qint64 dir_bytes(const fat_patch_s &p, bool root)
{
    // On FAT12/16 the root is a fixed region of root_entries 32-byte slots. The FAT32 root and
    // every subdirectory are read as their first cluster only.
    if (root && p.g.bits != 32)
        return qint64(p.g.root_entries) * 32;
    return p.g.cluster_bytes;
}

// Offset of the short entry named name11 in the directory at [at, at + len), or -1.
qint64 find_entry(const QByteArray &b, qint64 at, qint64 len, const QByteArray &name11, bool any_first = false)
{
    // name11 is a padded 11-byte 8.3 name. Bytes 1..10 must match, but the first byte is compared
    // only when any_first is false, so a deleted entry (first byte replaced) can still be found by
    // the rest of its name.
    for (qint64 o = at; o + 32 <= at + len && o + 32 <= b.size(); o += 32) {
        if (b.mid(o + 1, 10) == name11.mid(1) && (any_first || b[o] == name11[0]))
            return o;
    }
    return -1;
}

qint64 free_slot(const QByteArray &b, qint64 at, qint64 len)
{
    // The first slot whose first byte is 0 is the end-of-directory marker, the first slot never
    // used.
    for (qint64 o = at; o + 32 <= at + len; o += 32)
        if (b[o] == 0)
            return o;
    return -1;
}

uint32_t entry_cluster(const QByteArray &b, qint64 entry)
{
    // The first cluster's low 16 bits are at offset 26 and its high 16 bits (FAT32) at offset 20.
    return uint32_t(le16(b, entry + 26)) | uint32_t(le16(b, entry + 20)) << 16;
}

qint64 subdir_offset(const fat_patch_s &p)
{
    // Only DIR's first cluster is returned, as a byte offset. -1 means DIR is not in the root.
    const qint64 e = find_entry(p.bytes, p.root_slot(0), dir_bytes(p, true), "DIR        ");
    return e < 0 ? -1 : p.cluster_offset(entry_cluster(p.bytes, e));
}

bool fat_structural(QByteArray &image, const QString &kind, const QString &damage)
{
    // Returns false when A.TXT or DIR is missing or the damage name is unknown. image is
    // overwritten only on success.
    fat_patch_s p(image, fat_base(kind));
    const qint64 root = p.root_slot(0), root_len = dir_bytes(p, true);
    const qint64 a = find_entry(p.bytes, root, root_len, "A       TXT");
    const qint64 dir_e = find_entry(p.bytes, root, root_len, "DIR        ");
    if (a < 0 || dir_e < 0)
        return false;
    const uint32_t a_cluster = entry_cluster(p.bytes, a), dir_cluster = entry_cluster(p.bytes, dir_e);
    const qint64 sub = p.cluster_offset(dir_cluster);
    // FAT12/16 has no root cluster, so 0 stands for the root as a parent.
    const uint32_t root_cluster = p.g.bits == 32 ? p.g.root_cluster : 0;
    if (damage == QLatin1String("crosslink")) {
        // A live and a deleted entry both claim the first cluster of A.TXT.
        for (const QByteArray &name : {QByteArray("B       TXT"), QByteArray("_ONE    TXT")}) {
            // With any_first, "_ONE    TXT" matches the deleted GONE.TXT entry left by fill_fat,
            // whatever its first byte now is.
            const qint64 e = find_entry(p.bytes, root, root_len, name, true);
            if (e < 0)
                return false;
            // Only two bytes are written as the low half and the high half is zeroed, so the
            // crosslink holds when a_cluster fits in 16 bits.
            p.put(e + 26, QByteArray(reinterpret_cast<const char *>(&a_cluster), 2));
            p.put(e + 20, QByteArray(2, '\0'));
        }
    } else if (damage == QLatin1String("dir_self")) {
        // The folder lists itself, live and deleted, and its "." and ".." both point at it.
        const qint64 slot = free_slot(p.bytes, sub, p.g.cluster_bytes);
        QByteArray gone("LOOPD      ");
        gone[0] = char(0xE5);
        p.put(slot, fat_short_entry("LOOP       ", 0x10, dir_cluster, 0) + fat_short_entry(gone, 0x10, dir_cluster, 0));
        // sub + 32 is the second entry of the folder, its "..", which is repointed at the folder
        // itself.
        p.put(sub + 32 + 26, QByteArray(reinterpret_cast<const char *>(&dir_cluster), 2));
    } else if (damage == QLatin1String("dir_parent_loop")) {
        // The folder holds its parent (the root) as a child, and the root lists it twice.
        const qint64 slot = free_slot(p.bytes, sub, p.g.cluster_bytes);
        QByteArray gone("UPD        ");
        gone[0] = char(0xE5);
        // UP and its deleted twin both claim root_cluster as their start.
        p.put(slot, fat_short_entry("UP         ", 0x10, root_cluster, 0) + fat_short_entry(gone, 0x10, root_cluster, 0));
        // ALIAS is a second root entry for DIR's cluster.
        p.put(free_slot(p.bytes, root, root_len), fat_short_entry("ALIAS      ", 0x10, dir_cluster, 0));
    } else if (damage == QLatin1String("chain_loop")) {
        // A.TXT's chain turns back on itself; the folder's chain points at itself.
        p.set_fat(a_cluster, a_cluster + 1);
        p.set_fat(a_cluster + 1, a_cluster);
        // DIR's FAT entry names itself as its next cluster.
        p.set_fat(dir_cluster, dir_cluster);
    } else {
        return false;
    }
    image = p.bytes;
    return true;
}

// ---- NTFS ----

struct ntfs_geo_s {
    // Bytes per cluster, byte offset of the MFT, and bytes per MFT record. All three stay 0 when
    // the boot sector is short.
    qint64 cluster = 0;
    qint64 mft = 0;
    qint64 record = 0;
};

ntfs_geo_s ntfs_geo(const QByteArray &b)
{
    ntfs_geo_s g;
    if (b.size() < 512)
        return g;
    // Bytes per sector at 0x0B times sectors per cluster at 0x0D. For example, 512 * 8 gives the
    // 4096 passed to mkntfs.
    g.cluster = qint64(le16(b, 0x0B)) * uint8_t(b[0x0D]);
    g.mft = qint64(qFromLittleEndian<quint64>(b.constData() + 0x30)) * g.cluster;
    const int8_t c = int8_t(b[0x40]);
    // A positive byte counts clusters. A negative byte gives a size of 2^-c bytes; for example,
    // -10 gives 1024.
    g.record = c > 0 ? c * g.cluster : qint64(1) << -c;
    return g;
}

// Edits one MFT record with its fixups undone, then redoes them.
void edit_record(QByteArray &b, qint64 at, qint64 size, const std::function<void(uint8_t *)> &edit)
{
    auto *r = reinterpret_cast<uint8_t *>(b.data() + at);
    // usa is the array's offset and count its entries, the first of which is the sequence number.
    // The end of each 512-byte stride holds that number, and the real bytes are kept in the array.
    const uint16_t usa = qFromLittleEndian<quint16>(r + 4), count = qFromLittleEndian<quint16>(r + 6);
    // An array reaching past the record leaves the record untouched and does not call edit.
    if (usa + 2 * count > size)
        return;
    for (uint16_t i = 1; i < count && i * 512 <= size; ++i)
        std::memcpy(r + i * 512 - 2, r + usa + 2 * i, 2);
    edit(r);
    for (uint16_t i = 1; i < count && i * 512 <= size; ++i) {
        // Whatever edit left at each stride end is saved into the array, and the end is stamped
        // again with the unchanged sequence number at r + usa.
        std::memcpy(r + usa + 2 * i, r + i * 512 - 2, 2);
        std::memcpy(r + i * 512 - 2, r + usa, 2);
    }
}

// Offset of the first attribute of type in a record with fixups undone, or -1.
int attribute(const uint8_t *r, qint64 size, uint32_t type)
{
    // The first attribute's offset is at 0x14 of the header. The walk steps by each attribute's
    // length at +4 and stops at the 0xFFFFFFFF end marker, at a zero length, or near the record's
    // end.
    uint32_t off = qFromLittleEndian<quint16>(r + 0x14);
    while (off + 16 < size && qFromLittleEndian<quint32>(r + off) != 0xFFFFFFFF) {
        if (qFromLittleEndian<quint32>(r + off) == type)
            return int(off);
        const uint32_t len = qFromLittleEndian<quint32>(r + off + 4);
        if (len == 0)
            return -1;
        off += len;
    }
    return -1;
}

// Record number of the file named name (looked up in its $FILE_NAME), or -1.
qint64 record_named(QByteArray b, const QString &name)
{
    const ntfs_geo_s g = ntfs_geo(b);
    // Records 0..15 are skipped and the scan stops at record 255 or at the image's end. b is a
    // copy, so the fixup round trip never touches the caller's buffer.
    for (qint64 n = 16; n < 256 && g.record > 0 && g.mft + (n + 1) * g.record <= b.size(); ++n) {
        if (b.mid(g.mft + n * g.record, 4) != "FILE")
            continue;
        QString found;
        edit_record(b, g.mft + n * g.record, g.record, [&](uint8_t *r) {
            const int fn = attribute(r, g.record, 0x30);
            if (fn < 0)
                return;
            // The resident value's offset is at +0x14 of the attribute header. Inside $FILE_NAME,
            // the name length in UTF-16 units is at 0x40 and the name at 0x42.
            const uint8_t *c = r + fn + qFromLittleEndian<quint16>(r + fn + 0x14);
            found = QString::fromUtf16(reinterpret_cast<const char16_t *>(c + 0x42), c[0x40]);
        });
        // Only the first $FILE_NAME of each record is compared, with exact case.
        if (found == name)
            return n;
    }
    return -1;
}

// Clears record n's bit in the $MFT bitmap, as a deletion does.
void free_in_mft_bitmap(QByteArray &b, qint64 n)
{
    const ntfs_geo_s g = ntfs_geo(b);
    qint64 at = -1;
    // Record 0 is $MFT, and 0xB0 is its $BITMAP attribute.
    edit_record(b, g.mft, g.record, [&](uint8_t *r) {
        const int a = attribute(r, g.record, 0xB0);
        if (a < 0)
            return;
        if (r[a + 8] == 0) { // resident
            // Record n is bit n % 8 of byte n / 8. For example, record 70 is bit 6 of byte 8.
            r[a + qFromLittleEndian<quint16>(r + a + 0x14) + n / 8] &= uint8_t(~(1u << (n % 8)));
            return;
        }
        const uint8_t *pairs = r + a + qFromLittleEndian<quint16>(r + a + 0x20);
        // The first mapping pair's header holds the byte count of the length in its low nibble and
        // of the start offset in its high nibble. The offset bytes follow the length bytes,
        // little-endian.
        const int length_bytes = pairs[0] & 0x0F, offset_bytes = pairs[0] >> 4;
        qint64 lcn = 0;
        for (int i = offset_bytes - 1; i >= 0; --i)
            lcn = (lcn << 8) | pairs[1 + length_bytes + i];
        // Only the first run is used, and the byte is cleared after edit_record, since it lies
        // outside the record.
        at = lcn * g.cluster;
    });
    if (at > 0 && at + n / 8 < b.size())
        b[at + n / 8] = char(uint8_t(b[at + n / 8]) & ~(1u << (n % 8)));
}

void set_parent(QByteArray &b, qint64 record, qint64 parent)
{
    const ntfs_geo_s g = ntfs_geo(b);
    edit_record(b, g.mft + record * g.record, g.record, [&](uint8_t *r) {
        const int fn = attribute(r, g.record, 0x30);
        if (fn >= 0) {
            // The parent reference opens the $FILE_NAME value. Its six low bytes, the record
            // number, are replaced and the sequence number after them is kept.
            uint8_t *c = r + fn + qFromLittleEndian<quint16>(r + fn + 0x14);
            for (int i = 0; i < 6; ++i)
                c[i] = uint8_t(parent >> (8 * i));
        }
    });
}

bool ntfs_structural(QByteArray &b, const QString &damage)
{
    // Every damage needs both files, even those that change only one of them.
    const qint64 a = record_named(b, QStringLiteral("a.txt")), big = record_named(b, QStringLiteral("big.bin"));
    if (a < 0 || big < 0)
        return false;
    if (damage == QLatin1String("mft_parent_cycle")) {
        set_parent(b, 5, 11); // the root below $Extend, which is below the root
        set_parent(b, a, big);
        set_parent(b, big, a);
    } else if (damage == QLatin1String("mft_self_parent")) {
        set_parent(b, a, a);
        set_parent(b, 11, 11);
    } else if (damage.startsWith(QLatin1String("runlist_"))) {
        // big.bin's mapping pairs replaced: one run far beyond the volume, or one of absurd length.
        const bool beyond = damage == QLatin1String("runlist_beyond_end");
        const QByteArray pairs = beyond ? QByteArray::fromHex("4110ffffff7f00") : QByteArray::fromHex("13ffff7f0100");
        const ntfs_geo_s g = ntfs_geo(b);
        edit_record(b, g.mft + big * g.record, g.record, [&](uint8_t *r) {
            const int data = attribute(r, g.record, 0x80);
            // A nonzero byte at +8 means the attribute is non-resident, so it has mapping pairs.
            if (data >= 0 && r[data + 8] != 0) {
                const uint16_t runs = qFromLittleEndian<quint16>(r + data + 0x20);
                // The pairs are written at the run-list offset only if they fit within the
                // attribute's length at +4.
                if (runs + pairs.size() <= qFromLittleEndian<quint32>(r + data + 4))
                    std::memcpy(r + data + runs, pairs.constData(), size_t(pairs.size()));
            }
        });
    } else if (damage == QLatin1String("resident_overflow") || damage == QLatin1String("name_overflow")) {
        // a.txt's resident value, or its $FILE_NAME's name, claims more bytes than the record has.
        const bool value = damage == QLatin1String("resident_overflow");
        const ntfs_geo_s g = ntfs_geo(b);
        edit_record(b, g.mft + a * g.record, g.record, [&](uint8_t *r) {
            const int at = attribute(r, g.record, value ? 0x80 : 0x30);
            if (at < 0)
                return;
            if (value)
                qToLittleEndian<quint32>(0xFFFF0, r + at + 0x10);
            else
                r[at + qFromLittleEndian<quint16>(r + at + 0x14) + 0x40] = 0xFF;
        });
    } else {
        return false;
    }
    return true;
}

// ---- partition table ----

void mbr_entry(QByteArray &b, qint64 sector_at, int slot, uint8_t type, uint32_t start, uint32_t count)
{
    // Partition entries are 16 bytes each, starting at byte 446 of the sector. Type is at +4,
    // start at +8 and count at +12. Status and CHS bytes stay as they are, and the 55 AA signature
    // is always written.
    const qint64 e = sector_at * 512 + 446 + slot * 16;
    b[e + 4] = char(type);
    put32(b, e + 8, start);
    put32(b, e + 12, count);
    b[sector_at * 512 + 510] = char(0x55);
    b[sector_at * 512 + 511] = char(0xAA);
}

bool disk_structural(QByteArray &b, const QString &damage)
{
    if (damage == QLatin1String("ebr_loop")) {
        // An EBR's next-EBR start is relative to the extended partition, so 0 leads back to sector
        // 18432.
        mbr_entry(b, disk_ext_start, 1, 0x05, 0, 4096); // the next EBR is this one
    } else if (damage == QLatin1String("part_beyond_end")) {
        // Both starts lie far past the disk's 22528 sectors.
        mbr_entry(b, 0, 2, 0x07, 0xFFFFFF00u, 0xFFFFFFFFu);
        mbr_entry(b, disk_ext_start, 0, 0x0C, 0xFFFFFFF0u, 0x7FFFFFFFu);
    } else if (damage == QLatin1String("part_overlap")) {
        // Slots 2 and 3 are empty after building. These two entries cover the FAT16 partition,
        // offset from each other by one sector.
        mbr_entry(b, 0, 2, 0x06, uint32_t(disk_fat_start), 16384);
        mbr_entry(b, 0, 3, 0x0B, uint32_t(disk_fat_start + 1), 16384);
    } else {
        // Any other damage name goes to the FAT16 volume inside the disk.
        return fat_structural(b, QStringLiteral("disk"), damage);
    }
    return true;
}

// ---- building ----

bool fill_fat(const QString &img, const QString &folder)
{
    // GONE.TXT and LOST.TXT get 5003 bytes each and A.TXT 3000, so each spans several clusters.
    // The && chain stops at the first failed tool call.
    const QByteArray a(3000, 'a'), gone = QByteArray(5000, 'g') + "end";
    return fat_mtools(QStringLiteral("mmd"), img, {QStringLiteral("::/DIR")})
        && fat_mtools(QStringLiteral("mcopy"), img, {fat_host_file(folder, "a", a), QStringLiteral("::/A.TXT")})
        && fat_mtools(QStringLiteral("mcopy"), img, {fat_host_file(folder, "b", "bee"), QStringLiteral("::/B.TXT")})
        && fat_mtools(QStringLiteral("mcopy"), img, {fat_host_file(folder, "g", gone), QStringLiteral("::/GONE.TXT")})
        && fat_mtools(QStringLiteral("mcopy"), img, {fat_host_file(folder, "i", "inner"), QStringLiteral("::/DIR/INNER.TXT")})
        && fat_mtools(QStringLiteral("mcopy"), img, {fat_host_file(folder, "l", gone), QStringLiteral("::/DIR/LOST.TXT")})
        && fat_mtools(QStringLiteral("mcopy"), img, {fat_host_file(folder, "p", build_pdf(false)), QStringLiteral("::/DOC.PDF")})
        && fat_mtools(QStringLiteral("mdel"), img, {QStringLiteral("::/DOC.PDF")})
        && fat_mtools(QStringLiteral("mdel"), img, {QStringLiteral("::/GONE.TXT")})
        && fat_mtools(QStringLiteral("mdel"), img, {QStringLiteral("::/DIR/LOST.TXT")});
}

bool build_ntfs(const QString &img, const QString &folder)
{
    // Creates an 8 MiB sparse file, then runs mkntfs with 4096-byte clusters.
    if (!test_make_sparse_file(img, 8 * 1024 * 1024)
        || test_run_tool(QStringLiteral("mkntfs"), {"-F", "-Q", "-q", "-c", "4096", img}) != 0)
        return false;
    QByteArray big(64 * 1024, 'x');
    // char(i) keeps i's low byte, so every seventh byte of big.bin differs from 'x'.
    for (int i = 0; i < big.size(); i += 7)
        big[i] = char(i);
    const QStringList files{fat_host_file(folder, "a.txt", "resident"), fat_host_file(folder, "big.bin", big),
                            fat_host_file(folder, "gone.bin", QByteArray(20000, 'z')),
                            // long enough to live in clusters, where the deep scan looks
                            fat_host_file(folder, "doc.pdf", build_pdf(false) + QByteArray(8000, '\n'))};
    for (const QString &f : files)
        if (test_run_tool(QStringLiteral("ntfscp"), {QStringLiteral("-f"), img, f, QFileInfo(f).fileName()}) != 0)
            return false;
    // gone.bin as deletion leaves it: its record no longer in use, and free in the $MFT bitmap.
    QByteArray b = test_read_file(img);
    const qint64 gone = record_named(b, QStringLiteral("gone.bin"));
    if (gone < 0)
        return false;
    const ntfs_geo_s g = ntfs_geo(b);
    // Clears bit 0 (in use) of the record's flags at 0x16.
    edit_record(b, g.mft + gone * g.record, g.record, [](uint8_t *r) { r[0x16] &= ~1; });
    free_in_mft_bitmap(b, gone);
    return test_write_file(img, b);
}

} // namespace

QList<hostile_image_s> hostile_build_images(const QString &folder, QString *error)
{
    // error is dereferenced, so callers must pass a non-null pointer.
    for (const char *tool : {"mkfs.fat", "mcopy", "mkntfs", "ntfscp"})
        if (!test_have_tool(QString::fromLatin1(tool))) {
            *error = QStringLiteral("'%1' is not installed").arg(QLatin1String(tool));
            return {};
        }
    QList<hostile_image_s> images;
    const struct {
        const char *name;
        int bits;
        int kib;
        QStringList extra;
    } fats[] = {{"fat12", 12, 1440, {}}, {"fat16", 16, 8192, {"-s", "1"}}, {"fat32", 32, 34 * 1024, {"-s", "1"}}};
    for (const auto &f : fats) {
        const QString path = QDir(folder).filePath(QLatin1String(f.name) + QLatin1String(".img"));
        if (!fat_make_image(path, f.bits, f.kib, f.extra) || !fill_fat(path, folder)) {
            *error = QStringLiteral("building %1 failed").arg(QLatin1String(f.name));
            return {};
        }
        // The images are appended in the order fat12, fat16, fat32, ntfs, disk. The disk build
        // below relies on fat16 being images[1].
        images.append({QLatin1String(f.name), path, {}});
    }
    const QString ntfs = QDir(folder).filePath(QStringLiteral("ntfs.img"));
    if (!build_ntfs(ntfs, folder)) {
        *error = QStringLiteral("building the NTFS image failed");
        return {};
    }
    images.append({QStringLiteral("ntfs"), ntfs, {}});
    QByteArray disk(disk_sectors * 512, '\0');
    // The FAT16 image is exactly 16384 sectors, so it fills its primary partition. The rest of the
    // disk, the logical partition included, stays zero.
    disk.replace(disk_fat_start * 512, 16384 * 512, test_read_file(images[1].path));
    mbr_entry(disk, 0, 0, 0x06, uint32_t(disk_fat_start), 16384);
    mbr_entry(disk, 0, 1, 0x05, uint32_t(disk_ext_start), 4096);
    // The logical partition starts 64 sectors past its EBR and holds no filesystem.
    mbr_entry(disk, disk_ext_start, 0, 0x0C, 64, 2000);
    const QString disk_path = QDir(folder).filePath(QStringLiteral("disk.img"));
    if (!test_write_file(disk_path, disk)) {
        *error = QStringLiteral("writing the disk image failed");
        return {};
    }
    // The disk image carries arguments that select partition 1.
    images.append({QStringLiteral("disk"), disk_path, {QStringLiteral("--partition"), QStringLiteral("1")}});
    return images;
}

hostile_region_s hostile_region(const QByteArray &image, const QString &kind, const QString &region)
{
    if (kind == QLatin1String("disk")) {
        // 66 bytes cover the four entries and the signature.
        if (region == QLatin1String("table"))
            return {446, 66};
        if (region == QLatin1String("ebr"))
            return {disk_ext_start * 512 + 446, 66};
    }
    if (is_fat(kind)) {
        const fat_patch_s p(image, fat_base(kind));
        if (region == QLatin1String("boot"))
            return {p.g.base, 512};
        if (region == QLatin1String("fat"))
            return {p.g.fat_offset, qMin<qint64>(qint64(p.g.fat_size) * 512, 1024)};
        if (region == QLatin1String("root"))
            return {p.root_slot(0), qMin<qint64>(dir_bytes(p, true), 1024)};
        if (region == QLatin1String("subdir")) {
            const qint64 at = subdir_offset(p);
            return at < 0 ? hostile_region_s{} : hostile_region_s{at, qMin<qint64>(p.g.cluster_bytes, 1024)};
        }
        return {};
    }
    const ntfs_geo_s g = ntfs_geo(image);
    if (region == QLatin1String("boot"))
        return {0, 512};
    if (region == QLatin1String("mft"))
        return {g.mft, 16 * g.record};
    if (region == QLatin1String("root_record"))
        return {g.mft + 5 * g.record, g.record};
    return {};
}

void hostile_flip_bits(QByteArray &image, const QString &kind, const QString &region, quint32 seed, int count)
{
    QRandomGenerator rng(seed);
    // The seed makes the flips repeatable. The same bit can be chosen twice, which undoes it.
    auto flip = [&](uint8_t *at, qint64 len) {
        for (int i = 0; i < count && len > 0; ++i) {
            const qint64 bit = qint64(rng.bounded(quint32(len * 8)));
            at[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
    };
    if (kind == QLatin1String("ntfs") && region.endsWith(QLatin1String("runlist"))) {
        // Inside the mapping pairs of $MFT's or big.bin's $DATA, behind the fixups.
        const ntfs_geo_s g = ntfs_geo(image);
        const qint64 n = region == QLatin1String("mft_runlist") ? 0 : record_named(image, QStringLiteral("big.bin"));
        if (n < 0)
            return;
        edit_record(image, g.mft + n * g.record, g.record, [&](uint8_t *r) {
            const int data = attribute(r, g.record, 0x80);
            if (data < 0 || r[data + 8] == 0)
                return;
            const uint16_t runs = qFromLittleEndian<quint16>(r + data + 0x20);
            // At most 8 bytes from the start of the mapping pairs are flipped. Flipping inside
            // edit_record keeps the fixups valid, so the run list is what gets corrupted.
            flip(r + data + runs, qMin<qint64>(8, g.record - data - runs));
        });
        return;
    }
    if (kind == QLatin1String("ntfs") && region == QLatin1String("root_record")) {
        const hostile_region_s r = hostile_region(image, kind, region);
        // The first 0x30 bytes of the record are left intact.
        edit_record(image, r.offset, r.length, [&](uint8_t *rec) { flip(rec + 0x30, r.length - 0x30); });
        return;
    }
    const hostile_region_s r = hostile_region(image, kind, region);
    // A region that is empty or runs past the image is left unflipped.
    if (r.length > 0 && r.offset + r.length <= image.size())
        flip(reinterpret_cast<uint8_t *>(image.data() + r.offset), r.length);
}

bool hostile_structural(QByteArray &image, const QString &kind, const QString &damage)
{
    if (kind == QLatin1String("disk"))
        return disk_structural(image, damage);
    if (kind == QLatin1String("ntfs"))
        return ntfs_structural(image, damage);
    // Any other kind is treated as FAT.
    return fat_structural(image, kind, damage);
}

bool hostile_set_field(QByteArray &image, const QString &kind, const QString &field, qint64 value)
{
    struct field_s {
        const char *name;
        int offset;
        int width;
    };
    static const field_s fat_fields[] = {{"bps", 11, 2},        {"spc", 13, 1},        {"reserved", 14, 2},
                                         {"fats", 16, 1},       {"root_entries", 17, 2}, {"fat_size16", 22, 2},
                                         {"total32", 32, 4},    {"fat_size32", 36, 4}, {"root_cluster", 44, 4}};
    static const field_s ntfs_fields[] = {
        {"bps", 0x0B, 2}, {"spc", 0x0D, 1}, {"total", 0x28, 8}, {"mft_lcn", 0x30, 8}, {"record_size", 0x40, 1}};
    qint64 at = -1;
    int width = 0;
    // The "a_" fields edit A.TXT's root entry: a_size writes the 4-byte size at 28, and any other
    // a_ name writes the first cluster.
    if (is_fat(kind) && field.startsWith(QLatin1String("a_"))) {
        const fat_patch_s p(image, fat_base(kind));
        const qint64 e = find_entry(image, p.root_slot(0), dir_bytes(p, true), "A       TXT");
        if (e < 0)
            return false;
        if (field == QLatin1String("a_size")) {
            at = e + 28;
            width = 4;
        } else {
            image[e + 26] = char(value); // low half at 26, high half at 20
            image[e + 27] = char(value >> 8);
            image[e + 20] = char(value >> 16);
            image[e + 21] = char(value >> 24);
            return true;
        }
    } else {
        for (const field_s &f : is_fat(kind) ? QList<field_s>(std::begin(fat_fields), std::end(fat_fields))
                                             : QList<field_s>(std::begin(ntfs_fields), std::end(ntfs_fields)))
            if (field == QLatin1String(f.name)) {
                // FAT offsets are relative to fat_base, so for "disk" they hit the embedded FAT16
                // boot sector. NTFS offsets start at byte 0. An unknown name leaves at as -1.
                at = fat_base(kind) + f.offset;
                width = f.width;
            }
    }
    if (at < 0 || at + width > image.size())
        return false;
    for (int i = 0; i < width; ++i)
        image[at + i] = char(uint64_t(value) >> (8 * i));
    return true;
}

cli_run_s hostile_run_cli(const QStringList &args, int timeout_ms)
{
    cli_run_s run;
    QProcess proc;
    proc.start(test_bin_dir() + QStringLiteral("/vornrecovery-cli"), args);
    // If the process fails to start within 10 seconds, run is returned as it was constructed.
    if (!proc.waitForStarted(10000))
        return run;
    if (!proc.waitForFinished(timeout_ms)) {
        // After a timeout the process is killed and only stderr is kept, so a sanitizer report can
        // still be found, while finished stays unset.
        proc.kill();
        proc.waitForFinished(5000);
        run.err = proc.readAllStandardError();
        return run;
    }
    run.finished = true;
    // crashed means the process died instead of exiting normally.
    run.crashed = proc.exitStatus() != QProcess::NormalExit;
    run.exit_code = proc.exitCode();
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    return run;
}

QByteArray hostile_sanitizer_report(const QByteArray &text)
{
    // The markers are tried in list order, not by where they appear. The first one found wins.
    for (const char *mark : {"ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer", "WARNING: ThreadSanitizer"}) {
        const qsizetype at = text.indexOf(mark);
        if (at >= 0) {
            const qsizetype start = text.lastIndexOf('\n', at) + 1;
            // Returns up to 400 bytes starting at the beginning of the line holding the marker.
            return text.mid(start, qMin<qsizetype>(400, text.size() - start));
        }
    }
    return {};
}

QString hostile_file_digest(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return {};
    // The digest has the form "size:sha256hex"; a 512-byte file gives "512:" and 64 hex digits.
    // Failing to open or read the file returns an empty string.
    return QString::number(f.size()) + QLatin1Char(':') + QString::fromLatin1(h.result().toHex());
}
