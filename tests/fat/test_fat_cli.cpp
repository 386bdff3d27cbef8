// vornrecovery-cli scan and recover on FAT images: partitions of a disk image, JSON listing,
// recovered folders, hostile names kept inside the output folder.

#include "tests/fat/fat_fixture.h"
#include "tests/support/test_tools.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// The CLI is taken from the directory of the test binaries. initTestCase checks that it is
// executable before any test slot runs it.
QString cli() { return test_bin_dir() + QStringLiteral("/vornrecovery-cli"); }

// The returned status is compared with 0, 1 or 2 in the tests. Pass out to get the tool's output
// for message and JSON checks.
int run_cli(const QStringList &args, QByteArray *out = nullptr)
{
    return test_run_tool(cli(), args, out);
}

// stdout only: the JSON document begins at the first "{".
QJsonObject json_of(const QByteArray &output)
{
    // The output is cut from the first "{" to the last "}", so text printed before or after the
    // JSON document is ignored. For "scan...\n{...}\n" the slice starts at the brace.
    return QJsonDocument::fromJson(output.mid(output.indexOf('{'), output.lastIndexOf('}') - output.indexOf('{') + 1)).object();
}

// Fills one 16-byte MBR partition record at 446 + slot * 16, so slot 1 lands at 462. The type byte
// goes at +4, the start sector at +8 and the sector count at +12, both little-endian. Each call
// also writes the 0x55 0xAA signature at 510.
void mbr_entry(QByteArray &disk, int slot, uint8_t type, uint32_t start, uint32_t count)
{
    auto *p = reinterpret_cast<uchar *>(disk.data()) + 446 + slot * 16;
    p[4] = type;
    qToLittleEndian<quint32>(start, p + 8);
    qToLittleEndian<quint32>(count, p + 12);
    disk[510] = char(0x55);
    disk[511] = char(0xAA);
}

} // namespace

// All slots share tmp, disk and secret. initTestCase must build the disk image before the other
// slots use it.
class test_fat_cli : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString disk; // MBR: partition 1 empty at 2048, partition 2 FAT16 at 6144
    // Holds the bytes of the deleted file, which recovery must return exactly.
    QByteArray secret;

