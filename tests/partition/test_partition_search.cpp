// The search walk over hand-made boot sectors on sparse in-memory drives (whose parameter blocks
// hold together as real ones do), and the worker thread's start, stop and failure paths.
#include "partition/fs_fit.h"
#include "partition/partition_repair.h"
#include "tests/partition/partition_fixture.h"
#include "tests/support/test_tools.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct placed_s {
    uint64_t sector;
    QByteArray bytes;
};

// Builds one row per find as "fs/type:start-end", with "~" before it when the find is not chosen
// and " backup" after it when it came from a backup. Rows keep the list's order and are joined by
// single spaces, and an empty list gives an empty string. Each test compares the whole string, so
// order, alternatives and flags all count. Example: a chosen NTFS find of type 7 from sector 0 to
// 50 reads "NTFS/7:0-50".
QString describe(const QList<partition_item_s> &found)
{
    QStringList rows;
    for (const partition_item_s &p : found)
        rows << QStringLiteral("%1%2/%3:%4-%5%6")
                    .arg(p.chosen ? QString() : QStringLiteral("~"))
                    .arg(p.fs_name)
                    .arg(p.partition_type)
                    .arg(p.start_sector)
                    .arg(p.end_sector)
                    .arg(p.from_backup ? QStringLiteral(" backup") : QString());
    return rows.join(QLatin1Char(' '));
}

// Bytes, not sectors: with 512-byte sectors one MiB is 2048 sectors, so MiB / 512 turns a size in
// MiB into a sector count.
constexpr uint64_t MiB = 1024 * 1024;

// The search over a drive of 64 MiB more than the volume image of mib MiB, placed at sector 2048.
QString search_volume_at_2048(const QString &volume, int mib)
{
    const QByteArray bytes = test_read_file(volume);
    sector_map_source_c source(64 * MiB + uint64_t(mib) * MiB);
    // Only sectors that hold a non-zero byte are copied, so the in-memory drive stays sparse. Each
    // one moves by 2048: the sector at byte 1024 of the image lands on sector 2050.
    const QByteArray zero(512, '\0');
    for (qsizetype at = 0; at < bytes.size(); at += 512)
        if (bytes.mid(at, 512) != zero)
            source.put(2048 + uint64_t(at / 512), bytes.mid(at, 512));
    partition_repair_c worker;
    // A non-zero result becomes a text of its own, so a failed search shows up in the test's
    // string comparison.
    if (worker.search_source(source, source.size()) != 0)
        return QStringLiteral("search failed");
    return describe(worker.snapshot());
}

} // namespace

// Each slot ending in _data fills a table of rows, and the slot of the same name without _data
// runs once for each row, fetching its columns with QFETCH.
class test_partition_search : public QObject {
    Q_OBJECT
private slots:
    void walk_data();
    void walk();
    void fat_as_mkfs_writes_it_data();
    void fat_as_mkfs_writes_it();
    void ext_as_mke2fs_writes_it_data();
    void ext_as_mke2fs_writes_it();
    void read_errors_data();
    void read_errors();
    void stop_keeps_records();
    void thread_stop_and_restart();
    void drive_that_cannot_be_opened();
    void file_system_fits_its_partition_data();
    void file_system_fits_its_partition();
};

