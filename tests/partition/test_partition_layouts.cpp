// Search and repair on disks laid out as real ones are after years of use: a file system made
// larger than the partition later cut for it, logical partitions in an extended partition, an old
// whole-disk volume under a newer table. Images are made with sfdisk and each file system's own
// mkfs; the table is wiped, the disk searched and repaired, and the result checked with sfdisk,
// the kernel's own reading of the table (a loop device) and each file system's fsck.
#include "cli/commands.h"
#include "partition/partition_repair.h"
#include "tests/partition/partition_fixture.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 MiB = 1024 * 1024;

bool write_at(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(offset) && f.write(bytes) == bytes.size();
}

// Zeroes the four entries and the signature of an MBR or EBR at sector.
bool wipe_table(const QString &image, uint64_t sector)
{
    return write_at(image, qint64(sector) * 512 + 446, QByteArray(66, '\0'));
}

QString fs_name(const QString &kind)
{
    if (kind == QLatin1String("ntfs"))
        return QStringLiteral("NTFS");
    if (kind == QLatin1String("exfat"))
        return QStringLiteral("exFAT");
    return kind.startsWith(QLatin1String("fat")) ? kind.toUpper() : kind;
}

QString describe(const QList<image_part_s> &parts)
{
    QStringList rows;
    for (const image_part_s &p : parts)
        if (p.fs != QLatin1String("extended"))
            rows << QStringLiteral("*%1:%2-%3").arg(fs_name(p.fs)).arg(p.start).arg(p.start + p.sectors - 1);
    return rows.join(QLatin1Char(' '));
}

QList<partition_item_s> search(partition_repair_c &worker, const QString &image)
{
    drive_item_s drive;
    drive.device_path = image;
    drive.size_bytes = uint64_t(QFileInfo(image).size());
    if (worker.start_search(drive) != 0 || !worker.wait(300000))
        return {};
    return worker.snapshot();
}

// The partitions the kernel reads from image's table through a loop device: "number:start+size"
// each. A kernel built without the MBR parser (some virtual machines' kernels) lists none; then
// libblkid's reading through partx stands in, and a note says so.
QStringList kernel_partitions(const QString &image)
{
    QByteArray out;
    if (test_run_tool(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), QStringLiteral("-P"),
                                                   QStringLiteral("-r"), image},
                      &out) != 0)
        return {QStringLiteral("losetup failed: ") + QString::fromLocal8Bit(out)};
    const QString device = QString::fromLocal8Bit(out).trimmed();
    const QString name = device.section(QLatin1Char('/'), -1);
    QStringList found;
    for (int n = 1; n <= 16; ++n) {
        const QString sys = QStringLiteral("/sys/class/block/%1p%2/").arg(name).arg(n);
        if (QFile::exists(sys + QStringLiteral("start")))
            found << QStringLiteral("%1:%2+%3")
                         .arg(n)
                         .arg(QString::fromLatin1(test_read_file(sys + QStringLiteral("start")).trimmed()))
                         .arg(QString::fromLatin1(test_read_file(sys + QStringLiteral("size")).trimmed()));
    }
    if (found.isEmpty() && test_run_tool(QStringLiteral("partx"), {QStringLiteral("-g"), QStringLiteral("-o"),
                                                                    QStringLiteral("NR,START,SECTORS"), device},
                                         &out) == 0) {
        qInfo("the kernel read no partition table from %s; partx reads it instead", qPrintable(device));
        for (const QByteArray &line : out.split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() == 3)
                found << QStringLiteral("%1:%2+%3").arg(QString::fromLatin1(f[0]), QString::fromLatin1(f[1]),
                                                        QString::fromLatin1(f[2]));
        }
    }
    test_run_tool(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    return found;
}

// Marks partition 1 active, as the repair does (the images are made without).
bool activate_first(const QString &image)
{
    return test_run_tool(QStringLiteral("sfdisk"), {QStringLiteral("-q"), QStringLiteral("--activate"), image,
                                                    QStringLiteral("1")}) == 0;
}

} // namespace

class test_partition_layouts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void logical_partitions_data();
    void logical_partitions();
    void file_system_larger_than_its_partition();
    void old_volume_under_a_new_table();
};

