// What the repair decides to write before it opens anything for writing: never a sector that
// belongs to a file system, never a plain MBR on a GPT disk, a GPT where an MBR cannot hold the
// finds, and exactly the sectors of the table it writes.
#include "partition/mbr_table.h"
#include "partition/repair_plan.h"
#include "tests/partition/partition_fixture.h"

#include <QtTest>

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t TiB = MiB * 1024 * 1024;

// Builds a find with an inclusive end and the MBR type for its file system. Example: part("NTFS",
// 2048, 204800) runs from 2048 to 206847.
partition_item_s part(const char *fs, uint64_t start, uint64_t sectors)
{
    partition_item_s p;
    p.fs_name = QString::fromLatin1(fs);
    p.partition_type = mbr_type_for(p.fs_name);
    p.start_sector = start;
    p.end_sector = start + sectors - 1;
    return p;
}

// A signed sector whose first entry has type 0xEE, the protective entry of a GPT disk.
QByteArray protective_mbr()
{
    QByteArray s = fake_signed_sector();
    s[446 + 4] = char(0xEE);
    return s;
}

uint64_t disk_sectors(uint64_t bytes) { return bytes / 512; }

// Each write shown as "first sector+sector count" in 512-byte units. A 4096-byte write at offset 0
// reads "0+8".
QString written_sectors(const repair_plan_s &plan)
{
    QStringList out;
    for (const repair_write_s &w : plan.writes)
        out << QStringLiteral("%1+%2").arg(w.offset / 512).arg(w.bytes.size() / 512);
    return out.join(QLatin1Char(' '));
}

// Numbers the entries from 1 and gives each a length of 1000. The last field is set only for
// entries after the fourth.
disk_label_s label(const char *type, QList<uint64_t> starts, uint32_t sector_size = 512)
{
    disk_label_s l;
    l.type = QLatin1String(type);
    l.sector_size = sector_size;
    int n = 0;
    for (uint64_t start : starts)
        l.entries.append({++n, start, 1000, false, n > 4});
    return l;
}

// A 512 MiB drive whose sector 0 is all zeros unless a sector is passed in.
repair_input_s input(const QList<partition_item_s> &found, const QByteArray &sector0 = QByteArray(512, '\0'))
{
    repair_input_s in;
    in.sector0 = sector0;
    in.size_bytes = 512 * MiB;
    in.found = found;
    return in;
}

} // namespace

// Lets repair_input_s be used as the type of a QTest data column.
Q_DECLARE_METATYPE(repair_input_s)

class test_repair_plan : public QObject {
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
    void refused_data();
    void refused();
    void mbr_in_4096_byte_sectors();
    void gpt_addition_data();
    void gpt_addition();
};

void test_repair_plan::plan_data()
{
    QTest::addColumn<QByteArray>("sector0");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QList<partition_item_s>>("found");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("writes");

    const QByteArray empty(512, '\0');
    const QList<partition_item_s> two{part("NTFS", 2048, 204800), part("FAT32", 206848, 100000)};
    // 512 MiB is 1048576 sectors. A new GPT writes the protective MBR, the header at 1, 32 entry
    // sectors at 2, and their copies at 1048543 (32 sectors) and 1048575 (one sector).
    const uint64_t disk = 512 * MiB / 512;
    QTest::newRow("MBR from the finds: sector 0 only")
        << empty << quint64(512 * MiB) << two << int(refusal_none) << int(repair_plan_s::mbr) << QStringLiteral("0+1");
    QTest::newRow("nothing found") << empty << quint64(512 * MiB) << QList<partition_item_s>{}
                                   << int(refusal_nothing_found) << 0 << QString();
    QTest::newRow("sector 0 is a FAT boot sector") << fake_fat_boot(32, 70000) << quint64(512 * MiB) << two
                                                   << int(refusal_bare_file_system) << 0 << QString();
    QTest::newRow("sector 0 is an NTFS boot sector") << fake_ntfs_boot(1000) << quint64(512 * MiB) << two
                                                     << int(refusal_bare_file_system) << 0 << QString();
    QTest::newRow("a find starts at sector 0")
        << empty << quint64(512 * MiB) << QList<partition_item_s>{part("ext4", 0, 100000)}
        << int(refusal_bare_file_system) << 0 << QString();
    QTest::newRow("a disk that had a GPT gets a GPT")
        << protective_mbr() << quint64(512 * MiB) << two << int(refusal_none) << int(repair_plan_s::gpt_new)
        << QStringLiteral("0+1 1+1 2+32 %1+32 %2+1").arg(disk - 33).arg(disk - 1);
    // A partition of 2.5 TiB runs past the 2^32 sectors an MBR entry can address with 512-byte
    // sectors.
    QTest::newRow("a find beyond 2 TiB gets a GPT")
        << empty << quint64(3 * TiB) << QList<partition_item_s>{part("NTFS", 2048, 5 * TiB / 2 / 512)}
        << int(refusal_none) << int(repair_plan_s::gpt_new)
        << QStringLiteral("0+1 1+1 2+32 %1+32 %2+1").arg(3 * TiB / 512 - 33).arg(3 * TiB / 512 - 1);
    // A find at sector 20 overlaps the entry sectors 2 to 33, so no GPT can be laid out.
    QTest::newRow("a find over the GPT's own sectors leaves nothing written")
        << protective_mbr() << quint64(512 * MiB) << QList<partition_item_s>{part("FAT16", 20, 40000)}
        << int(refusal_gpt_no_room) << 0 << QString();
}