void test_partition_search::walk_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QList<placed_s>>("layout");
    QTest::addColumn<QString>("expected");

    // Placed 32 sectors past a volume's start in the rows whose primary boot sector is missing or
    // would end past the drive's end.
    const QByteArray mft = fake_mft_record();
    // For NTFS the end is the start plus the sector count in the boot sector (0 + 50 = 50). For
    // FAT it is the start plus the count minus one.
    QTest::newRow("drive shorter than one read")
        << quint64(100 * 512) << QList<placed_s>{{0, fake_ntfs_boot(50)}} << QStringLiteral("NTFS/7:0-50");
    // FAT16 of 20000 sectors at 2047 ends at 2047 + 20000 - 1 = 22046. NTFS of 2047 sectors at
    // 30000 ends at 30000 + 2047 = 32047.
    QTest::newRow("boot sectors on both sides of a read boundary")
        << quint64(32 * MiB) << QList<placed_s>{{2047, fake_fat_boot(16, 20000)}, {30000, fake_ntfs_boot(2047)}}
        << QStringLiteral("FAT16/14:2047-22046 NTFS/7:30000-32047");
    // The copy at sector 2047 is the last sector of the volume that starts at 0 (0 + 2047), so it
    // is read as that volume's backup and not as a second volume.
    QTest::newRow("NTFS backup boot sector at the end is skipped")
        << quint64(8 * MiB) << QList<placed_s>{{0, fake_ntfs_boot(2047)}, {2047, fake_ntfs_boot(2047)}}
        << QStringLiteral("NTFS/7:0-2047");
    // Sector 100 holds nothing. The backup at 100 + 2047 records 2047 sectors, which places the
    // volume's start back at 100, and the find is marked as coming from the backup.
    QTest::newRow("NTFS with a wiped boot sector is found through its backup")
        << quint64(8 * MiB) << QList<placed_s>{{100 + 32, mft}, {100 + 2047, fake_ntfs_boot(2047)}}
        << QStringLiteral("NTFS/7:100-2147 backup");
    // Types 1, 14 and 12 are the MBR type bytes for FAT12, FAT16 with LBA and FAT32 with LBA.
    // Ends: 63 + 2000 - 1 = 2062, 4000 + 20000 - 1 = 23999 and 30000 + 70000 - 1 = 99999.
    QTest::newRow("FAT type from the cluster count, type byte to match")
        << quint64(64 * MiB)
        << QList<placed_s>{{63, fake_fat_boot(12, 2000)}, {4000, fake_fat_boot(16, 20000)}, {30000, fake_fat_boot(32, 70000)}}
        << QStringLiteral("FAT12/1:63-2062 FAT16/14:4000-23999 FAT32/12:30000-99999");
    // Only the copy at sector 6 of the volume is present. Its start is worked back as 2054 - 6 =
    // 2048, and it ends at 2048 + 70000 - 1 = 72047.
    QTest::newRow("FAT32 with a wiped boot sector is found through sector 6")
        << quint64(64 * MiB) << QList<placed_s>{{2048 + 6, fake_fat_boot(32, 70000)}, {2048 + 32, fake_fat_start(32)}}
        << QStringLiteral("FAT32/12:2048-72047 backup");
    // 20000 sectors give far fewer than 65525 clusters, yet a FAT32 layout still decides the type.
    QTest::newRow("a FAT32 layout with few clusters is FAT32, as the kernel reads it")
        << quint64(16 * MiB) << QList<placed_s>{{10, fake_fat_boot(32, 20000)}, {10 + 32, fake_fat_start(32)}}
        << QStringLiteral("FAT32/12:10-20009");
    // The type text says FAT16, but 2000 sectors give a FAT12 cluster count, and the count wins.
    QTest::newRow("FAT16 type text on a volume of FAT12's cluster count is FAT12")
        << quint64(8 * MiB) << QList<placed_s>{{63, fake_fat_boot(16, 2000)}} << QStringLiteral("FAT12/1:63-2062");
    // Every find stays in the list; one inside another is an alternative to it.
    QTest::newRow("a look-alike inside a find is an alternative")
        << quint64(8 * MiB)
        << QList<placed_s>{{10, fake_fat_boot(12, 2000)}, {15, fake_ntfs_boot(9)}, {2010, fake_ntfs_boot(99)}}
        << QStringLiteral("FAT12/1:10-2009 ~NTFS/7:15-24 NTFS/7:2010-2109");
    // A FAT of 0 sectors and an NTFS whose count is UINT64_MAX are both rejected. The walk goes on
    // and still finds the volume at sector 20, which ends at 20 + 99 = 119.
    QTest::newRow("finds of size 0 never enter the list and the walk goes on")
        << quint64(8 * MiB)
        << QList<placed_s>{{10, fake_fat_boot(16, 0)}, {11, fake_ntfs_boot(UINT64_MAX)}, {20, fake_ntfs_boot(99)}}
        << QStringLiteral("NTFS/7:20-119");
    // Listed where they are, but never chosen: a partition cannot end past the drive's end.
    QTest::newRow("partition past the drive's end is recorded, then the walk ends")
        << quint64(MiB) << QList<placed_s>{{10, fake_ntfs_boot(999999)}} << QStringLiteral("~NTFS/7:10-1000009");
    // The drive has 120000 sectors and the volume ends at 100000 + 50000 = 150000. The record
    // stays at its primary start, unchosen, even with the MFT record present 32 sectors in.
    QTest::newRow("a primary on an image cut short stays where it is")
        << quint64(120000 * 512) << QList<placed_s>{{100000, fake_ntfs_boot(50000)}, {100000 + 32, mft}}
        << QStringLiteral("~NTFS/7:100000-150000");
    // Sector 16383 is the last of an 8 MiB drive (16384 sectors). Its record of 14335 sectors puts
    // the start at 16383 - 14335 = 2048.
    QTest::newRow("an old volume's backup at the drive's last sector, its start overwritten")
        << quint64(8 * MiB) << QList<placed_s>{{16383, fake_ntfs_boot(16383 - 2048)}}
        << QStringLiteral("NTFS/7:2048-16383 backup");
    // A drive of size 0 yields an empty list, even though sector 0 holds a boot sector.
    QTest::newRow("drive record of size 0 records nothing")
        << quint64(0) << QList<placed_s>{{0, fake_ntfs_boot(9)}} << QString();
    // A partition beyond 4 GiB.
    const uint64_t past_4g = (4 * 1024 * MiB) / 512 + 1234;
    QTest::newRow("offsets beyond 4 GiB stay exact")
        << quint64(4 * 1024 * MiB + 64 * MiB) << QList<placed_s>{{past_4g, fake_ntfs_boot(4095)}}
        << QStringLiteral("NTFS/7:%1-%2").arg(past_4g).arg(past_4g + 4095);
}

