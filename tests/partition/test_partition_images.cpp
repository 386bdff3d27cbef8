// Search and repair on real disk images: partitions of every common file system made by their own
// mkfs at known places (one beyond 4 GiB in a sparse image), their table wiped; the search must
// find them, the repair must give a table sfdisk and sgdisk read back, the file systems must stay
// intact, and a repair must never write over a file system or give a GPT disk a plain MBR.
#include "cli/cli_partition.h"
#include "cli/commands.h"
#include "partition/partition_repair.h"
#include "platform/paths.h"
#include "tests/partition/partition_fixture.h"
#include "tests/support/test_tools.h"

#include <QCryptographicHash>
#include <algorithm>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Sizes here are in bytes, while partition places are in 512-byte sectors, so 1 MiB is 2048
// sectors and a start of 2048 is 1 MiB into the image.
constexpr qint64 MiB = 1024 * 1024;

// Builds the drive record through cli_drive_record, as the command line does, so the worker sees
// an image file as it would see a disk. The return value is dropped, so a bad record only shows up
// later as a failed search.
drive_item_s image_drive(const QString &path)
{
    drive_item_s drive;
    cli_drive_record(path, &drive);
    return drive;
}

// An unreadable file gives an empty array, so a comparison with 512 zero bytes fails instead of
// passing on a file that could not be opened.
QByteArray sector0(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(512) : QByteArray();
}

// Tests take this listing before and after a refused repair; an equal list shows that no backup
// was saved.
QStringList backups()
{
    return QDir(platform_config_dir()).entryList({QStringLiteral("partition-backup-*")}, QDir::Files);
}

// Maps the lower-case kind used in test rows to the name the search reports: "fat32" gives
// "FAT32", "ntfs" gives "NTFS", "exfat" gives "exFAT", and "ext4", "btrfs" and "xfs" pass
// unchanged.
QString expected_fs_name(const QString &kind)
{
    if (kind == QLatin1String("ntfs"))
        return QStringLiteral("NTFS");
    if (kind == QLatin1String("exfat"))
        return QStringLiteral("exFAT");
    if (kind.startsWith(QLatin1String("fat")))
        return kind.toUpper();
    return kind;
}

// Searches image and checks that exactly parts were found, in order, at their sectors.
QList<partition_item_s> search_finds(partition_repair_c &worker, const QString &image, const QList<image_part_s> &parts)
{
    // Two minutes bounds the whole search. A failed start or a timeout gives an empty list, which
    // the caller's size comparison then reports.
    if (worker.start_search(image_drive(image)) != 0 || !worker.wait(120000))
        return {};
    const QList<partition_item_s> found = worker.snapshot();
    // Any mismatch gives an empty list rather than a partial one, so callers need only compare
    // sizes. For example, fat32 at 2048 with 81920 sectors must end at 2048 + 81920 - 1 = 83967.
    if (found.size() != parts.size())
        return {};
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (found[i].fs_name != expected_fs_name(parts[i].fs) || found[i].start_sector != parts[i].start ||
            found[i].end_sector != parts[i].start + parts[i].sectors - 1)
            return {};
    return found;
}

// On failure, QVERIFY and QCOMPARE return from this helper only; the caller goes on, but the test
// is already marked failed. For example, first 1 and count 33 zero bytes 512 through 17407.
void zero_sectors(const QString &path, qint64 first, qint64 count)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(first * 512));
    QCOMPARE(f.write(QByteArray(count * 512, '\0')), count * 512);
}

// Requires sgdisk to exit with 0 and to report "No problems found"; its whole output is printed on
// failure.
void verify_gpt(const QString &image)
{
    QByteArray out;
    QCOMPARE(test_run_tool(QStringLiteral("sgdisk"), {QStringLiteral("-v"), image}, &out), 0);
    QVERIFY2(out.contains("No problems found"), out.constData());
}

} // namespace

class test_partition_images : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void search_and_repair_data();
    void search_and_repair();
    void repair_refused_while_searching();
    void repair_refused_without_partition();
    void bare_volume_is_never_overwritten_data();
    void bare_volume_is_never_overwritten();
    void gpt_disks_data();
    void gpt_disks();
    void found_through_backups();
    void container_images_are_never_written();
    void command_line();
};