void test_partition_layouts::initTestCase()
{
    for (const char *tool : {"sfdisk", "losetup", "mkfs.fat", "fsck.fat", "mkntfs", "ntfsinfo", "mkfs.exfat",
                             "fsck.exfat", "mkfs.ext4", "e2fsck", "mkfs.btrfs", "btrfs"})
        if (!test_have_tool(QString::fromLatin1(tool)))
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
}

void test_partition_layouts::logical_partitions_data()
{
    QTest::addColumn<bool>("wipe_ebrs");
    QTest::newRow("extended boot records survive") << false;
    QTest::newRow("extended boot records wiped too") << true;
}

// Three primaries and three logical partitions (FAT32 volumes under 32 MiB among them): the
// repair writes them back as sfdisk made them, and the kernel reads the same table.
void test_partition_layouts::logical_partitions()
{
    QFETCH(bool, wipe_ebrs);
    QTemporaryDir dir;
    QString error;
    const qint64 size = 400 * MiB;
    const QList<image_part_s> parts{
        {QStringLiteral("fat32"), 2048, 61440},        {QStringLiteral("ext4"), 63488, 131072},
        {QStringLiteral("ntfs"), 194560, 65536},       {QStringLiteral("extended"), 260096, 819200 - 260096},
        {QStringLiteral("exfat"), 262144, 131072},     {QStringLiteral("fat32"), 395264, 61440},
        {QStringLiteral("fat16"), 458752, 61440},
    };
    const QString image = build_disk_image(dir.path(), QStringLiteral("logical.img"), size, parts, &error,
                                           QStringLiteral("dos"), false);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    QVERIFY(activate_first(image));
    const QByteArray before = sfdisk_dump(image);
    QVERIFY2(before.contains("type=5"), before.constData());
    const QStringList kernel_before = kernel_partitions(image);
    QCOMPARE(kernel_before.size(), 7);

    QVERIFY(wipe_table(image, 0));
    if (wipe_ebrs)
        for (uint64_t ebr : {260096, 393216, 456704})
            QVERIFY(wipe_table(image, ebr));
    partition_repair_c worker;
    const QList<partition_item_s> found = search(worker, image);
    QCOMPARE(describe_choice(chosen_partitions(found)), describe(parts));

    QCOMPARE(worker.repair_partition_table(), 0);
    QCOMPARE(sfdisk_dump(image), before);
    QCOMPARE(kernel_partitions(image), kernel_before);
    for (const image_part_s &p : parts)
        if (p.fs != QLatin1String("extended"))
            check_file_system(image, p, dir.path());
}

// A btrfs made on the whole disk, then the disk partitioned anew and the other partitions
// formatted behind a shorter first one: the btrfs records a size that runs past all of them. It
// cannot be mounted from a partition that ends where the next begins, so it is no partition of
// the table the repair offers, only an alternative with its own extent; the others are written
// back as they were.
void test_partition_layouts::file_system_larger_than_its_partition()
{
    QTemporaryDir dir;
    QString error;
    const QList<image_part_s> parts{
        {QStringLiteral("btrfs"), 2048, 614400},
        {QStringLiteral("ext4"), 616448, 131072},
        {QStringLiteral("exfat"), 747520, 131072},
        {QStringLiteral("ntfs"), 878592, 131072},
    };
    const QString image = build_disk_image(dir.path(), QStringLiteral("grown.img"), 500 * MiB, parts, &error,
                                           QStringLiteral("dos"), false);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    // The btrfs as it was made: 480 MiB, of which its partition holds the first 300.
    const QString big = dir.filePath(QStringLiteral("big.btrfs"));
    QVERIFY(test_make_sparse_file(big, 480 * MiB));
    QByteArray out;
    QVERIFY2(test_run_tool(QStringLiteral("mkfs.btrfs"), {QStringLiteral("-q"), QStringLiteral("-f"), big}, &out) == 0,
             out.constData());
    QVERIFY(test_run_tool(QStringLiteral("dd"), {QStringLiteral("if=") + big, QStringLiteral("of=") + image,
                                                 QStringLiteral("bs=512"), QStringLiteral("seek=2048"),
                                                 QStringLiteral("count=614400"), QStringLiteral("conv=notrunc,sparse"),
                                                 QStringLiteral("status=none")}) == 0);
    QVERIFY(wipe_table(image, 0));

    partition_repair_c worker;
    const QList<partition_item_s> found = search(worker, image);
    QCOMPARE(describe_choice(chosen_partitions(found)), describe(parts.mid(1)));
    bool alternative = false;
    for (const partition_item_s &p : found)
        alternative = alternative || (!p.chosen && p.overlapping && p.fs_name == QLatin1String("btrfs") &&
                                      p.start_sector == 2048 && p.end_sector == 2048 + 983040 - 1);
    QVERIFY2(alternative, qPrintable(describe_choice(found)));

    QCOMPARE(worker.repair_partition_table(), 0);
    const QByteArray table = sfdisk_dump(image);
    for (const image_part_s &p : parts.mid(1)) {
        QVERIFY2(table.contains(QStringLiteral("start=%1, size=%2").arg(p.start, 12).arg(p.sectors, 12).toLatin1()),
                 table.constData());
        check_file_system(image, p, dir.path());
    }
    QVERIFY2(!table.contains("start=        2048"), table.constData());
}