void test_partition_search::walk()
{
    QFETCH(quint64, size);
    QFETCH(QList<placed_s>, layout);
    QFETCH(QString, expected);

    sector_map_source_c source(size);
    for (const placed_s &p : layout)
        source.put(p.sector, p.bytes);
    partition_repair_c worker;
    QSignalSpy found(&worker, &partition_repair_c::partition_found);
    // The size passed here is the drive's size, so the rows that place a volume past it test the
    // walk's end.
    QCOMPARE(worker.search_source(source, size), 0);
    QCOMPARE(describe(worker.snapshot()), expected);
    // partition_found is emitted once for each record in the list, alternatives and unchosen
    // records included.
    QCOMPARE(found.count(), worker.partition_count());
    // A finished walk leaves progress at exactly 1.0 and the result at search_complete.
    QCOMPARE(worker.progress(), 1.0);
    QCOMPARE(worker.search_result(), int(search_complete));
}

void test_partition_search::fat_as_mkfs_writes_it_data()
{
    // A cluster_sectors of 0 means no -s option, so mkfs.fat picks its own cluster size.
    QTest::addColumn<QString>("bits");
    QTest::addColumn<int>("mib");
    QTest::addColumn<int>("sector_size");
    QTest::addColumn<int>("cluster_sectors");
    QTest::addColumn<QString>("expected");
    // Below 32 MiB mkfs.fat keeps the sector count in the 16-bit field, FAT32 included; its
    // FAT32 volumes also lie far below 65525 clusters.
    QTest::newRow("FAT32 under 32 MiB") << "32" << 30 << 512 << 0 << "FAT32";
    QTest::newRow("FAT32 of 4096-byte sectors") << "32" << 64 << 4096 << 0 << "FAT32";
    QTest::newRow("FAT16 of 512-byte sectors") << "16" << 20 << 512 << 4 << "FAT16";
    QTest::newRow("FAT16 of 2048-byte sectors") << "16" << 16 << 2048 << 1 << "FAT16";
    QTest::newRow("FAT16 of 4096-byte sectors") << "16" << 64 << 4096 << 1 << "FAT16";
    QTest::newRow("FAT12 of 1024-byte sectors") << "12" << 1 << 1024 << 0 << "FAT12";
    QTest::newRow("FAT12 of 4096-byte sectors") << "12" << 8 << 4096 << 0 << "FAT12";
}

