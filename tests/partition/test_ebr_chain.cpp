// The tables of an MBR disk with logical partitions as the repair builds them, read back the way
// a partition-table reader follows them: the MBR's entries, then the chain of extended boot
// records from the extended partition's first sector.
#include "partition/ebr_chain.h"
#include "partition/mbr_table.h"
#include "partition/signatures/fs_signature.h"
#include "tests/partition/partition_fixture.h"

#include <QtTest>
#include <cstring>

namespace {

// "start+sectors" per partition, an optional "@ebr" for the sector of a surviving EBR.
QList<partition_item_s> layout(const QStringList &rows)
{
    // Each row splits at its first '+', so "8200+100@8192" gives start 8200, end 8299 (start +
    // count - 1) and ebr_sector 8192. A row without '@' gets ebr_sector 0, meaning no surviving
    // EBR. Every partition is typed 0x83.
    QList<partition_item_s> out;
    for (const QString &row : rows) {
        partition_item_s p;
        const QString range = row.section(QLatin1Char('@'), 0, 0);
        p.start_sector = range.section(QLatin1Char('+'), 0, 0).toULongLong();
        p.end_sector = p.start_sector + range.section(QLatin1Char('+'), 1).toULongLong() - 1;
        p.ebr_sector = row.contains(QLatin1Char('@')) ? row.section(QLatin1Char('@'), 1).toULongLong() : 0;
        p.partition_type = 0x83;
        out.append(p);
    }
    return out;
}

// Follows what writes put on a disk: "start+sectors/type" per primary entry, then per logical
// partition "ebr>start+sectors"; "broken" where the chain does not hold.
QString read_back(const QList<repair_write_s> &writes)
{
    // Writes are keyed by sector (offset / 512), so a later write to the same sector replaces an
    // earlier one, and read_back sees only the last bytes of each sector.
    QMap<uint64_t, QByteArray> disk;
    for (const repair_write_s &w : writes)
        disk[w.offset / 512] = w.bytes;
    if (!disk.contains(0))
        return QStringLiteral("no sector 0");
    const auto *mbr = reinterpret_cast<const uint8_t *>(disk[0].constData());
    QStringList out;
    uint64_t extended = 0;
    // Empty entries (type byte 0) are skipped. The rest print as start+count/type with the type in
    // hex, so 0x83 shows as "83" and the extended partition as "5". If several extended entries
    // are present, the last one sets the chain's start.
    for (int i = 0; i < mbr_entry_count; ++i) {
        const uint8_t *e = mbr + mbr_entry_offset + i * mbr_entry_size;
        if (e[4] == 0)
            continue;
        out << QStringLiteral("%1+%2/%3").arg(sig_le32(e + 8)).arg(sig_le32(e + 12)).arg(e[4], 0, 16);
        if (e[4] == extended_partition_type)
            extended = sig_le32(e + 8);
    }
    // ebr_parse resolves each EBR's first entry against the EBR's own sector. The second entry is
    // the link, and its start is relative to the extended partition's first sector, not to the
    // EBR. In the six-partition row the extended partition starts at 260096 and the next EBR sits
    // at 393216, so that link holds 133120. A link of type 0 ends the chain. A missing or
    // unparsable EBR ends the text with "broken at" and its sector.
    for (uint64_t ebr = extended; ebr != 0;) {
        table_entry_s entry;
        if (!disk.contains(ebr) || !ebr_parse(reinterpret_cast<const uint8_t *>(disk[ebr].constData()), ebr, entry))
            return out.join(QLatin1Char(' ')) + QStringLiteral(" broken at %1").arg(ebr);
        out << QStringLiteral("%1>%2+%3").arg(ebr).arg(entry.start).arg(entry.sectors);
        const uint8_t *link = reinterpret_cast<const uint8_t *>(disk[ebr].constData()) + mbr_entry_offset + mbr_entry_size;
        ebr = link[4] ? extended + sig_le32(link + 8) : 0;
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

// build turns found partitions into MBR and EBR writes. parse_rejects checks which sectors
// ebr_parse takes for an EBR. additions adds partitions to a table that build_msdos_table made.
class test_ebr_chain : public QObject {
    Q_OBJECT
private slots:
    void build_data();
    void build();
    void parse_rejects_data();
    void parse_rejects();
    void additions_data();
    void additions();
};

void test_ebr_chain::build_data()
{
    QTest::addColumn<QStringList>("partitions");
    QTest::addColumn<QString>("expected");
    // The disk has 819200 sectors of 512 bytes. In the expectations an extended partition runs
    // from its first EBR to this end, e.g. 819200 - 260096 = 559104.
    const quint64 disk = 819200;
    QTest::addColumn<quint64>("disk_sectors");
    QTest::newRow("four partitions stay primaries")
        << QStringList{"2048+2048", "4096+2048", "6144+2048", "8192+2048"}
        << "2048+2048/83 4096+2048/83 6144+2048/83 8192+2048/83" << disk;
    // As sfdisk lays them out: each EBR 1 MiB before its partition, the extended partition to the end.
    QTest::newRow("six partitions: three primaries and a chain of three")
        << QStringList{"2048+61440", "63488+131072", "194560+65536", "262144+131072", "395264+61440", "458752+131072"}
        << "2048+61440/83 63488+131072/83 194560+65536/83 260096+559104/5 260096>262144+131072 "
           "393216>395264+61440 456704>458752+131072"
        << disk;
    // Given EBR sectors are used as they stand, even 8599 right before its partition. The extended
    // partition starts at the first of them, 8192, and ends at the disk end: 819200 - 8192 =
    // 811008.
    QTest::newRow("surviving EBRs keep their places")
        << QStringList{"2048+2048", "4096+2048", "6144+2048", "8200+100@8192", "8400+100@8300", "8600+100@8599"}
        << "2048+2048/83 4096+2048/83 6144+2048/83 8192+811008/5 8192>8200+100 8300>8400+100 8599>8600+100" << disk;
    // Only the third partition names an EBR, so it starts the chain and the two before it stay
    // primaries. 8200 - 2048 = 6152 lies before the previous logical partition's end at 6299, so
    // 8200's EBR takes 6300, the first free sector after it. Likewise 8400's EBR takes 8300.
    QTest::newRow("an EBR shown before the third partition makes it logical")
        << QStringList{"2048+2048", "4096+2048", "6200+100@6150", "8200+100", "8400+100"}
        << "2048+2048/83 4096+2048/83 6150+813050/5 6150>6200+100 6300>8200+100 8300>8400+100" << disk;
    // With only four partitions, the two that name an EBR still become logical: a surviving EBR
    // decides the split, not the count.
    QTest::newRow("four partitions, two of them logical before")
        << QStringList{"2048+2048", "4096+2048", "8192+2048@6144", "12288+2048@10240"}
        << "2048+2048/83 4096+2048/83 6144+813056/5 6144>8192+2048 10240>12288+2048" << disk;
    // 2048 sectors before 35 would be below sector 0, so the EBR takes 33, right after the
    // partition ending at 32. 46's EBR takes 45. The extended partition runs from 33 to the end of
    // a 100000-sector disk: 99967 sectors.
    QTest::newRow("tight partitions: the EBR in the first free sector")
        << QStringList{"1+10", "12+10", "23+10", "35+10", "46+10"}
        << "1+10/83 12+10/83 23+10/83 33+99967/5 33>35+10 45>46+10" << quint64(100000);
    // Five partitions lie back to back from 2048 to 12287. The fifth needs a chain, but no sector
    // between them is free for an EBR.
    QTest::newRow("no free sector for an EBR")
        << QStringList{"2048+2048", "4096+2048", "6144+2048", "8192+2048", "10240+2048"} << "refused" << disk;
    // 4294967300 is past 2^32 = 4294967296, so an entry's 32-bit start field cannot hold it. The
    // disk is made just large enough to contain the partition.
    QTest::newRow("a logical partition beyond 2 TiB")
        << QStringList{"2048+2048", "4096+2048", "6144+2048", "8200+100", "4294967300+100"} << "refused"
        << quint64(4294967300ull + 1000);
}

void test_ebr_chain::build()
{
    QFETCH(QStringList, partitions);
    QFETCH(QString, expected);
    QFETCH(quint64, disk_sectors);
    // Byte 440 starts the disk signature. After a successful build it is read back from writes[0],
    // so the new sector 0 must come first.
    QByteArray sector0(512, '\0');
    sector0[440] = 0x12; // the disk signature stays
    // A sentinel write at offset 7 shows whether the list is touched: on refusal it must come back
    // alone and unchanged.
    QList<repair_write_s> writes{{7, QByteArray("untouched")}};
    QList<partition_item_s> entries;
    const int rc = build_msdos_table(sector0, layout(partitions), disk_sectors, 255, 63, writes, entries);
    if (expected == QLatin1String("refused")) {
        QCOMPARE(rc, -1);
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes[0].offset, uint64_t(7));
        return;
    }
    QCOMPARE(rc, 0);
    QCOMPARE(read_back(writes), expected);
    QCOMPARE(writes[0].bytes[440], char(0x12));
    // One entry per partition, plus one for the extended partition whenever the expected text
    // holds a type-5 entry.
    QCOMPARE(entries.size(), partitions.size() + (expected.contains(QLatin1String("/5")) ? 1 : 0));
}

void test_ebr_chain::parse_rejects_data()
{
    QTest::addColumn<QByteArray>("sector");
    QTest::addColumn<quint64>("at");
    QTest::addColumn<bool>("is_ebr");
    // A minimal EBR: the signature, plus a type 0x83 first entry at 446 whose little-endian start
    // 0x0800 = 2048 and count 0x1000 = 4096 are relative to the EBR's sector. The link entry is
    // empty.
    QByteArray ebr(512, '\0');
    ebr[510] = char(0x55);
    ebr[511] = char(0xAA);
    ebr[446 + 4] = char(0x83);
    ebr[446 + 9] = char(0x08);  // 2048 sectors after the EBR
    ebr[446 + 13] = char(0x10); // 4096 sectors
    QTest::newRow("a plain EBR") << ebr << quint64(100) << true;
    // The same bytes are refused at sector 0, which belongs to the MBR.
    QTest::newRow("sector 0 is the MBR") << ebr << quint64(0) << false;
    QByteArray third = ebr;
    // 478 is the third entry (446 + 2 * 16); any type in it makes the sector no EBR.
    third[478 + 4] = char(0x83);
    QTest::newRow("a third entry") << third << quint64(100) << false;
    QByteArray nested = ebr;
    nested[446 + 4] = char(0x05);
    QTest::newRow("an extended partition in the first entry") << nested << quint64(100) << false;
    QByteArray bad_link = ebr;
    // 462 is the second entry, the link. A data partition type 0x83 there is refused.
    bad_link[462 + 4] = char(0x83);
    QTest::newRow("a second entry that is no link") << bad_link << quint64(100) << false;
    // Boot sectors of FAT and NTFS volumes, as the fixture makes them, must not pass as EBRs.
    QTest::newRow("a FAT boot sector") << fake_fat_boot(16, 20000) << quint64(100) << false;
    QTest::newRow("an NTFS boot sector") << fake_ntfs_boot(20000) << quint64(100) << false;
}

void test_ebr_chain::parse_rejects()
{
    QFETCH(QByteArray, sector);
    QFETCH(quint64, at);
    QFETCH(bool, is_ebr);
    table_entry_s entry;
    QCOMPARE(ebr_parse(reinterpret_cast<const uint8_t *>(sector.constData()), at, entry), is_ebr);
    if (is_ebr) {
        // The start becomes absolute by adding the sector the EBR was read from, here 100 + 2048,
        // and table_sector records that sector.
        QCOMPARE(entry.start, at + 2048);
        QCOMPARE(entry.sectors, uint64_t(4096));
        QCOMPARE(entry.table_sector, at);
    }
}

void test_ebr_chain::additions_data()
{
    QTest::addColumn<QStringList>("table");     // the disk's table as the repair builds it
    QTest::addColumn<QStringList>("additions");
    QTest::addColumn<QString>("expected");      // the table read back after the additions, or "refused"
    // primaries leaves two entries free. chain has three primaries and logical partitions at
    // 262144 and 458752, whose EBRs land at 260096 and 456704.
    const QStringList primaries{"2048+2048", "8192+2048"};
    const QStringList chain{"2048+61440", "63488+131072", "194560+65536", "262144+131072", "458752+131072"};
    // The new primary takes the third entry, so it is listed after 8192 although it starts before
    // it: existing entries are not reordered.
    QTest::newRow("a primary takes the free entry, the others stay")
        << primaries << QStringList{"4096+2048"} << "2048+2048/83 8192+2048/83 4096+2048/83";
    // 395264 falls between the two logical partitions, so its EBR, 2048 sectors before it at
    // 393216, is linked between theirs. The existing EBRs keep their sectors.
    QTest::newRow("a logical partition between two joins the chain in order")
        << chain << QStringList{"395264+61440"}
        << "2048+61440/83 63488+131072/83 194560+65536/83 260096+559104/5 260096>262144+131072 "
           "393216>395264+61440 456704>458752+131072";
    QTest::newRow("a logical partition behind the last")
        << chain << QStringList{"600000+1000"}
        << "2048+61440/83 63488+131072/83 194560+65536/83 260096+559104/5 260096>262144+131072 "
           "456704>458752+131072 597952>600000+1000";
    // The given EBR sector 395000 is used instead of the place 2048 sectors before the partition.
    QTest::newRow("its surviving EBR is used")
        << chain << QStringList{"395264+61440@395000"}
        << "2048+61440/83 63488+131072/83 194560+65536/83 260096+559104/5 260096>262144+131072 "
           "395000>395264+61440 456704>458752+131072";
    // The additions come in descending order but join the chain by start. Each EBR sits 2048
    // sectors before its partition: 20000 - 2048 = 17952.
    QTest::newRow("two logical partitions at once, out of order")
        << QStringList{"2048+2048", "4096+2048", "8192+2048@6144", "12288+2048@10240"}
        << QStringList{"700000+100", "20000+100"}
        << "2048+2048/83 4096+2048/83 6144+813056/5 6144>8192+2048 10240>12288+2048 17952>20000+100 "
           "697952>700000+100";
    // 3000 to 5047 overlaps the primary at 2048 to 4095.
    QTest::newRow("overlapping a primary") << primaries << QStringList{"3000+2048"} << "refused";
    // 400000 to 459999 covers the EBR at 456704 and the start of the partition at 458752.
    QTest::newRow("overlapping a logical partition") << chain << QStringList{"400000+60000"} << "refused";
    // Four primaries and no extended partition leave no place for it.
    QTest::newRow("no free primary entry")
        << QStringList{"2048+2048", "4096+2048", "6144+2048", "8192+2048"} << QStringList{"10240+2048"} << "refused";
    QTest::newRow("no room for its EBR")
        << chain << QStringList{"393216+63488"} << "refused"; // runs from the last logical's end up to the next EBR
}

// Deleted partitions added to an intact table: a free primary entry, or a link of the extended
// partition's chain in the order of their starts; the entries and EBRs already there are kept.
void test_ebr_chain::additions()
{
    QFETCH(QStringList, table);
    QFETCH(QStringList, additions);
    QFETCH(QString, expected);
    QList<repair_write_s> writes;
    QList<partition_item_s> entries;
    // The starting table comes from build_msdos_table. Its writes form the disk that
    // mbr_add_partitions reads.
    QCOMPARE(build_msdos_table(QByteArray(512, '\0'), layout(table), 819200, 255, 63, writes, entries), 0);
    QMap<uint64_t, QByteArray> disk;
    for (const repair_write_s &w : writes)
        disk[w.offset / 512] = w.bytes;
    // Sectors never written read as zeros and the read never fails, so the addition sees exactly
    // the built table.
    const auto read = [&disk](uint64_t sector, uint8_t *out) {
        const QByteArray bytes = disk.value(sector, QByteArray(512, '\0'));
        std::memcpy(out, bytes.constData(), 512);
        return true;
    };
    // On refusal nothing may be queued for writing, and why must give a reason.
    QList<repair_write_s> added;
    QString why;
    const int rc = mbr_add_partitions(disk[0], 512, read, layout(additions), 255, 63, added, &why);
    if (expected == QLatin1String("refused")) {
        QCOMPARE(rc, -1);
        QVERIFY(!why.isEmpty());
        QVERIFY(added.isEmpty());
        return;
    }
    QCOMPARE(rc, 0);
    // The added writes are laid over the disk. Every sector then goes to read_back in ascending
    // order, since QMap iterates by key.
    for (const repair_write_s &w : added)
        disk[w.offset / 512] = w.bytes;
    QList<repair_write_s> all;
    for (auto it = disk.begin(); it != disk.end(); ++it)
        all.append({it.key() * 512, it.value()});
    QCOMPARE(read_back(all), expected);
}

QTEST_GUILESS_MAIN(test_ebr_chain)
#include "test_ebr_chain.moc"
