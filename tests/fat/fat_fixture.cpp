/*
 * Builds FAT test images and edits their bytes: mkfs.fat and mtools make and fill an image,
 * fat_geometry reads its boot sector into the offsets of the FATs, root folder and data area, and
 * fat_patch_s uses that geometry to rewrite FAT entries and directory slots. The entry builders
 * and date helpers produce raw 32-byte directory records, and fat_use_image makes one image the
 * only one registered and returns a volume item naming it.
 */
#include "tests/fat/fat_fixture.h"

#include "engines/fat/sector_layer.h"
#include "platform/drives.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

bool fat_make_image(const QString &path, int bits, int size_kib, const QStringList &extra)
{
    // Any earlier image is removed so mkfs.fat -C creates the file anew; size_kib is the block
    // count, in KiB.
    QFile::remove(path);
    QStringList args{QStringLiteral("-C"), QStringLiteral("-F"), QString::number(bits)};
    args << extra << path << QString::number(size_kib);
    return test_run_tool(QStringLiteral("mkfs.fat"), args) == 0;
}

bool fat_mtools(const QString &tool, const QString &image, const QStringList &args)
{
    QStringList full{QStringLiteral("-i"), image};
    full << args;
    QByteArray out;
    // MTOOLS_SKIP_CHECK=1 lets mtools work on the image without its consistency checks; the tool's
    // output is logged only when it fails.
    const int r = test_run_tool(tool, full, &out, 120000, {QStringLiteral("MTOOLS_SKIP_CHECK=1")});
    if (r != 0)
        qWarning("%s failed: %s", qPrintable(tool), out.constData());
    return r == 0;
}

QString fat_host_file(const QString &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(dir).filePath(name);
    test_write_file(path, bytes);
    return path;
}

fat_geometry_s fat_geometry(const QByteArray &image, qint64 base)
{
    fat_geometry_s g;
    if (image.size() < base + 512)
        return g;
    const auto *b = reinterpret_cast<const uchar *>(image.constData() + base);
    const uint32_t bps = qFromLittleEndian<quint16>(b + 11);
    g.base = base;
    g.sectors_per_cluster = b[13];
    g.reserved = qFromLittleEndian<quint16>(b + 14);
    g.fats = b[16];
    g.root_entries = qFromLittleEndian<quint16>(b + 17);
    uint32_t total = qFromLittleEndian<quint16>(b + 19);
    if (total == 0)
        total = qFromLittleEndian<quint32>(b + 32);
    g.fat_size = qFromLittleEndian<quint16>(b + 22);
    if (g.fat_size == 0)
        g.fat_size = qFromLittleEndian<quint32>(b + 36);
    const uint32_t root_sectors = (g.root_entries * 32 + bps - 1) / bps;
    const uint32_t system = g.reserved + g.fat_size * g.fats + root_sectors;
    const uint32_t clusters = g.sectors_per_cluster ? (total - system) / g.sectors_per_cluster : 0;
    // The FAT width follows from the cluster count: 2048 sectors with 1 reserved, two 6-sector
    // FATs and 512 root entries (32 sectors) leave 2003 data sectors, which at 4 per cluster make
    // 500 clusters, so 12 bits.
    g.bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (g.bits == 32)
        g.root_cluster = qFromLittleEndian<quint32>(b + 44);
    g.fat_offset = base + qint64(g.reserved) * bps;
    g.root_offset = g.fat_offset + qint64(g.fat_size) * g.fats * bps;
    g.data_offset = base + qint64(system) * bps;
    g.cluster_bytes = qint64(g.sectors_per_cluster) * bps;
    return g;
}

qint64 fat_patch_s::root_slot(int i) const
{
    // FAT32 keeps its root folder in a cluster chain starting at root_cluster, while FAT12 and
    // FAT16 keep it in the fixed area after the FATs.
    if (g.bits == 32)
        return cluster_offset(g.root_cluster) + qint64(i) * 32;
    return g.root_offset + qint64(i) * 32;
}