// Volumes as mkfs.fat makes them, at sector 2048 of a drive: found with their type and exact size.
void test_partition_search::fat_as_mkfs_writes_it()
{
    QFETCH(QString, bits);
    QFETCH(int, mib);
    QFETCH(int, sector_size);
    QFETCH(int, cluster_sectors);
    QFETCH(QString, expected);
    if (!test_have_tool(QStringLiteral("mkfs.fat")))
        QSKIP("mkfs.fat is not installed");
    QTemporaryDir dir;
    const QString volume = dir.filePath(QStringLiteral("fat.img"));
    // The image is exactly mib MiB, so the volume fills it. After the shift to sector 2048 it ends
    // at 2048 + mib * 2048 - 1.
    QVERIFY(test_make_sparse_file(volume, mib * qint64(MiB)));
    QByteArray out;
    QStringList args{QStringLiteral("-F"), bits, QStringLiteral("-S"), QString::number(sector_size), volume};
    if (cluster_sectors)
        args = QStringList{QStringLiteral("-s"), QString::number(cluster_sectors)} + args;
    QVERIFY2(test_run_tool(QStringLiteral("mkfs.fat"), args, &out) == 0, out.constData());
    // Maps the expected name to its MBR type byte in the same way as the walk rows: 12 for FAT32,
    // 14 for FAT16 and 1 for FAT12.
    const int type = expected == QLatin1String("FAT32") ? 12 : expected == QLatin1String("FAT16") ? 14 : 1;
    // Example: 30 MiB ends at 2048 + 30 * 2048 - 1 = 63487.
    QCOMPARE(search_volume_at_2048(volume, mib),
             QStringLiteral("%1/%2:2048-%3").arg(expected).arg(type).arg(2048 + mib * (MiB / 512) - 1));
}

void test_partition_search::ext_as_mke2fs_writes_it_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("4 KiB blocks") << QStringList{QStringLiteral("-b"), QStringLiteral("4096")};
    QTest::newRow("1 KiB blocks") << QStringList{QStringLiteral("-b"), QStringLiteral("1024")};
    // A bitmap bit per cluster: groups of more blocks than a bitmap block has bits, and with
    // 1 KiB blocks a first group that starts at block 0.
    QTest::newRow("bigalloc, 4 KiB blocks")
        << QStringList{QStringLiteral("-b"), QStringLiteral("4096"), QStringLiteral("-O"), QStringLiteral("bigalloc"), QStringLiteral("-C"), QStringLiteral("65536")};
    QTest::newRow("bigalloc, 1 KiB blocks")
        << QStringList{QStringLiteral("-b"), QStringLiteral("1024"), QStringLiteral("-O"), QStringLiteral("bigalloc"), QStringLiteral("-C"), QStringLiteral("4096")};
}

// ext4 volumes as mke2fs makes them, at sector 2048 of a drive: found first, with their exact size.
void test_partition_search::ext_as_mke2fs_writes_it()
{
    QFETCH(QStringList, options);
    if (!test_have_tool(QStringLiteral("mke2fs")))
        QSKIP("mke2fs is not installed");
    constexpr int mib = 24;
    QTemporaryDir dir;
    const QString volume = dir.filePath(QStringLiteral("ext.img"));
    QVERIFY(test_make_sparse_file(volume, mib * qint64(MiB)));
    QByteArray out;
    QVERIFY2(test_run_tool(QStringLiteral("mke2fs"), QStringList{QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), QStringLiteral("ext4")} + options + QStringList{volume}, &out) == 0,
             out.constData());
    const QString found = search_volume_at_2048(volume, mib);
    // 131 is the MBR type byte 0x83, used for Linux file systems. 24 MiB ends at 2048 + 49152 - 1
    // = 51199.
    const QString expected = QStringLiteral("ext4/131:2048-%1").arg(2048 + mib * (MiB / 512) - 1);
    // Only the first find must match exactly. Other records may follow it after a space.
    QVERIFY2(found == expected || found.startsWith(expected + QLatin1Char(' ')), qPrintable(found));
}

