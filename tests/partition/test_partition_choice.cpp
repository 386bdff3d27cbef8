// The choice between finds that overlap, on candidate lists shaped like real disks: a file system
// made larger than the partition later cut for it, a superblock copy in a journal, an old
// whole-disk volume under a new table, a disk image stored inside a file system, a find past the
// disk's end; and the overlap marks a selection gets.
#include "partition/partition_choice.h"
#include "tests/partition/partition_fixture.h"

#include <QtTest>

namespace {

// name:start-end/weight[/reach]
choice_candidate_s cand(const QString &text)
{
    const QStringList f = text.split(QLatin1Char('/'));
    const QStringList range = f[0].section(QLatin1Char(':'), 1).split(QLatin1Char('-'));
    choice_candidate_s c;
    c.item.fs_name = f[0].section(QLatin1Char(':'), 0, 0);
    c.item.start_sector = range[0].toULongLong();
    c.item.end_sector = range[1].toULongLong();
    c.weight = f[1].toDouble();
    c.reach = f.size() > 2 ? f[2].toULongLong() : c.item.start_sector;
    return c;
}

} // namespace

class test_partition_choice : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void selection_marks();
};

void test_partition_choice::choice_data()
{
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<quint64>("disk_sectors");
    QTest::addColumn<QString>("expected");

    // Weights as the search gives them: 1, +2 confirmed by libblkid, +1 a further copy seen.
    QTest::newRow("a file system larger than the room before the next find is not cut short")
        << QStringList{"btrfs:2048-999999/4/133120", "ext4:616448-747519/3", "exFAT:747520-878591/4",
                       "NTFS:878592-1009663/4"}
        << quint64(1009664) << "~btrfs:2048-999999 *ext4:616448-747519 *exFAT:747520-878591 *NTFS:878592-1009663";
    QTest::newRow("a copy of a file system's superblock in its journal does not split it")
        << QStringList{"ext4:2048-133119/4/116738", "ext4:34830-165901/3"} << quint64(262144)
        << "*ext4:2048-133119 ~ext4:34830-165901";
    QTest::newRow("a find running past the disk's end is never chosen")
        << QStringList{"NTFS:2048-300000/4", "FAT32:63-1999/1"} << quint64(200000) << "*FAT32:63-1999 NTFS:2048-300000";
    QTest::newRow("a find ending on the disk's last sector is chosen")
        << QStringList{"NTFS:2048-199999/4"} << quint64(200000) << "*NTFS:2048-199999";
    QTest::newRow("an old whole-disk volume seen through its backup loses to the new partitions")
        << QStringList{"NTFS:2048-2097151/1/2097151", "ext4:2048-1050623/3", "NTFS:1050624-2097150/4"}
        << quint64(2097152) << "*ext4:2048-1050623 ~NTFS:2048-2097151 *NTFS:1050624-2097150";
    QTest::newRow("a disk image stored inside a file system does not cut it short")
        << QStringList{"ext4:2048-2099199/3", "NTFS:1050624-1112063/4"} << quint64(4194304)
        << "*ext4:2048-2099199 ~NTFS:1050624-1112063";
    QTest::newRow("copies seen beyond a cut keep the file system whole")
        << QStringList{"ext4:2048-2099199/4/1574912", "FAT32:1050624-2099199/3"} << quint64(2099200)
        << "*ext4:2048-2099199 ~FAT32:1050624-2099199";
    QTest::newRow("of two finds at one start the better attested wins")
        << QStringList{"FAT16:2048-40959/1", "NTFS:2048-204799/4"} << quint64(204800)
        << "~FAT16:2048-40959 *NTFS:2048-204799";
    QTest::newRow("finds that do not overlap are all chosen")
        << QStringList{"FAT12:63-2062/3", "NTFS:4096-8191/4", "ext4:9000-9999/3"} << quint64(10000)
        << "*FAT12:63-2062 *NTFS:4096-8191 *ext4:9000-9999";
    QTest::newRow("sector numbers above 2^32 stay exact")
        << QStringList{"NTFS:2048-4294967305/4/4294967305", "FAT32:4294967313-4295037312/4"} << quint64(4295117312)
        << "*NTFS:2048-4294967305 *FAT32:4294967313-4295037312";
    QTest::newRow("nothing found") << QStringList{} << quint64(10000) << QString();
}

void test_partition_choice::choice()
{
    QFETCH(QStringList, candidates);
    QFETCH(quint64, disk_sectors);
    QFETCH(QString, expected);
    QList<choice_candidate_s> list;
    for (const QString &c : candidates)
        list.append(cand(c));
    std::reverse(list.begin(), list.end()); // the order found does not matter
    const QList<partition_item_s> out = choose_partitions(list, disk_sectors);
    QCOMPARE(describe_choice(out), expected);
    for (const partition_item_s &p : out)
        QVERIFY(!p.chosen || (p.end_sector == p.recorded_end_sector && p.end_sector < disk_sectors));
}

// The user's own set: alternatives that meet it are marked; two chosen that meet are a clash.
void test_partition_choice::selection_marks()
{
    QList<partition_item_s> list;
    for (const auto &[start, end] : {std::pair<uint64_t, uint64_t>{100, 199}, {150, 300}, {301, 400}, {500, 600}}) {
        partition_item_s p;
        p.start_sector = start;
        p.end_sector = end;
        list.append(p);
    }
    const auto choose = [&](std::initializer_list<bool> on) {
        qsizetype i = 0;
        for (bool b : on)
            list[i++].chosen = b;
        return mark_overlaps(list);
    };
    QVERIFY(!choose({true, false, true, true}));
    QCOMPARE(describe_choice(list), QStringLiteral("*:100-199 ~:150-300 *:301-400 *:500-600"));
    QVERIFY(!choose({false, true, true, false}));
    QCOMPARE(describe_choice(list), QStringLiteral("~:100-199 *:150-300 *:301-400 :500-600"));
    QVERIFY(choose({true, true, false, false}));
    QCOMPARE(chosen_partitions(list).size(), 2);
}

QTEST_GUILESS_MAIN(test_partition_choice)
#include "test_partition_choice.moc"
