// Disks made by the real tools (sfdisk, sgdisk, parted and each file system's mkfs) and damaged as
// users damage them: a wiped MBR, a partition deleted from an intact table, a disk of 4096-byte
// sectors, labels of other systems. Each gives exactly the partitions the disk had; where a repair
// is due it writes them back as the tools made them and every file system checks clean; where none
// is due (an intact table, a bare file system, a foreign label) not a byte changes.
#include "cli/cli_partition.h"
#include "cli/commands.h"
#include "partition/partition_repair.h"
#include "platform/paths.h"
#include "tests/partition/partition_fixture.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 MiB = 1024 * 1024;

bool run_ok(const QString &tool, const QStringList &args, QByteArray *out = nullptr)
{
    QByteArray local;
    const int rc = test_run_tool(tool, args, out ? out : &local);
    if (rc != 0)
        qWarning("%s %s: %s", qPrintable(tool), qPrintable(args.join(QLatin1Char(' '))),
                 (out ? *out : local).constData());
    return rc == 0;
}

bool write_at(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(offset) && f.write(bytes) == bytes.size();
}

// Mounts the ext4 at sectors [start, start + sectors) of image through a loop device and writes
// files, so that its journal holds copies of its superblock as a used file system's does. False
// when the loop device or the mount is not available here.
bool use_ext4(const QString &image, uint64_t start, uint64_t sectors)
{
    QByteArray out;
    if (test_run_tool(QStringLiteral("losetup"),
                      {QStringLiteral("-f"), QStringLiteral("--show"), QStringLiteral("-o"), QString::number(start * 512),
                       QStringLiteral("--sizelimit"), QString::number(sectors * 512), image},
                      &out) != 0)
        return false;
    const QString device = QString::fromLocal8Bit(out).trimmed();
    QTemporaryDir mount_point;
    bool ok = test_run_tool(QStringLiteral("mount"), {device, mount_point.path()}, &out) == 0;
    if (ok) {
        for (int i = 0; i < 24; ++i) {
            QFile f(mount_point.filePath(QStringLiteral("file%1.bin").arg(i)));
            ok = ok && f.open(QIODevice::WriteOnly) && f.write(QByteArray(300000, char('a' + i))) == 300000;
        }
        test_run_tool(QStringLiteral("sync"), {});
        ok = test_run_tool(QStringLiteral("umount"), {mount_point.path()}, &out) == 0 && ok;
    }
    test_run_tool(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    return ok;
}

// The partitions of the table sfdisk reads, "start+size:type" each.
QStringList table_of(const QString &image)
{
    QByteArray out;
    test_run_tool(QStringLiteral("sfdisk"), {QStringLiteral("-d"), image}, &out);
    static const QRegularExpression entry(QStringLiteral("start=\\s*(\\d+), size=\\s*(\\d+), type=([0-9A-Fa-f-]+)"));
    QStringList rows;
    for (auto it = entry.globalMatch(QString::fromLatin1(out)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        rows << QStringLiteral("%1+%2:%3").arg(m.captured(1), m.captured(2), m.captured(3).toLower());
    }
    return rows;
}

// The search's list: "=" an entry of the intact table, "+" a deleted partition it can take back,
// "*" a partition the repair writes, "~" an alternative, nothing for any other find.
QString listing(const QList<partition_item_s> &list)
{
    QStringList rows;
    for (const partition_item_s &p : list)
        rows << QStringLiteral("%1%2:%3-%4")
                    .arg(p.in_table   ? QStringLiteral("=")
                         : p.addition ? QStringLiteral("+")
                         : p.chosen   ? QStringLiteral("*")
                         : p.overlapping ? QStringLiteral("~")
                                         : QString())
                    .arg(p.fs_name)
                    .arg(p.start_sector)
                    .arg(p.end_sector);
    return rows.join(QLatin1Char(' '));
}

QList<partition_item_s> search(partition_repair_c &worker, const QString &image)
{
    drive_item_s drive;
    if (cli_drive_record(image, &drive) != 0 || worker.start_search(drive) != 0 || !worker.wait(600000))
        return {};
    return worker.snapshot();
}

// Formats a file of sectors 512-byte sectors with command (the file's path appended) and copies it
// to sector start of image.
bool format_into(const QString &image, uint64_t start, uint64_t sectors, QStringList command)
{
    const QString part = image + QStringLiteral(".part");
    QFile::remove(part);
    if (!test_make_sparse_file(part, qint64(sectors) * 512))
        return false;
    const QString tool = command.takeFirst();
    command << part;
    const bool ok = run_ok(tool, command) &&
                    run_ok(QStringLiteral("dd"), {QStringLiteral("if=") + part, QStringLiteral("of=") + image,
                                                  QStringLiteral("bs=1M"), QStringLiteral("seek=%1").arg(start * 512),
                                                  QStringLiteral("oflag=seek_bytes"), QStringLiteral("conv=notrunc,sparse"),
                                                  QStringLiteral("status=none")});
    QFile::remove(part);
    return ok;
}

// The primary entries of the MBR in sector 0 as stored, "start+count:type" (hex) each, in whatever
// unit the table was written.
QStringList mbr_entries(const QString &image)
{
    const QByteArray s = test_read_file(image).left(512);
    QStringList rows;
    for (int i = 0; i < 4 && s.size() == 512; ++i) {
        const auto *e = reinterpret_cast<const uint8_t *>(s.constData()) + 446 + 16 * i;
        const auto le32 = [](const uint8_t *p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; };
        if (e[4])
            rows << QStringLiteral("%1+%2:%3").arg(le32(e + 8)).arg(le32(e + 12)).arg(e[4], 0, 16);
    }
    return rows;
}

} // namespace

class test_partition_disks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wiped_tables_data();
    void wiped_tables();
    void nothing_to_repair_data();
    void nothing_to_repair();
    void deleted_partitions_data();
    void deleted_partitions();
    void damaged_boot_sectors_data();
    void damaged_boot_sectors();
    void sector_size_of_an_image();
    void found_partition_files_without_a_table();
    void sparse_terabyte();

private:
    QTemporaryDir config_;
};