void test_partition_search::read_errors_data()
{
    // Reads from fail_from up to fail_until fail. The boot sector at sector 10 (byte 5120) lies
    // before 4 MiB. The one at sector 20000 (byte 10240000) lies past 5 MiB, so it is found only
    // when the failing stretch ends.
    QTest::addColumn<quint64>("fail_from");
    QTest::addColumn<quint64>("fail_until");
    QTest::addColumn<QString>("expected");
    QTest::newRow("everything from 4 MiB on fails") << quint64(4 * MiB) << quint64(UINT64_MAX) << QStringLiteral("NTFS/7:10-109");
    QTest::newRow("an unreadable stretch is passed over")
        << quint64(4 * MiB) << quint64(5 * MiB) << QStringLiteral("NTFS/7:10-109 NTFS/7:20000-20099");
}

void test_partition_search::read_errors()
{
    QFETCH(quint64, fail_from);
    QFETCH(quint64, fail_until);
    QFETCH(QString, expected);
    sector_map_source_c source(16 * MiB);
    source.put(10, fake_ntfs_boot(99));
    source.put(20000, fake_ntfs_boot(99));
    source.fail_between(fail_from, fail_until);
    partition_repair_c worker;
    QCOMPARE(worker.search_source(source, source.size()), 0);
    QCOMPARE(describe(worker.snapshot()), expected);
    // Failed stretches still count as walked, so progress reaches 1.0.
    QCOMPARE(worker.progress(), 1.0);
}

void test_partition_search::stop_keeps_records()
{
    sector_map_source_c source(64 * MiB);
    source.put(10, fake_ntfs_boot(99));
    source.put(100000, fake_ntfs_boot(99));
    partition_repair_c worker;
    uint64_t furthest_after_stop = 0;
    bool stopped = false;
    // Runs inside search_source on this thread for every read. The first read between 8 and 32 MiB
    // asks for the stop, and every read after that is recorded.
    source.on_read = [&](uint64_t pos) {
        if (stopped)
            furthest_after_stop = std::max(furthest_after_stop, pos);
        // The walk's reads; the GPT's backup header at the end is read before it starts.
        if (pos >= 8 * MiB && pos < 32 * MiB && !stopped) {
            worker.request_stop();
            stopped = true;
        }
    };
    QCOMPARE(worker.search_source(source, source.size()), 0);
    QVERIFY(stopped);
    // This would fail for any read after the stop, except a read at position 0.
    QCOMPARE(furthest_after_stop, uint64_t(0)); // nothing is read once the stop has come
    QCOMPARE(worker.search_result(), int(search_stopped));
    // The find at sector 100000 (byte 51200000) lies past 32 MiB, so only the one at sector 10 was
    // reached.
    QCOMPARE(describe(worker.snapshot()), QStringLiteral("NTFS/7:10-109"));
    QVERIFY(worker.progress() > 0.0 && worker.progress() < 1.0);
}

// The worker thread on an image file: a stop from the first find ends the search with that record,
// and a new start empties the list and searches from sector 0 again.
void test_partition_search::thread_stop_and_restart()
{
    QTemporaryDir dir;
    QString error;
    // Two FAT16 partitions of 20480 sectors each, ending at 2048 + 20480 - 1 = 22527 and 40960 +
    // 20480 - 1 = 61439.
    const QString image = build_disk_image(dir.path(), QStringLiteral("drive.img"), 64 * MiB,
                                           {{QStringLiteral("fat16"), 2048, 20480}, {QStringLiteral("fat16"), 40960, 20480}},
                                           &error);
    QVERIFY2(!image.isEmpty(), qPrintable(error));

    drive_item_s drive;
    drive.device_path = image;
    drive.size_bytes = 64 * MiB;
    partition_repair_c worker;
    QSignalSpy finished(&worker, &QThread::finished);
    bool stop_on_find = true;
    // A direct connection runs the lambda on the worker's thread at the moment of the find. The
    // stop is therefore asked for before the walk moves on.
    connect(&worker, &partition_repair_c::partition_found, &worker, [&] {
        if (stop_on_find)
            worker.request_stop();
    }, Qt::DirectConnection);

    QCOMPARE(worker.start_search(drive), 0);
    QVERIFY(worker.wait(30000));
    QCOMPARE(worker.search_result(), int(search_stopped));
    QCOMPARE(describe(worker.snapshot()), QStringLiteral("FAT16/14:2048-22527"));
    QVERIFY(worker.progress() < 1.0);

    stop_on_find = false;
    // A second start on the same object: the list holds two records, not three, so the first
    // search's record was cleared.
    QCOMPARE(worker.start_search(drive), 0);
    QVERIFY(worker.wait(30000));
    QCOMPARE(worker.search_result(), int(search_complete));
    QCOMPARE(describe(worker.snapshot()), QStringLiteral("FAT16/14:2048-22527 FAT16/14:40960-61439"));
    QCOMPARE(worker.progress(), 1.0);
    // finished fires once for each start_search.
    QCOMPARE(finished.count(), 2);
}