void test_repair_plan::plan()
{
    QFETCH(QByteArray, sector0);
    QFETCH(quint64, size);
    QFETCH(QList<partition_item_s>, found);
    QFETCH(int, refusal);
    QFETCH(int, kind);
    QFETCH(QString, writes);

    repair_input_s in;
    in.sector0 = sector0;
    in.size_bytes = size;
    in.found = found;
    repair_plan_s plan;
    QCOMPARE(int(plan_repair(in, plan)), refusal);
    // A refusal leaves nothing else to check.
    if (refusal != refusal_none)
        return;
    QCOMPARE(int(plan.kind), kind);
    QCOMPARE(written_sectors(plan), writes);
    // The first write is always sector 0, which must carry the 0x55 0xAA signature.
    const QByteArray first = plan.writes.first().bytes;
    QCOMPARE(uint8_t(first[510]), uint8_t(0x55));
    QCOMPARE(uint8_t(first[511]), uint8_t(0xAA));
    // Partition entries land where the finds are.
    if (kind == repair_plan_s::mbr) {
        // 0x07 for NTFS and 0x0C for FAT32 in the first two entries, which start at bytes 446 and
        // 462.
        QCOMPARE(uint8_t(first[446 + 4]), uint8_t(0x07));
        QCOMPARE(uint8_t(first[446 + 16 + 4]), uint8_t(0x0C));
    } else {
        QCOMPARE(uint8_t(first[446 + 4]), uint8_t(0xEE));
        QCOMPARE(plan.entries.size(), found.size());
    }
}