// A disk that held one NTFS volume over its whole length, then got a table of two partitions:
// the old volume's backup boot sector is still the disk's last sector. The current partitions
// win; the old volume is an alternative, and the command line offers it.
void test_partition_layouts::old_volume_under_a_new_table()
{
    QTemporaryDir dir;
    QString error;
    const qint64 size = 256 * MiB;
    const uint64_t last = size / 512 - 1;
    const QString old = build_disk_image(dir.path(), QStringLiteral("old.img"), size,
                                         {{QStringLiteral("ntfs"), 2048, last - 2048 + 1}}, &error);
    QVERIFY2(!old.isEmpty(), qPrintable(error));
    const QList<image_part_s> parts{{QStringLiteral("ext4"), 2048, 204800}, {QStringLiteral("fat32"), 206848, 307200}};
    const QString image = build_disk_image(dir.path(), QStringLiteral("new.img"), size, parts, &error);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    QFile from(old);
    QVERIFY(from.open(QIODevice::ReadOnly) && from.seek(qint64(last) * 512));
    QVERIFY(write_at(image, qint64(last) * 512, from.read(512)));

    partition_repair_c worker;
    const QList<partition_item_s> found = search(worker, image);
    QCOMPARE(describe_choice(found), QStringLiteral("*ext4:2048-206847 ~NTFS:2048-%1 *FAT32:206848-514047").arg(last));

    // The command line: the chosen set once, the alternative with --all, numbered alike; a chosen
    // set that overlaps is refused, one that does not is offered.
    const QString cli = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
    const QStringList env{QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config"))};
    QByteArray out;
    QCOMPARE(test_run_tool(cli, {QStringLiteral("partitions"), image}, &out, 120000, env), 0);
    QCOMPARE(out.count("206848"), 1);
    QVERIFY2(out.contains("  1  ext4") && out.contains("  3  FAT32") && !out.contains("NTFS"), out.constData());
    QCOMPARE(test_run_tool(cli, {QStringLiteral("partitions"), QStringLiteral("--all"), image}, &out, 120000, env), 0);
    QVERIFY2(out.contains("  2  NTFS") && out.contains("alternative, overlapping"), out.constData());
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--select"), QStringLiteral("1,2"),
                                 QStringLiteral("--yes"), image},
                           &out, 120000, env),
             int(cli_refused));
    QVERIFY2(out.contains("overlap each other") && out.contains("partition 1 overlaps partition 2 by 100 MiB"),
             out.constData());
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--select"), QStringLiteral("2"), image}, &out,
                           120000, env),
             0);
    const QByteArray table = out.mid(out.indexOf("New partition table"));
    QVERIFY2(table.contains("NTFS") && table.contains(QByteArray::number(quint64(last))) && !table.contains("ext4"),
             out.constData());
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--select"), QStringLiteral("4"), image}, &out,
                           120000, env),
             int(cli_usage));
}

QTEST_GUILESS_MAIN(test_partition_layouts)
#include "test_partition_layouts.moc"