// The tools called by the image builder and by the file-system checks are required before any test
// runs; qemu-img is required only by the one test that uses it.
void test_partition_images::initTestCase()
{
    VORN_REQUIRE_TOOL("sfdisk");
    VORN_REQUIRE_TOOL("mkfs.fat");
    VORN_REQUIRE_TOOL("fsck.fat");
    VORN_REQUIRE_TOOL("mkntfs");
    VORN_REQUIRE_TOOL("ntfsinfo");
    VORN_REQUIRE_TOOL("mkfs.exfat");
    VORN_REQUIRE_TOOL("mkfs.ext4");
    VORN_REQUIRE_TOOL("mkfs.btrfs");
    VORN_REQUIRE_TOOL("mkfs.xfs");
    VORN_REQUIRE_TOOL("sgdisk");
}

// Each row gives the image size in bytes and its partitions as kind, start sector, sector count
// and an optional label.
void test_partition_images::search_and_repair_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<image_part_s>>("parts");
    QTest::newRow("FAT32 then NTFS")
        << 128 * MiB << QList<image_part_s>{{QStringLiteral("fat32"), 2048, 81920}, {QStringLiteral("ntfs"), 83968, 32768}};
    // 4 GiB = sector 8388608; the NTFS partition lies wholly above it.
    QTest::newRow("NTFS beyond 4 GiB in a sparse image")
        << 4 * 1024 * MiB + 256 * MiB
        << QList<image_part_s>{{QStringLiteral("fat32"), 2048, 81920}, {QStringLiteral("ntfs"), 8390656, 65536}};
    // Labels are given here so that the label the search reads from each volume can be compared.
    QTest::newRow("exFAT, ext4, btrfs and NTFS")
        << 256 * MiB
        << QList<image_part_s>{{QStringLiteral("exfat"), 2048, 65536, QStringLiteral("CARD")},
                               {QStringLiteral("ext4"), 67584, 65536, QStringLiteral("home")},
                               {QStringLiteral("btrfs"), 133120, 262144, QStringLiteral("pool")},
                               {QStringLiteral("ntfs"), 395264, 65536, QStringLiteral("WIN")}};
    // FAT12 starts at sector 63, not on a MiB boundary, and ends at 63 + 4000 - 1 = 4062, well
    // before the FAT16 partition at 8192.
    QTest::newRow("FAT12, FAT16 and XFS")
        << 340 * MiB
        << QList<image_part_s>{{QStringLiteral("fat12"), 63, 4000},
                               {QStringLiteral("fat16"), 8192, 40960},
                               {QStringLiteral("xfs"), 49152, 630784, QStringLiteral("data")}};
}

void test_partition_images::search_and_repair()
{
    QFETCH(qint64, size);
    QFETCH(QList<image_part_s>, parts);
    QTemporaryDir dir;
    QString error;
    // On failure the returned path is empty and error holds the reason, which QVERIFY2 prints.
    const QString image = build_disk_image(dir.path(), QStringLiteral("disk.img"), size, parts, &error);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    // Used here with the range {0, 0}, this hashes everything but sector 0, the only sector an MBR
    // repair may change; the second hash after the repair must match it.
    const QByteArray rest = hash_outside(image, {{0, 0}});

    partition_repair_c worker;
    const QList<partition_item_s> found = search_finds(worker, image, parts);
    QCOMPARE(found.size(), parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i)
        QCOMPARE(found[i].label, parts[i].label.isEmpty() ? QStringLiteral("PART") : parts[i].label);

    // A repair returns 0 on success, and its backup file must lie directly inside the platform
    // config directory.
    QCOMPARE(worker.repair_partition_table(), 0);
    QVERIFY(worker.last_backup_path().startsWith(platform_config_dir() + QLatin1Char('/')));
    QCOMPARE(hash_outside(image, {{0, 0}}), rest); // only sector 0 was written

    QByteArray out;
    // sfdisk -J prints JSON; parsing starts at the first '{' so that any text before it is
    // skipped.
    QCOMPARE(test_run_tool(QStringLiteral("sfdisk"), {QStringLiteral("-J"), image}, &out), 0);
    const QJsonArray table = QJsonDocument::fromJson(out.mid(out.indexOf('{')))
                                 .object()[QStringLiteral("partitiontable")].toObject()[QStringLiteral("partitions")].toArray();
    QCOMPARE(table.size(), parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QJsonObject e = table[i].toObject();
        QCOMPARE(e[QStringLiteral("start")].toInteger(), qint64(parts[i].start));
        QCOMPARE(e[QStringLiteral("size")].toInteger(), qint64(parts[i].sectors));
        QCOMPARE(e[QStringLiteral("type")].toString(), image_part_mbr_type(parts[i].fs));
        // The repair marks only the first partition bootable, so only entry 0 may carry the flag.
        QCOMPARE(e[QStringLiteral("bootable")].toBool(), i == 0);
    }
    // Each file system is checked with its own tools, to show that the rewritten table left every
    // volume usable.
    for (const image_part_s &p : parts)
        check_file_system(image, p, dir.path());
}