// What the drive holds decides before the finds do: a table that reads well, a file system or a
// container where the table would go, a partition past the end, a read-only drive. Each refusal
// writes nothing and says what it found.
void test_repair_plan::refused_data()
{
    QTest::addColumn<repair_input_s>("in");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("said");

    const QList<partition_item_s> two{part("NTFS", 2048, 204800), part("FAT32", 206848, 100000)};
    repair_input_s in = input(two);
    // Five entries, the fifth of them after the primary four, so the MBR reads as intact.
    in.labels = {label("dos", {2048, 206848, 400000, 500000, 600000})};
    QTest::newRow("intact MBR with logical partitions") << in << int(refusal_table_intact)
                                                        << QStringLiteral("MBR (DOS) partition table (5 partitions");
    // Every foreign label type is refused as an intact table.
    for (const char *type : {"mac", "sun", "sgi", "bsd"}) {
        in = input(two);
        in.labels = {label(type, {0})};
        QTest::newRow(type) << in << int(refusal_table_intact) << QStringLiteral("the drive has an intact ");
    }
    in = input(two);
    in.labels = {label("dos", {2048})};
    in.gpt_state = gpt_primary_damaged;
    QTest::newRow("a stale backup GPT never replaces a current MBR")
        << in << int(refusal_table_intact) << QStringLiteral("older than this table");
    in = input(two);
    in.gpt_other_sector_size = 4096;
    QTest::newRow("a GPT of 4096-byte sectors on a 512-byte drive")
        << in << int(refusal_sector_size) << QStringLiteral("GPT made for 4096-byte sectors");
    in = input(two);
    // Byte 1080 lies in sector 2 (1080 / 512 = 2), outside the one sector an MBR repair writes,
    // yet it still refuses.
    in.signatures = {{QStringLiteral("ext4"), QStringLiteral("filesystem"), 1080, 2}};
    QTest::newRow("ext4 superblock in sector 2, outside the written sector")
        << in << int(refusal_signature) << QStringLiteral("signature of ext4 (filesystem) at byte 1080");
    in = input(two);
    in.signatures = {{QStringLiteral("crypto_LUKS"), QStringLiteral("crypto"), 0, 6}};
    QTest::newRow("LUKS header in sector 0") << in << int(refusal_signature)
                                             << QStringLiteral("which the repair would overwrite");
    in = input(two);
    // The superblock sits 8192 bytes before the end, past the second find's last sector, 306847.
    in.signatures = {{QStringLiteral("linux_raid_member"), QStringLiteral("raid"), 512 * MiB - 8192, 4}};
    QTest::newRow("RAID superblock at the end, outside every partition")
        << in << int(refusal_signature) << QStringLiteral("outside every partition");
    in = input(two);
    // Byte 1048658 lies in the NTFS find, which starts at byte 1048576, so the signature is taken
    // as that find's own.
    in.signatures = {{QStringLiteral("vfat"), QStringLiteral("filesystem"), 2048 * 512 + 82, 8}};
    QTest::newRow("a signature inside a found partition is that partition's")
        << in << int(refusal_none) << QString();
    in = input({part("NTFS", 2048, 204800), part("FAT32", 206848, disk_sectors(512 * MiB))});
    QTest::newRow("a partition past the end") << in << int(refusal_past_end) << QStringLiteral("past the drive's last sector");
    in = input(two);
    in.write_protection = QStringLiteral("disk.img is a read-only file (mode 0444)");
    QTest::newRow("read-only image") << in << int(refusal_read_only) << QStringLiteral("mode 0444");
    in = input(two);
    in.signatures_known = false;
    QTest::newRow("drive that libblkid cannot probe") << in << int(refusal_unprobed) << QString();
    in = input(two);
    in.labels = {label("dos", {})};
    QTest::newRow("an empty MBR is mended") << in << int(refusal_none) << QString();
    in = input(two);
    // Only two entries exist, so an active entry numbered 3 is refused.
    in.mbr_options.active = 3;
    QTest::newRow("an active entry that is not there") << in << int(refusal_option) << QStringLiteral("2 entries");
}

void test_repair_plan::refused()
{
    QFETCH(repair_input_s, in);
    QFETCH(int, refusal);
    QFETCH(QString, said);
    repair_plan_s plan;
    QCOMPARE(int(plan_repair(in, plan)), refusal);
    if (refusal == refusal_none) {
        // An allowed MBR repair writes one sector and nothing more.
        QCOMPARE(plan.writes.size(), 1);
        return;
    }
    QVERIFY(plan.writes.isEmpty());
    QVERIFY2(repair_refusal_sentence(repair_refusal_e(refusal), plan).contains(said),
             qPrintable(repair_refusal_sentence(repair_refusal_e(refusal), plan)));
}

// A drive of 4096-byte sectors gets its MBR in its own sectors: one whole sector written, entries
// counted in 4096-byte units, and a find that is not aligned to them refused.
void test_repair_plan::mbr_in_4096_byte_sectors()
{
    // A 4096-byte sector 0 filled with 0x11, except its first 440 bytes, so the test can see which
    // bytes the repair changes.
    repair_input_s in = input({part("NTFS", 2048, 204800), part("FAT32", 206848, 100000)}, QByteArray(4096, '\x11'));
    in.sector0.replace(0, 440, QByteArray(440, '\0'));
    in.sector_size = 4096;
    repair_plan_s plan;
    QCOMPARE(int(plan_repair(in, plan)), int(refusal_none));
    QCOMPARE(written_sectors(plan), QStringLiteral("0+8"));
    const QByteArray s = plan.writes.first().bytes;
    // Only the first 512 bytes of the sector may change.
    QCOMPARE(s.mid(512), in.sector0.mid(512)); // the rest of the sector as it was
    const auto le32 = [&s](int at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | uint8_t(s.at(at + i));
        return v;
    };
    // Values are counted in 4096-byte units: 2048 / 8 = 256, 204800 / 8 = 25600 and 206848 / 8 =
    // 25856.
    QCOMPARE(le32(446 + 8), 2048u / 8);
    QCOMPARE(le32(446 + 12), 204800u / 8);
    QCOMPARE(le32(462 + 8), 206848u / 8);

    // 400001 is not a multiple of 8, so it cannot be counted in 4096-byte units. The refusal's
    // detail names the sector.
    in.found.append(part("ext4", 400001, 8000));
    QCOMPARE(int(plan_repair(in, plan)), int(refusal_sector_size));
    QVERIFY(plan.detail.contains(QLatin1String("400001")));
}