void test_partition_disks::initTestCase()
{
    for (const char *tool : {"sfdisk", "sgdisk", "parted", "losetup", "mkfs.fat", "fsck.fat", "mkntfs", "ntfsinfo",
                             "mkfs.exfat", "fsck.exfat", "mkfs.ext4", "e2fsck"})
        if (!test_have_tool(QString::fromLatin1(tool)))
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
    // Backups of the repairs go here, not into the user's folder.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void test_partition_disks::wiped_tables_data()
{
    QTest::addColumn<QList<image_part_s>>("parts");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("used_ext4"); // the ext4 was mounted and written to: its journal holds copies

    const image_part_s ext4_64{QStringLiteral("ext4"), 2048, 131072};
    QTest::newRow("ext4 64 MiB, used") << QList<image_part_s>{ext4_64} << 128 * MiB << "dos" << true;
    QTest::newRow("ext4 2 GiB with 4 KiB blocks, used")
        << QList<image_part_s>{{QStringLiteral("ext4"), 2048, 4194304}} << 2049 * MiB << "dos" << true;
    QTest::newRow("FAT32, ext4, NTFS")
        << QList<image_part_s>{{QStringLiteral("fat32"), 2048, 65536},
                               {QStringLiteral("ext4"), 67584, 131072},
                               {QStringLiteral("ntfs"), 198656, 65536}}
        << 160 * MiB << "dos" << true;
    QTest::newRow("exFAT and FAT16") << QList<image_part_s>{{QStringLiteral("exfat"), 2048, 131072},
                                                            {QStringLiteral("fat16"), 133120, 61440}}
                                     << 100 * MiB << "dos" << false;
    QTest::newRow("GPT wiped at both ends: ext4 and NTFS")
        << QList<image_part_s>{{QStringLiteral("ext4"), 2048, 131072}, {QStringLiteral("ntfs"), 133120, 65536}}
        << 128 * MiB << "gpt" << true;
}

// The table is wiped; the search gives exactly the partitions the disk had, the repair writes
// them with their sizes, and each file system checks clean through the new table.
void test_partition_disks::wiped_tables()
{
    QFETCH(QList<image_part_s>, parts);
    QFETCH(qint64, size);
    QFETCH(QString, table);
    QFETCH(bool, used_ext4);
    QTemporaryDir dir;
    QString error;
    const QString image = build_disk_image(dir.path(), QStringLiteral("disk.img"), size, parts, &error, table, false);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    if (used_ext4)
        for (const image_part_s &p : parts)
            if (p.fs == QLatin1String("ext4") && !use_ext4(image, p.start, p.sectors))
                QSKIP("cannot mount a loop device here");
    const QStringList before = table_of(image);
    QCOMPARE(before.size(), parts.size());
    // Sector 0 and, for a GPT, both headers go.
    QVERIFY(write_at(image, 0, QByteArray(1024, '\0')));
    if (table == QLatin1String("gpt"))
        QVERIFY(write_at(image, size - 512, QByteArray(512, '\0')));

    partition_repair_c worker;
    QStringList expected;
    for (const image_part_s &p : parts)
        expected << QStringLiteral("*%1:%2-%3")
                        .arg(p.fs == QLatin1String("ntfs")    ? QStringLiteral("NTFS")
                             : p.fs == QLatin1String("exfat") ? QStringLiteral("exFAT")
                             : p.fs.startsWith(QLatin1String("fat")) ? p.fs.toUpper()
                                                                     : p.fs)
                        .arg(p.start)
                        .arg(p.start + p.sectors - 1);
    QCOMPARE(listing(search(worker, image)), expected.join(QLatin1Char(' ')));
    QCOMPARE(worker.repair_partition_table(), 0);
    QCOMPARE(worker.last_refusal(), refusal_none);
    QStringList after = table_of(image);
    QCOMPARE(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i) // types as the repair chooses them; places exact
        QCOMPARE(after[i].section(QLatin1Char(':'), 0, 0), before[i].section(QLatin1Char(':'), 0, 0));
    for (const image_part_s &p : parts)
        check_file_system(image, p, dir.path());
}

void test_partition_disks::nothing_to_repair_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("refusal");
    QTest::newRow("intact MBR, used ext4") << "mbr" << "=ext4:2048-133119" << int(refusal_table_intact);
    QTest::newRow("bare ext4, used") << "bare" << "*ext4:0-131071" << int(refusal_bare_file_system);
    QTest::newRow("Amiga Rigid Disk Block") << "amiga" << "*FAT32:4096-69631" << int(refusal_table_intact);
    QTest::newRow("BSD disklabel") << "bsd" << "*FAT32:4096-69631" << int(refusal_table_intact);
    QTest::newRow("PC-98") << "pc98" << "*FAT32:4096-69631" << int(refusal_table_intact);
    QTest::newRow("Atari") << "atari" << "*FAT32:4096-69631" << int(refusal_table_intact);
}