private Q_SLOTS:
    void initTestCase()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        QVERIFY(QFileInfo(cli()).isExecutable());
        const QString vol = tmp.filePath(QStringLiteral("vol.img"));
        QVERIFY(fat_make_image(vol, 16, 8192, {QStringLiteral("-s"), QStringLiteral("1")}));
        // This is 6003 bytes. With one 512-byte sector per cluster it spans 12 clusters, so
        // recovery must read past the first cluster.
        secret = QByteArray(6000, 's') + "end";
        QVERIFY(fat_mtools("mmd", vol, {"::/Reports"}));
        QVERIFY(fat_mtools("mcopy", vol, {fat_host_file(tmp.path(), "s", secret), "::/Reports/Q3.TXT"}));
        QVERIFY(fat_mtools("mcopy", vol, {fat_host_file(tmp.path(), "k", "kept"), "::/Reports/KEEP.TXT"}));
        // The file is deleted after KEEP.TXT is written, which leaves a deleted entry beside a
        // live one in Reports. The deletion mark replaces its first letter, so it is listed as
        // "#3.TXT".
        QVERIFY(fat_mtools("mdel", vol, {"::/Reports/Q3.TXT"}));
        // 6144 zero sectors come before the volume, so the FAT image starts at sector 6144.
        // Partition 1 (2048 to 6143) lies wholly in these zeros and has no file system.
        QByteArray bytes(6144 * 512, '\0');
        mbr_entry(bytes, 0, 0x83, 2048, 4096);
        // The 8192 KiB volume is 16384 sectors of 512 bytes, which gives 8192 * 2.
        mbr_entry(bytes, 1, 0x06, 6144, 8192 * 2);
        bytes += test_read_file(vol);
        disk = tmp.filePath(QStringLiteral("disk.img"));
        QVERIFY(test_write_file(disk, bytes));
    }

    void scan_partition_as_json()
    {
        QByteArray out;
        // Without --partition the disk offers two volumes and the CLI refuses, as the "several
        // volumes" row checks.
        QCOMPARE(run_cli({"scan", "--json", disk, "--partition", "2"}, &out), 0);
        const QJsonObject doc = json_of(out);
        QCOMPARE(doc.value("volume").toObject().value("file_system").toString(), QStringLiteral("FAT16"));
        const QJsonArray entries = doc.value("files").toArray();
        // The test relies on this order: the folder, then the deleted file, then the live one.
        QCOMPARE(entries.size(), 3);
        const QJsonObject dir = entries[0].toObject(), file = entries[1].toObject(), live = entries[2].toObject();
        QCOMPARE(live.value("path").toString(), QStringLiteral("/Reports/KEEP.TXT"));
        QVERIFY(!live.value("deleted").toBool());
        QCOMPARE(live.value("size").toInteger(), qint64(4));
        QCOMPARE(dir.value("path").toString(), QStringLiteral("/Reports"));
        // An entry that sits directly in the root is reported with a null parent_id.
        QVERIFY(dir.value("parent_id").isNull());
        QCOMPARE(file.value("path").toString(), QStringLiteral("/Reports/#3.TXT"));
        QCOMPARE(file.value("parent_id").toInteger(), dir.value("id").toInteger());
        QCOMPARE(file.value("size").toInteger(), qint64(secret.size()));
        QVERIFY(file.value("deleted").toBool());
        QCOMPARE(file.value("condition").toString(), QStringLiteral("name incomplete")); // its first letter is lost
        QCOMPARE(dir.value("condition").toString(), QStringLiteral("ok"));
        QVERIFY(!file.value("directory").toBool());
        QVERIFY(file.value("modified_time").toInteger() > 0);
    }

    void scan_for_people()
    {
        QByteArray out;
        QCOMPARE(run_cli({"scan", disk, "--partition", "2"}, &out), 0);
        // In the readable listing, children are indented by two spaces under their folder's line.
        QVERIFY(out.contains("Reports/"));
        QVERIFY(out.contains("  #3.TXT"));
        QVERIFY(out.contains("deleted"));
    }

    void usage_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        // Each row holds the arguments, the expected exit status and text the output must contain.
        // Usage errors give 2, while a deep scan of the whole disk succeeds with 0.
        QTest::newRow("no source") << QStringList{"scan"} << 2 << QByteArray("one SOURCE");
        QTest::newRow("several volumes") << QStringList{"scan", "DISK"} << 2 << QByteArray("--partition");
        QTest::newRow("no such partition") << QStringList{"scan", "DISK", "--partition", "7"} << 2 << QByteArray("no partition 7");
        QTest::newRow("no file system") << QStringList{"scan", "DISK", "--partition", "1"} << 2 << QByteArray("no quick scan");
        QTest::newRow("deep scan of the whole disk") << QStringList{"scan", "--deep", "DISK"} << 0 << QByteArray("deep scan");
        QTest::newRow("recover without --out") << QStringList{"recover", "DISK"} << 2 << QByteArray("--out");
        QTest::newRow("missing file") << QStringList{"scan", "/nonexistent/x.img"} << 2
                                      << QByteArray("cannot open '/nonexistent/x.img': No such file or directory");
    }
    void usage_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        // Each "DISK" argument becomes the image path built in initTestCase.
        args.replaceInStrings(QStringLiteral("DISK"), disk);
        QByteArray out;
        QCOMPARE(run_cli(args, &out), status);
        // The output is printed on failure so the actual message shows in the log.
        QVERIFY2(out.contains(message), out.constData());
    }

    void recover_keeps_folders()
    {
        const QString dest = tmp.filePath(QStringLiteral("out"));
        QByteArray out;
        // Every found file, live and deleted; with --deleted-only the deleted one alone.
        QCOMPARE(run_cli({"recover", disk, "--partition", "2", "--out", dest}, &out), 0);
        QVERIFY2(out.contains("2 files written, 0 partially recovered (unreadable sectors), 0 overwritten, 0 failed"),
                 out.constData());
        // The folder structure is kept, so both files land under Reports/ inside dest.
        QCOMPARE(test_files_below(dest), (QStringList{"Reports/#3.TXT", "Reports/KEEP.TXT"}));
        QCOMPARE(test_read_file(dest + "/Reports/#3.TXT"), secret);
        QCOMPARE(test_read_file(dest + "/Reports/KEEP.TXT"), QByteArray("kept"));
        const QString deleted = tmp.filePath(QStringLiteral("deleted"));
        // With --deleted-only, KEEP.TXT is left out. The out buffer is reused here.
        QCOMPARE(run_cli({"recover", disk, "--partition", "2", "--out", deleted, "--deleted-only"}, &out), 0);
        QCOMPARE(test_files_below(deleted), QStringList{"Reports/#3.TXT"});
    }

    // Names from the disk never lead outside the output folder, and two deleted files of the
    // same name in one folder are both written.
    void hostile_names()
    {
        const QString img = tmp.filePath(QStringLiteral("hostile.img"));
        QVERIFY(fat_make_image(img, 12, 1440));
        fat_patch_s p(test_read_file(img));
        const QByteArray up("UP~1       ");
        const QByteArray dots("DOTS~1     ");
        // Builds a 4-byte deleted regular file (attribute 0x20) by putting 0xE5 in the first name
        // byte.
        auto deleted = [](QByteArray name, uint32_t cluster) {
            name[0] = char(0xE5);
            return fat_short_entry(name, 0x20, cluster, 4);
        };
        // The root holds UP~1 at cluster 40 with the long name "../../evil" and DOTS~1 at 41 with
        // the long name "..". It also holds a deleted file whose 8.3 name contains "X/../AB" and
        // two deleted files both named X1.TXT.
        p.put(p.root_slot(0), fat_long_entries(QStringLiteral("../../evil"), up) + fat_short_entry(up, 0x10, 40, 0) +
                                  fat_long_entries(QStringLiteral(".."), dots) + fat_short_entry(dots, 0x10, 41, 0) +
                                  deleted("X/../AB TXT", 300) + deleted("X1      TXT", 301) + deleted("X1      TXT", 302));
        p.put(p.cluster_offset(40), deleted("X2      TXT", 303));
        p.put(p.cluster_offset(41), deleted("X3      TXT", 304));
        // 0xFFF ends a FAT12 chain, so each folder is one cluster long and is walked.
        p.set_fat(40, 0xFFF);
        p.set_fat(41, 0xFFF);
        QVERIFY(test_write_file(img, p.bytes));
        const QString dest = tmp.filePath(QStringLiteral("hostile/out"));
        QByteArray out;
        // Their clusters hold only zeros, so the files are doubtful and the status is 1.
        QCOMPARE(run_cli({"recover", img, "--out", dest}, &out), 1);
        QVERIFY2(out.contains("5 doubtful"), out.constData());
        // Slashes in names become "_", so "../../evil" becomes ".._.._evil". The folder named ".."
        // is written as id41. One of the two #1.TXT files gets " (older)".
        const QStringList expected{"#1 (older).TXT", "#1.TXT", "#_.._AB.TXT", ".._.._evil/#2.TXT", "id41/#3.TXT"};
        QCOMPARE(test_files_below(dest), expected);
        // Counting the files under hostile/ finds the same five, so nothing was written outside
        // out/.
        QCOMPARE(test_files_below(tmp.filePath(QStringLiteral("hostile"))).size(), 5); // nothing beside out/
    }
};

// The .moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(test_fat_cli)
#include "test_fat_cli.moc"