void fat_patch_s::set_fat(uint32_t c, uint32_t value)
{
    for (uint32_t f = 0; f < g.fats; ++f) {
        const qint64 fat = g.fat_offset + qint64(f) * g.fat_size * 512;
        auto *p = reinterpret_cast<uchar *>(bytes.data());
        if (g.bits == 32) {
            qToLittleEndian<quint32>(value & 0x0FFFFFFF, p + fat + qint64(c) * 4);
        } else if (g.bits == 16) {
            qToLittleEndian<quint16>(static_cast<quint16>(value), p + fat + qint64(c) * 2);
        } else {
            // A FAT12 entry is 12 bits, so cluster c starts at byte c*1.5. Cluster 3 takes the
            // high 12 bits of the word at byte 4 and keeps the low nibble, which belongs to
            // cluster 2. Even clusters keep the high nibble instead.
            const qint64 at = fat + c + c / 2;
            quint16 v = qFromLittleEndian<quint16>(p + at);
            v = (c & 1) ? static_cast<quint16>((v & 0x000F) | (value << 4))
                        : static_cast<quint16>((v & 0xF000) | (value & 0x0FFF));
            qToLittleEndian<quint16>(v, p + at);
        }
    }
}

void fat_patch_s::put(qint64 offset, const QByteArray &data) { bytes.replace(offset, data.size(), data); }

QByteArray fat_short_entry(const QByteArray &name11, uint8_t attr, uint32_t cluster, uint32_t size,
                           uint16_t create_date, uint16_t create_time, uint8_t case_flags)
{
    QByteArray e(32, '\0');
    auto *p = reinterpret_cast<uchar *>(e.data());
    for (int i = 0; i < 11; ++i)
        p[i] = i < name11.size() ? static_cast<uchar>(name11[i]) : ' ';
    p[11] = attr;
    p[12] = case_flags;
    // The same date and time go into both the creation and the modification fields, and the
    // cluster number is split into a high half at 20 and a low half at 26.
    qToLittleEndian<quint16>(create_time, p + 14);
    qToLittleEndian<quint16>(create_date, p + 16);
    qToLittleEndian<quint16>(static_cast<quint16>(cluster >> 16), p + 20);
    qToLittleEndian<quint16>(create_time, p + 22);
    qToLittleEndian<quint16>(create_date, p + 24);
    qToLittleEndian<quint16>(static_cast<quint16>(cluster & 0xFFFF), p + 26);
    qToLittleEndian<quint32>(size, p + 28);
    return e;
}

QByteArray fat_long_entries(const QString &name, const QByteArray &name11)
{
    uint8_t sum = 0;
    // This checksum of the 11-byte short name ties each long entry to it; name11 is read for all
    // 11 bytes.
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>((sum >> 1) + (sum << 7) + static_cast<uchar>(name11[i]));
    const int pieces = static_cast<int>((name.size() + 12) / 13);
    static constexpr int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    QByteArray out;
    // Pieces of 13 characters are emitted last piece first, and the first one emitted carries
    // 0x40. After the name come one 0x0000 and then 0xFFFF padding, so a 10-character name ends
    // 0x0000, 0xFFFF, 0xFFFF.
    for (int n = pieces; n >= 1; --n) {
        QByteArray e(32, '\0');
        auto *p = reinterpret_cast<uchar *>(e.data());
        p[0] = static_cast<uchar>(n | (n == pieces ? 0x40 : 0));
        p[11] = 0x0F;
        p[13] = sum;
        for (int k = 0; k < 13; ++k) {
            const qsizetype at = (n - 1) * 13 + k;
            quint16 ch = at < name.size() ? name[at].unicode() : at == name.size() ? 0 : 0xFFFF;
            qToLittleEndian<quint16>(ch, p + offsets[k]);
        }
        out += e;
    }
    return out;
}

uint16_t fat_date(int year, int month, int day)
{
    // The year counts from 1980 in bits 9 to 15, the month sits in bits 5 to 8 and the day in bits
    // 0 to 4: 2021-03-14 gives 41<<9 | 3<<5 | 14 = 21102.
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

uint16_t fat_clock(int hour, int minute, int second)
{
    // Seconds are stored halved, so 13:45:31 keeps 15, which reads back as 30 seconds.
    return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

volume_item_s fat_use_image(const QString &path, std::unique_ptr<source_c> replacement)
{
    platform_clear_images();
    platform_add_image(path);
    init_sector_layer();
    volume_item_s v;
    // The engine reads the bytes its volume carries: the stand-in medium, when there is one.
    if (replacement)
        v.source = std::shared_ptr<source_c>(std::move(replacement));
    v.volume_name = QFileInfo(path).absoluteFilePath();
    v.device_name = v.volume_name;
    v.mount_point = QStringLiteral("/media/test/");
    v.file_system = QStringLiteral("FAT");
    return v;
}