void test_repair_plan::gpt_addition_data()
{
    QTest::addColumn<uint32_t>("sector_size");
    QTest::addColumn<quint64>("start");
    QTest::addColumn<quint64>("sectors");
    QTest::addColumn<bool>("added");
    // FAT32 ends at 67583, so 67584 comes right after it, and 67584 + 131072 = 198656, the start
    // of NTFS: the new find fills the gap exactly.
    QTest::newRow("in the gap") << 512u << quint64(67584) << quint64(131072) << true;
    QTest::newRow("4096-byte sectors, aligned") << 4096u << quint64(67584) << quint64(131072) << true;
    // 67585 is not a multiple of 8.
    QTest::newRow("4096-byte sectors, not aligned") << 4096u << quint64(67585) << quint64(131072) << false;
    // 60000 lies inside the FAT32 entry, which ends at 67583.
    QTest::newRow("overlapping an entry") << 512u << quint64(60000) << quint64(131072) << false;
    // Sector 2 lies in the GPT's own entry sectors.
    QTest::newRow("before the usable area") << 512u << quint64(2) << quint64(100) << false;
    // 400000 + 10000 runs past the 409600-sector disk.
    QTest::newRow("past the usable area") << 512u << quint64(400000) << quint64(10000) << false;
}

// A deleted partition goes into the first free entry of a GPT: the entries there keep their bytes,
// the new one gets the type of its file system and a GUID of its own.
void test_repair_plan::gpt_addition()
{
    QFETCH(uint32_t, sector_size);
    QFETCH(quint64, start);
    QFETCH(quint64, sectors);
    QFETCH(bool, added);
    gpt_table_s t;
    // The disk is always 409600 sectors of 512 bytes, which is 51200 sectors of 4096 bytes.
    const uint64_t disk = 409600 / (sector_size / 512);
    QCOMPARE(gpt_new_table({part("FAT32", 2048, 65536), part("NTFS", 198656, 65536)}, sector_size, disk, t), 0);
    const QByteArray before = t.entries;
    partition_item_s p = part("ext4", start, sectors);
    QString why;
    QCOMPARE(gpt_add_partition(t, p, sector_size, &why), added ? 0 : -1);
    if (!added) {
        QVERIFY(!why.isEmpty());
        QCOMPARE(t.entries, before);
        QCOMPARE(t.partitions.size(), 2);
        return;
    }
    QCOMPARE(t.partitions.size(), 3);
    // The two existing 128-byte entries keep their bytes exactly.
    QCOMPARE(t.entries.left(2 * 128), before.left(2 * 128));
    const gpt_entry_s &e = t.partitions.last();
    QCOMPARE(e.type, gpt_type_for(QStringLiteral("ext4")));
    // With 4096-byte sectors, 67584 / 8 = 8448.
    QCOMPARE(e.first_lba, start / (sector_size / 512));
    QCOMPARE(e.last_lba, (start + sectors) / (sector_size / 512) - 1);
    QVERIFY(e.unique != t.partitions[0].unique && e.unique != t.partitions[1].unique);
    // The third 128-byte entry holds the unique GUID at bytes 16 to 31, after the 16-byte type
    // GUID.
    QCOMPARE(QByteArray(t.entries.constData() + 2 * 128 + 16, 16),
             QByteArray(reinterpret_cast<const char *>(e.unique.data()), 16));
}

QTEST_GUILESS_MAIN(test_repair_plan)
#include "test_repair_plan.moc"
