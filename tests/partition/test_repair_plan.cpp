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

partition_item_s part(const char *fs, uint64_t start, uint64_t sectors)
{
    partition_item_s p;
    p.fs_name = QString::fromLatin1(fs);
    p.partition_type = mbr_type_for(p.fs_name);
    p.start_sector = start;
    p.end_sector = start + sectors - 1;
    return p;
}

QByteArray protective_mbr()
{
    QByteArray s = fake_signed_sector();
    s[446 + 4] = char(0xEE);
    return s;
}

QString written_sectors(const repair_plan_s &plan)
{
    QStringList out;
    for (const repair_write_s &w : plan.writes)
        out << QStringLiteral("%1+%2").arg(w.offset / 512).arg(w.bytes.size() / 512);
    return out.join(QLatin1Char(' '));
}

} // namespace

class test_repair_plan : public QObject {
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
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
    QTest::newRow("a find beyond 2 TiB gets a GPT")
        << empty << quint64(3 * TiB) << QList<partition_item_s>{part("NTFS", 2048, 5 * TiB / 2 / 512)}
        << int(refusal_none) << int(repair_plan_s::gpt_new)
        << QStringLiteral("0+1 1+1 2+32 %1+32 %2+1").arg(3 * TiB / 512 - 33).arg(3 * TiB / 512 - 1);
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
    if (refusal != refusal_none)
        return;
    QCOMPARE(int(plan.kind), kind);
    QCOMPARE(written_sectors(plan), writes);
    const QByteArray first = plan.writes.first().bytes;
    QCOMPARE(uint8_t(first[510]), uint8_t(0x55));
    QCOMPARE(uint8_t(first[511]), uint8_t(0xAA));
    // Partition entries land where the finds are.
    if (kind == repair_plan_s::mbr) {
        QCOMPARE(uint8_t(first[446 + 4]), uint8_t(0x07));
        QCOMPARE(uint8_t(first[446 + 16 + 4]), uint8_t(0x0C));
    } else {
        QCOMPARE(uint8_t(first[446 + 4]), uint8_t(0xEE));
        QCOMPARE(plan.entries.size(), found.size());
    }
}

QTEST_GUILESS_MAIN(test_repair_plan)
#include "test_repair_plan.moc"