// A 6 GiB sparse image keeps the search busy, so a second start and a repair are both tried while
// it runs, and both must return -1. After the stop, sector 0 must still be zero and no backup may
// exist.
void test_partition_images::repair_refused_while_searching()
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("big.img"));
    QVERIFY(test_make_sparse_file(image, 6 * 1024 * MiB));
    const QStringList before = backups();
    partition_repair_c worker;
    QCOMPARE(worker.start_search(image_drive(image)), 0);
    QCOMPARE(worker.start_search(image_drive(image)), -1);
    QCOMPARE(worker.repair_partition_table(), -1);
    worker.request_stop();
    QVERIFY(worker.wait(30000));
    QCOMPARE(sector0(image), QByteArray(512, '\0'));
    QCOMPARE(backups(), before);
}

// Two MiB of 'x' bytes hold no file system, so the search finds nothing and the repair refuses
// with refusal_nothing_found. The file's hash and the backup list must not change.
void test_partition_images::repair_refused_without_partition()
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("empty.img"));
    QVERIFY(test_write_file(image, QByteArray(2 * MiB, 'x')));
    const QByteArray hash = file_hash(image);
    const QStringList before = backups();
    partition_repair_c worker;
    QCOMPARE(worker.start_search(image_drive(image)), 0);
    QVERIFY(worker.wait(30000));
    QCOMPARE(worker.partition_count(), 0);
    QCOMPARE(worker.repair_partition_table(), -1);
    QCOMPARE(int(worker.last_refusal()), int(refusal_nothing_found));
    QCOMPARE(file_hash(image), hash);
    QCOMPARE(backups(), before);
}

// A volume formatted without a partition table: the search finds it at sector 0, and the repair
// refuses to write anything, from the worker and from the command line.
void test_partition_images::bare_volume_is_never_overwritten_data()
{
    // Each row is a formatter followed by its flags; the image path is appended when the formatter
    // runs.
    QTest::addColumn<QStringList>("format");
    QTest::newRow("FAT32") << QStringList{QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("32")};
    QTest::newRow("FAT16") << QStringList{QStringLiteral("mkfs.fat"), QStringLiteral("-F"), QStringLiteral("16")};
    QTest::newRow("NTFS") << QStringList{QStringLiteral("mkntfs"), QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q")};
    QTest::newRow("exFAT") << QStringList{QStringLiteral("mkfs.exfat")};
    QTest::newRow("ext4") << QStringList{QStringLiteral("mkfs.ext4"), QStringLiteral("-q"), QStringLiteral("-F")};
}

void test_partition_images::bare_volume_is_never_overwritten()
{
    QFETCH(QStringList, format);
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("stick.img"));
    QVERIFY(test_make_sparse_file(image, 64 * MiB));
    QByteArray out;
    // takeFirst leaves only the flags in format, and the image path is then appended to them.
    const QString tool = format.takeFirst();
    QVERIFY2(test_run_tool(tool, format << image, &out) == 0, out.constData());
    const QByteArray hash = file_hash(image);
    const QStringList before = backups();

    partition_repair_c worker;
    QCOMPARE(worker.start_search(image_drive(image)), 0);
    QVERIFY(worker.wait(60000));
    QCOMPARE(worker.partition_count(), 1);
    // The volume begins at sector 0, so any table written there would overwrite its boot sector;
    // the repair must refuse with refusal_bare_file_system.
    QCOMPARE(worker.snapshot().first().start_sector, uint64_t(0));
    QCOMPARE(worker.repair_partition_table(), -1);
    QCOMPARE(int(worker.last_refusal()), int(refusal_bare_file_system));
    QCOMPARE(file_hash(image), hash);
    QCOMPARE(backups(), before);

    // XDG_CONFIG_HOME points into the temporary directory, so the command-line run keeps its
    // configuration and backups out of the user's own folder.
    const QString cli = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
    const QStringList env{QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config"))};
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--yes"), image}, &out, 60000, env),
             int(cli_refused));
    QVERIFY2(out.contains("belongs to a file system") && out.contains("Nothing written"), out.constData());
    QCOMPARE(file_hash(image), hash);
}