// Disks whose table is intact, or that hold one file system without a table: the search lists
// what is there, and the repair (asked to write all the same) changes nothing.
void test_partition_disks::nothing_to_repair()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QFETCH(int, refusal);
    QTemporaryDir dir;
    QString error;
    QString image;
    if (kind == QLatin1String("mbr")) {
        image = build_disk_image(dir.path(), QStringLiteral("disk.img"), 128 * MiB,
                                 {{QStringLiteral("ext4"), 2048, 131072}}, &error, QStringLiteral("dos"), false);
        QVERIFY2(!image.isEmpty(), qPrintable(error));
        if (!use_ext4(image, 2048, 131072))
            QSKIP("cannot mount a loop device here");
    } else if (kind == QLatin1String("bare")) {
        image = dir.filePath(QStringLiteral("bare.img"));
        QVERIFY(test_make_sparse_file(image, 64 * MiB));
        QVERIFY(run_ok(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}));
        if (!use_ext4(image, 0, 131072))
            QSKIP("cannot mount a loop device here");
    } else {
        // A label of that kind from parted, with a FAT32 volume in its one partition.
        image = dir.filePath(QStringLiteral("label.img"));
        QVERIFY(test_make_sparse_file(image, 64 * MiB));
        // Atari entries have a kind ("primary"); the others take a name or nothing there.
        QStringList args{QStringLiteral("-s"), image, QStringLiteral("mklabel"), kind, QStringLiteral("mkpart")};
        if (kind == QLatin1String("atari"))
            args << QStringLiteral("primary");
        QVERIFY(run_ok(QStringLiteral("parted"), args << QStringLiteral("fat32") << QStringLiteral("4096s")
                                                      << QStringLiteral("69631s")));
        QVERIFY(format_into(image, 4096, 65536,
                            {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"),
                             QStringLiteral("1"), QStringLiteral("-h"), QStringLiteral("4096")}));
    }
    const QByteArray hash = file_hash(image);
    partition_repair_c worker;
    QCOMPARE(listing(search(worker, image)), expected);
    QCOMPARE(worker.repair_partition_table(), -1);
    QCOMPARE(int(worker.last_refusal()), refusal);
    QCOMPARE(file_hash(image), hash);
}