void test_partition_search::drive_that_cannot_be_opened()
{
    drive_item_s drive;
    drive.device_path = QStringLiteral("/nonexistent/drive.img");
    drive.size_bytes = 64 * MiB;
    partition_repair_c worker;
    QSignalSpy finished(&worker, &QThread::finished);
    // The open happens on the thread, so start_search still returns 0. The failure shows only in
    // search_result once the thread ends.
    QCOMPARE(worker.start_search(drive), 0);
    QVERIFY(worker.wait(30000));
    QCOMPARE(worker.search_result(), int(search_open_failed));
    QCOMPARE(worker.partition_count(), 0);
    QCOMPARE(worker.progress(), 0.0);
    QCOMPARE(finished.count(), 1);
    // With nothing found, repair_partition_table returns -1.
    QCOMPARE(worker.repair_partition_table(), -1);
    // Refused at once, before any thread starts.
    QCOMPARE(worker.start_search(drive_item_s{}), -1); // no device path
}

void test_partition_search::file_system_fits_its_partition_data()
{
    QTest::addColumn<qint64>("start");    // relative to where the volume begins
    QTest::addColumn<qint64>("sectors");  // relative to the volume's own size
    QTest::addColumn<bool>("from_backup");
    QTest::addColumn<QString>("problem"); // empty: it fits
    QTest::newRow("exactly the volume") << qint64(0) << qint64(0) << false << QString();
    QTest::newRow("a partition larger than the volume") << qint64(0) << qint64(2048) << false << QString();
    QTest::newRow("one sector short") << qint64(0) << qint64(-1) << false << "records 61440 sectors";
    QTest::newRow("beginning a sector late") << qint64(1) << qint64(0) << false << "no file system begins";
    QTest::newRow("through its backup, cut short") << qint64(0) << qint64(-8) << true << "records an end";
}

// The check every partition of a planned table passes before anything is written, and every
// partition of the written table after: its file system begins at its first sector and the size
// the file system records fits inside it.
void test_partition_search::file_system_fits_its_partition()
{
    QFETCH(qint64, start);
    QFETCH(qint64, sectors);
    QFETCH(bool, from_backup);
    QFETCH(QString, problem);
    VORN_REQUIRE_TOOL("sfdisk");
    VORN_REQUIRE_TOOL("mkfs.fat");
    QTemporaryDir dir;
    QString error;
    const QString image = build_disk_image(dir.path(), QStringLiteral("fit.img"), 64 * 1024 * 1024,
                                           {{QStringLiteral("fat32"), 2048, 61440}}, &error);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    // Reads the built image directly; a null result means it could not be opened.
    const auto source = file_source_c::open(image);
    QVERIFY(source);
    partition_item_s p;
    p.fs_name = QStringLiteral("FAT32");
    p.start_sector = uint64_t(2048 + start);
    // end_sector is inclusive. With sectors 0 it is 2048 + 61440 - 1 = 63487, the volume's last
    // sector.
    p.end_sector = uint64_t(2048 + 61440 + sectors - 1);
    p.from_backup = from_backup;
    // The size the file system records. It stays at 63487 in every row, so only the partition
    // moves around it.
    p.recorded_end_sector = 2048 + 61440 - 1;
    QString why;
    QCOMPARE(fs_fits_partition(*source, p, &why), problem.isEmpty() ? 0 : -1);
    // An empty problem is contained in any text, so in the rows that fit, only the return value is
    // checked.
    QVERIFY2(why.contains(problem), qPrintable(why));
}

QTEST_GUILESS_MAIN(test_partition_search)
#include "test_partition_search.moc"