// GPT disks: never an MBR; a damaged copy is restored from the other exactly as it was; with both
// copies gone (the protective MBR left) a new GPT holds the finds.
void test_partition_images::gpt_disks_data()
{
    // damage names which GPT copy is zeroed, and state is the gpt_state value the search must then
    // report.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("state");
    QTest::newRow("healthy") << QStringLiteral("none") << int(gpt_intact);
    QTest::newRow("primary wiped") << QStringLiteral("primary") << int(gpt_primary_damaged);
    QTest::newRow("backup wiped") << QStringLiteral("backup") << int(gpt_backup_damaged);
    QTest::newRow("both wiped") << QStringLiteral("both") << int(gpt_none);
}

void test_partition_images::gpt_disks()
{
    QFETCH(QString, damage);
    QFETCH(int, state);
    QTemporaryDir dir;
    QString error;
    const QList<image_part_s> parts{{QStringLiteral("fat32"), 2048, 81920, QStringLiteral("EFI")},
                                    {QStringLiteral("ext4"), 83968, 65536, QStringLiteral("root")},
                                    {QStringLiteral("ntfs"), 149504, 65536, QStringLiteral("DATA")}};
    const qint64 size = 128 * MiB;
    // The image's last sector is 128 MiB / 512 - 1 = 262143.
    const qint64 last = size / 512 - 1;
    const QString image = build_disk_image(dir.path(), QStringLiteral("gpt.img"), size, parts, &error,
                                           QStringLiteral("gpt"), false);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    // The table dump and the hash are taken before any damage, so a restored disk can be compared
    // byte for byte with the healthy one.
    const QByteArray table = sfdisk_dump(image);
    const QByteArray healthy = file_hash(image);
    // The primary GPT is its header at sector 1 followed by 32 sectors of entries (sectors 1 to
    // 33). The backup copy is the last 33 sectors: 262111 to 262143.
    if (damage == QLatin1String("primary") || damage == QLatin1String("both"))
        zero_sectors(image, 1, 33);
    if (damage == QLatin1String("backup") || damage == QLatin1String("both"))
        zero_sectors(image, last - 32, 33);
    const QByteArray damaged = file_hash(image);
    // Everything outside the protective MBR, the primary GPT and the backup GPT must survive the
    // repair unchanged.
    const QByteArray rest = hash_outside(image, {{0, 33}, {last - 32, last}});

    partition_repair_c worker;
    QCOMPARE(search_finds(worker, image, parts).size(), parts.size());
    QCOMPARE(int(worker.gpt_state()), state);
    const int rc = worker.repair_partition_table();
    // An intact GPT is never rewritten: the repair refuses with refusal_gpt_intact, and the image
    // must still match the healthy hash.
    if (damage == QLatin1String("none")) {
        QCOMPARE(rc, -1);
        QCOMPARE(int(worker.last_refusal()), int(refusal_gpt_intact));
        QCOMPARE(file_hash(image), healthy);
        return;
    }
    QCOMPARE(rc, 0);
    verify_gpt(image);
    QCOMPARE(hash_outside(image, {{0, 33}, {last - 32, last}}), rest);
    // When one copy survives, restoring from it must give back the exact original bytes, so both
    // the table dump and the hash of the whole file must match the healthy disk.
    if (damage != QLatin1String("both")) {
        QCOMPARE(sfdisk_dump(image), table); // the same GUIDs, names and places as before
        QCOMPARE(file_hash(image), healthy);
    } else {
        // With both copies gone, sgdisk -p must list each partition's first and last sector, and
        // partitions 1 and 2 must carry the type GUIDs checked here.
        QByteArray out;
        QCOMPARE(test_run_tool(QStringLiteral("sgdisk"), {QStringLiteral("-p"), image}, &out), 0);
        for (const image_part_s &p : parts)
            QVERIFY2(out.contains(QByteArray::number(qulonglong(p.start))) &&
                         out.contains(QByteArray::number(qulonglong(p.start + p.sectors - 1))),
                     out.constData());
        QCOMPARE(test_run_tool(QStringLiteral("sgdisk"), {QStringLiteral("-i"), QStringLiteral("1"), image}, &out), 0);
        QVERIFY2(out.contains("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), out.constData());
        QCOMPARE(test_run_tool(QStringLiteral("sgdisk"), {QStringLiteral("-i"), QStringLiteral("2"), image}, &out), 0);
        QVERIFY2(out.contains("0FC63DAF-8483-4772-8E79-3D69D8477DE4"), out.constData());
    }
    for (const image_part_s &p : parts)
        check_file_system(image, p, dir.path());

    // The backup of the repair takes the disk back to exactly how it was found.
    partition_repair_c undo;
    undo.set_drive(image_drive(image));
    QCOMPARE(undo.undo_repair(worker.last_backup_path()), 0);
    QCOMPARE(file_hash(image), damaged);
}

// Partitions whose first sector is damaged are found through their backups: NTFS at its last
// sector, FAT32 at sector 6, exFAT at sector 12, ext4 in its block groups.
void test_partition_images::found_through_backups()
{
    // Each partition's first sector is zeroed after the image is built, so the search can only
    // find them through the backup structures listed above.
    QTemporaryDir dir;
    QString error;
    const QList<image_part_s> parts{{QStringLiteral("ntfs"), 2048, 65536},
                                    {QStringLiteral("fat32"), 67584, 81920},
                                    {QStringLiteral("exfat"), 149504, 65536},
                                    {QStringLiteral("ext4"), 215040, 131072}};
    const QString image = build_disk_image(dir.path(), QStringLiteral("damaged.img"), 192 * MiB, parts, &error);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    // These are the first sectors of the NTFS, FAT32 and exFAT partitions.
    zero_sectors(image, 2048, 1);
    zero_sectors(image, 67584, 1);
    zero_sectors(image, 149504, 1);
    // The superblock's 1024 bytes sit in sectors 2 and 3 of the partition; zeroing four sectors
    // from 215040 covers 215040 to 215043.
    zero_sectors(image, 215040, 4); // the primary superblock, 1024 bytes in
    partition_repair_c worker;
    const QList<partition_item_s> found = search_finds(worker, image, parts);
    QCOMPARE(found.size(), parts.size());
    // Each find must be marked as coming from a backup, not from the damaged first sector.
    for (const partition_item_s &p : found)
        QVERIFY(p.from_backup);
}

// Images that are not the drive's plain bytes (a QCOW2 container, a split raw image) are searched
// like the raw image but never written: a raw write there would corrupt the container.
void test_partition_images::container_images_are_never_written()
{
    VORN_REQUIRE_TOOL("qemu-img");
    QTemporaryDir dir;
    QString error;
    const QList<image_part_s> parts{{QStringLiteral("fat16"), 2048, 40960}};
    const QString raw = build_disk_image(dir.path(), QStringLiteral("disk.img"), 32 * MiB, parts, &error);
    QVERIFY2(!raw.isEmpty(), qPrintable(error));
    QByteArray out;
    const QString qcow = dir.filePath(QStringLiteral("disk.qcow2"));
    // The raw image is converted to QCOW2 and also split into 16 MiB pieces with three-digit
    // suffixes starting at 001. A 32 MiB image gives piece.001 and piece.002, and only the first
    // is searched.
    QCOMPARE(test_run_tool(QStringLiteral("qemu-img"), {QStringLiteral("convert"), QStringLiteral("-O"), QStringLiteral("qcow2"), raw, qcow}, &out), 0);
    QCOMPARE(test_run_tool(QStringLiteral("split"), {QStringLiteral("-b"), QStringLiteral("16M"), QStringLiteral("-d"), QStringLiteral("-a"), QStringLiteral("3"), QStringLiteral("--numeric-suffixes=1"), raw, dir.filePath(QStringLiteral("piece."))}, &out), 0);
    // Each image must still yield the FAT16 partition, then be refused with refusal_not_raw, leave
    // no backup path and keep its hash.
    for (const QString &image : {qcow, dir.filePath(QStringLiteral("piece.001"))}) {
        const QByteArray hash = file_hash(image);
        partition_repair_c worker;
        QCOMPARE(search_finds(worker, image, parts).size(), parts.size());
        QCOMPARE(worker.repair_partition_table(), -1);
        QCOMPARE(int(worker.last_refusal()), int(refusal_not_raw));
        QVERIFY(worker.last_backup_path().isEmpty());
        QCOMPARE(file_hash(image), hash);
    }
}

// The commands as a user runs them: the listing in JSON, a dry run that writes nothing, a repair.
void test_partition_images::command_line()
{
    QTemporaryDir dir;
    QString error;
    // NTFS takes sectors 63 to 20542, so FAT32 starts right after it at 63 + 20480 = 20543.
    const QList<image_part_s> parts{{QStringLiteral("ntfs"), 63, 20480}, {QStringLiteral("fat32"), 20543, 71680}};
    const QString image = build_disk_image(dir.path(), QStringLiteral("cli.img"), 64 * MiB, parts, &error);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    const QString cli = test_bin_dir() + QStringLiteral("/vornrecovery-cli");
    QVERIFY(test_have_tool(cli));
    const QStringList env{QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config"))};

    QByteArray out;
    // Rows in the JSON listing are numbered from 1, and their sectors are compared with the layout
    // built above.
    QCOMPARE(test_run_tool(cli, {QStringLiteral("partitions"), QStringLiteral("--json"), image}, &out, 60000, env), 0);
    const QJsonArray rows =
        QJsonDocument::fromJson(out.mid(out.indexOf('{'))).object()[QStringLiteral("partitions")].toArray();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].toObject()[QStringLiteral("number")].toInt(), 1);
    QCOMPARE(rows[0].toObject()[QStringLiteral("file_system")].toString(), QStringLiteral("NTFS"));
    QCOMPARE(rows[1].toObject()[QStringLiteral("start_sector")].toInteger(), qint64(20543));
    QCOMPARE(rows[1].toObject()[QStringLiteral("end_sector")].toInteger(), qint64(20543 + 71680 - 1));

    const QByteArray hash = file_hash(image);
    // Without --yes the repair only shows its plan; the message and the unchanged hash show that
    // nothing was written.
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), image}, &out, 60000, env), 0);
    QVERIFY2(out.contains("Nothing written"), out.constData());
    QCOMPARE(file_hash(image), hash);

    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--yes"), image}, &out, 60000, env), 0);
    const QByteArray folder = dir.filePath(QStringLiteral("config/VornRecovery/")).toUtf8();
    // The backup goes into the VornRecovery folder under the given config home, and its name
    // begins with "partition-backup-" followed by the image file name and a dash.
    QVERIFY2(out.contains("saved to " + folder + "partition-backup-cli.img-"), out.constData());
    QVERIFY2(out.contains("Partition table written and verified"), out.constData());
    // The backup path is taken from the output, from the folder prefix to the end of that line.
    const QByteArray backup = out.mid(out.indexOf(folder)).split('\n').first();
    QCOMPARE(test_run_tool(QStringLiteral("sfdisk"), {QStringLiteral("-d"), image}, &out), 0);
    // sfdisk -d must show the NTFS partition at sector 63 with 20480 sectors, type 7 and the
    // bootable flag.
    QVERIFY2(out.contains("start=          63, size=       20480, type=7, bootable"), out.constData());

    // --undo writes the saved sector back; a backup of another drive is refused.
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--undo"), QString::fromUtf8(backup), image},
                           &out, 60000, env), 0);
    // The undo must restore the image's exact earlier hash.
    QVERIFY2(out.contains("written back and verified"), out.constData());
    QCOMPARE(file_hash(image), hash);
    // The same backup applied to another image must be refused with cli_refused, and that image
    // must keep its hash.
    const QString other = dir.filePath(QStringLiteral("other.img"));
    QVERIFY(test_make_sparse_file(other, 32 * MiB));
    const QByteArray other_hash = file_hash(other);
    QCOMPARE(test_run_tool(cli, {QStringLiteral("repair"), QStringLiteral("--undo"), QString::fromUtf8(backup), other},
                           &out, 60000, env), int(cli_refused));
    QCOMPARE(file_hash(other), other_hash);

    // Both commands take exactly one DRIVE; one that cannot be opened fails without a search.
    const QString missing = dir.filePath(QStringLiteral("missing.img"));
    // A path that cannot be opened is refused with cli_refused. No drive, or two drives, gives
    // cli_usage.
    for (const QString &command : {QStringLiteral("partitions"), QStringLiteral("repair")}) {
        QCOMPARE(test_run_tool(cli, {command, missing}, &out, 60000, env), int(cli_refused));
        QCOMPARE(test_run_tool(cli, {command}, &out, 60000, env), int(cli_usage));
        QCOMPARE(test_run_tool(cli, {command, image, image}, &out, 60000, env), int(cli_usage));
    }
}

// QTEST_GUILESS_MAIN runs the slots without creating a GUI application.
QTEST_GUILESS_MAIN(test_partition_images)
#include "test_partition_images.moc"