void test_partition_disks::deleted_partitions_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QList<image_part_s>>("parts");
    QTest::addColumn<QStringList>("deleted"); // partition numbers, as sfdisk and sgdisk count them
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("add");         // numbers of the search's list

    const QList<image_part_s> three{{QStringLiteral("fat32"), 2048, 65536},
                                    {QStringLiteral("ext4"), 67584, 131072},
                                    {QStringLiteral("ntfs"), 198656, 65536}};
    QTest::newRow("MBR: the middle one of three")
        << "dos" << three << QStringList{"2"} << "=FAT32:2048-67583 +ext4:67584-198655 =NTFS:198656-264191" << "2";
    QTest::newRow("GPT: the middle one of three, with sgdisk")
        << "gpt" << three << QStringList{"2"} << "=FAT32:2048-67583 +ext4:67584-198655 =NTFS:198656-264191" << "2";
    QTest::newRow("MBR: the last two of three")
        << "dos" << three << QStringList{"2", "3"} << "=FAT32:2048-67583 +ext4:67584-198655 +NTFS:198656-264191"
        << "2,3";
    // Two primaries and four logical partitions; the second and the fourth logical one go.
    QTest::newRow("MBR: two of six from an extended chain")
        << "dos"
        << QList<image_part_s>{{QStringLiteral("fat32"), 2048, 65536},
                               {QStringLiteral("ext4"), 67584, 65536},
                               {QStringLiteral("extended"), 133120, 276480},
                               {QStringLiteral("fat16"), 135168, 61440},
                               {QStringLiteral("exfat"), 198656, 65536},
                               {QStringLiteral("fat32"), 266240, 65536},
                               {QStringLiteral("ntfs"), 333824, 65536}}
        << QStringList{"8", "6"} // sfdisk numbers anew after each deletion
        << "=FAT32:2048-67583 =ext4:67584-133119 =FAT16:135168-196607 +exFAT:198656-264191 =FAT32:266240-331775 "
           "+NTFS:333824-399359"
        << "4,6";
}

// Partitions deleted from an intact table by the tools come back with repair --add: the other
// entries stay as they are, a GPT entry gets a fresh unique GUID and the type of its file system,
// logical partitions rejoin the extended chain; the table then lists what it listed before.
void test_partition_disks::deleted_partitions()
{
    QFETCH(QString, table);
    QFETCH(QList<image_part_s>, parts);
    QFETCH(QStringList, deleted);
    QFETCH(QString, expected);
    QFETCH(QString, add);
    QTemporaryDir dir;
    QString error;
    const QString image = build_disk_image(dir.path(), QStringLiteral("disk.img"), 200 * MiB, parts, &error, table, false);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    const QStringList before = table_of(image);
    if (table == QLatin1String("gpt")) {
        for (const QString &n : deleted)
            QVERIFY(run_ok(QStringLiteral("sgdisk"), {QStringLiteral("-d"), n, image}));
    } else {
        QVERIFY(run_ok(QStringLiteral("sfdisk"), QStringList{QStringLiteral("-q"), QStringLiteral("--delete"), image} + deleted));
    }
    QCOMPARE(table_of(image).size(), before.size() - deleted.size());

    const QString cli = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
    partition_repair_c worker;
    QCOMPARE(listing(search(worker, image)), expected);
    QByteArray out;
    // Shown first, written with --yes.
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--add"), add, image}, &out), 0);
    QVERIFY2(out.contains("Partitions added to the table") && out.contains("Nothing written"), out.constData());
    QCOMPARE(table_of(image).size(), before.size() - deleted.size());
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--add"), add, QStringLiteral("--yes"), image},
                           &out),
             0);
    QVERIFY2(out.contains("verified"), out.constData());
    QCOMPARE(table_of(image), before);
    if (table == QLatin1String("gpt")) {
        QVERIFY(run_ok(QStringLiteral("sgdisk"), {QStringLiteral("-v"), image}, &out));
        QVERIFY2(out.contains("No problems found"), out.constData());
        QByteArray one, two;
        QVERIFY(run_ok(QStringLiteral("sgdisk"), {QStringLiteral("-i"), QStringLiteral("1"), image}, &one));
        QVERIFY(run_ok(QStringLiteral("sgdisk"), {QStringLiteral("-i"), QStringLiteral("2"), image}, &two));
        QVERIFY2(two.contains("0FC63DAF-8483-4772-8E79-3D69D8477DE4"), two.constData()); // Linux file system
        static const QRegularExpression unique(QStringLiteral("unique GUID: ([0-9A-F-]+)"));
        QVERIFY(unique.match(QString::fromLatin1(two)).hasMatch());
        QVERIFY(unique.match(QString::fromLatin1(one)).captured(1) != unique.match(QString::fromLatin1(two)).captured(1));
    }
    for (const image_part_s &p : parts)
        if (p.fs != QLatin1String("extended"))
            check_file_system(image, p, dir.path());
    // A number that is no deleted partition is refused before anything is written.
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--add"), QStringLiteral("1"),
                                 QStringLiteral("--yes"), image},
                           &out),
             int(cli_usage));
    QCOMPARE(table_of(image), before);
}

void test_partition_disks::damaged_boot_sectors_data()
{
    QTest::addColumn<QString>("fs");
    QTest::addColumn<qint64>("damaged"); // sector of the volume zeroed; -1: its last
    QTest::addColumn<bool>("table");     // the MBR stays (else it is wiped too)
    QTest::newRow("FAT32 boot sector, table intact") << "fat32" << qint64(0) << true;
    QTest::newRow("FAT32 boot sector, table wiped") << "fat32" << qint64(0) << false;
    QTest::newRow("FAT32 backup") << "fat32" << qint64(6) << true;
    QTest::newRow("exFAT boot sector") << "exfat" << qint64(0) << true;
    QTest::newRow("exFAT backup") << "exfat" << qint64(12) << true;
    QTest::newRow("NTFS boot sector") << "ntfs" << qint64(0) << true;
    QTest::newRow("NTFS boot sector, table wiped") << "ntfs" << qint64(0) << false;
    QTest::newRow("NTFS backup") << "ntfs" << qint64(-1) << true;
}

// A volume whose boot sector (or its backup) is damaged is mended from the good copy: the damaged
// copy equals the good one afterwards, the file system checks clean, and undo brings the damaged
// bytes back.
void test_partition_disks::damaged_boot_sectors()
{
    QFETCH(QString, fs);
    QFETCH(qint64, damaged);
    QFETCH(bool, table);
    QTemporaryDir dir;
    QString error;
    const image_part_s part{fs, 2048, 131072};
    const QString image = build_disk_image(dir.path(), QStringLiteral("disk.img"), 100 * MiB, {part}, &error,
                                           QStringLiteral("dos"), !table);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    const qint64 sector = qint64(part.start) + (damaged < 0 ? qint64(part.sectors) - 1 : damaged);
    QVERIFY(write_at(image, sector * 512, QByteArray(512, '\0')));
    const QByteArray broken = file_hash(image);

    partition_repair_c worker;
    QCOMPARE(search(worker, image).size(), 1);
    repair_plan_s plan;
    QCOMPARE(worker.plan_boot_mend(1, plan), refusal_none);
    QCOMPARE(worker.mend_boot_sector(1), 0);
    check_file_system(image, part, dir.path());
    const QString backup = worker.last_backup_path();
    QVERIFY(!backup.isEmpty());
    // Mended, the volume has nothing more to mend.
    QCOMPARE(worker.plan_boot_mend(1, plan), refusal_boot_sector);
    QVERIFY2(plan.detail.contains(QLatin1String("both intact")), qPrintable(plan.detail));
    QCOMPARE(worker.undo_repair(backup), 0);
    QCOMPARE(file_hash(image), broken);
}

// An image of a disk with 4096-byte sectors whose MBR is lost (a FAT32 volume 1 MiB in, made for
// 4096-byte sectors): the table is written in the unit the volume records, or in the one asked for.
void test_partition_disks::sector_size_of_an_image()
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("4k.img"));
    QVERIFY(test_make_sparse_file(image, 64 * MiB));
    QVERIFY(format_into(image, 2048, 98304,
                        {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-S"),
                         QStringLiteral("4096"), QStringLiteral("-s"), QStringLiteral("1"), QStringLiteral("-h"),
                         QStringLiteral("256")}));
    QVERIFY(write_at(image, 0, QByteArray(512, '\0')));

    partition_repair_c worker;
    QCOMPARE(listing(search(worker, image)), QStringLiteral("*FAT32:2048-100351"));
    QCOMPARE(worker.repair_partition_table(), 0);
    QCOMPARE(worker.planned_sector_size(), 4096u);
    QCOMPARE(mbr_entries(image), QStringList{QStringLiteral("256+12288:c")});
    check_file_system(image, {QStringLiteral("fat32"), 2048, 98304}, dir.path());

    // The command line's --sector-size wins over what the image holds.
    QVERIFY(write_at(image, 0, QByteArray(512, '\0')));
    const QString cli = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
    QByteArray out;
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--sector-size"), QStringLiteral("512"), image},
                           &out),
             0);
    QVERIFY2(!out.contains("Sector size: 4096"), out.constData());
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), image}, &out), 0);
    QVERIFY2(out.contains("Sector size: 4096 bytes"), out.constData());
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--sector-size"), QStringLiteral("3000"), image},
                           &out),
             int(cli_usage));
}

// A found partition's files are listed and recovered before any table is written, and the disk
// is not written to.
void test_partition_disks::found_partition_files_without_a_table()
{
    QTemporaryDir dir;
    QString error;
    const QString image = build_disk_image(dir.path(), QStringLiteral("disk.img"), 100 * MiB,
                                           {{QStringLiteral("fat32"), 2048, 65536}, {QStringLiteral("fat16"), 69632, 61440}},
                                           &error);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    // A file put in the second volume, then deleted.
    const QString part = dir.filePath(QStringLiteral("p2"));
    QVERIFY(extract_range(image, 69632, 61440, part));
    QVERIFY(test_write_file(dir.filePath(QStringLiteral("note.txt")), QByteArray("found before any table\n").repeated(200)));
    const QStringList env{QStringLiteral("MTOOLS_SKIP_CHECK=1")};
    QByteArray out;
    QCOMPARE(test_run_tool(QStringLiteral("mcopy"), {QStringLiteral("-i"), part, dir.filePath(QStringLiteral("note.txt")),
                                                     QStringLiteral("::NOTE.TXT")},
                           &out, 120000, env),
             0);
    QCOMPARE(test_run_tool(QStringLiteral("mdel"), {QStringLiteral("-i"), part, QStringLiteral("::NOTE.TXT")}, &out,
                           120000, env),
             0);
    QVERIFY(run_ok(QStringLiteral("dd"), {QStringLiteral("if=") + part, QStringLiteral("of=") + image, QStringLiteral("bs=512"),
                                          QStringLiteral("seek=69632"), QStringLiteral("conv=notrunc"),
                                          QStringLiteral("status=none")}));
    const QByteArray hash = file_hash(image);
    const QString cli = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
    QCOMPARE(test_run_tool(cli, {QStringLiteral("scan"), image, QStringLiteral("--found"), QStringLiteral("2")}, &out), 0);
    QVERIFY2(out.contains("OTE.TXT"), out.constData());
    const QString target = dir.filePath(QStringLiteral("out"));
    QCOMPARE(test_run_tool(cli, {QStringLiteral("recover"), image, QStringLiteral("--found"), QStringLiteral("2"),
                                 QStringLiteral("--out"), target},
                           &out),
             0);
    bool recovered = false;
    for (const QString &f : test_files_below(target))
        recovered = recovered || (f.endsWith(QLatin1String("OTE.TXT")) &&
                                  test_read_file(QDir(target).filePath(f)) ==
                                      QByteArray("found before any table\n").repeated(200));
    QVERIFY2(recovered, qPrintable(test_files_below(target).join(QLatin1Char(' '))));
    QCOMPARE(file_hash(image), hash);
    // A number the search does not list, and one with --partition besides.
    QCOMPARE(test_run_tool(cli, {QStringLiteral("scan"), image, QStringLiteral("--found"), QStringLiteral("9")}, &out),
             int(cli_refused));
    QVERIFY2(out.contains("found 2 partitions"), out.constData());
    QCOMPARE(test_run_tool(cli, {QStringLiteral("scan"), image, QStringLiteral("--found"), QStringLiteral("1"),
                                 QStringLiteral("--partition"), QStringLiteral("1")},
                           &out),
             int(cli_usage));
}

// A sparse image of 1 TiB with two small partitions is searched by its data: the walk reads the
// few MiB that hold something and finishes; read whole it would take hours. In a pipe the search
// prints its progress as lines.
void test_partition_disks::sparse_terabyte()
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("tera.img"));
    QVERIFY(test_make_sparse_file(image, qint64(1) << 40));
    const uint64_t far = (uint64_t(1) << 40) / 512 - 2 * 65536;
    QVERIFY(format_into(image, 2048, 65536,
                        {QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"),
                         QStringLiteral("1"), QStringLiteral("-h"), QStringLiteral("2048")}));
    QVERIFY(format_into(image, far, 65536, {QStringLiteral("mkfs.exfat")}));
    const QString cli = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
    QByteArray out;
    QCOMPARE(test_run_tool(cli, {QStringLiteral("partitions"), image}, &out, 600000), 0);
    QVERIFY2(out.contains(QByteArray::number(quint64(far))) && out.contains("FAT32") && out.contains("exFAT"),
             out.constData());
    QVERIFY2(out.contains("Searching: 100%") && out.contains(" found\n") && !out.contains('\r'), out.constData());
}

QTEST_GUILESS_MAIN(test_partition_disks)
#include "test_partition_disks.moc"
