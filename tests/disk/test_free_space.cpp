// Free space of unmounted FAT, NTFS and exFAT volumes, read from their own structures and
// compared with what fsck.fat, ntfsinfo and dump.exfat count on the same images.

#include "disk/volume_enum.h"
#include "disk/volume_item.h"
#include "engines/free_space.h"
#include "platform/drives.h"
#include "tests/platform/fixtures.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Shell helpers the build scripts share: "$1" is the image.
const QString prelude = QStringLiteral(
    "set -e\n"
    "blob() { head -c \"$1\" /dev/urandom > \"$img.blob\"; }\n"
    "fat_files() { for i in 1 2 3 4; do blob $((i * 41000)); mcopy -i \"$img\" \"$img.blob\" ::f$i.bin; done;"
    " mmd -i \"$img\" ::dir; blob 9000; mcopy -i \"$img\" \"$img.blob\" ::dir/g.bin; mdel -i \"$img\" ::f2.bin; }\n"
    "img=$1\n");

// The peer tools' counts of free bytes, printed as one number.
const QString fsck_fat = QStringLiteral(
    "fsck.fat -n -v \"$1\" | awk '/bytes per cluster/{c=$1} / clusters$/{split($(NF-1),a,\"/\"); f=(a[2]-a[1])*c}"
    " END{printf \"%.0f\\n\", f}'");
// awk splits each ntfsinfo line on colons, keeps the cluster size and multiplies it by the first
// word after "Free Clusters:". The %.0f format prints the product as a whole number, because awk's
// default output format would write a large byte count in exponent form.
const QString ntfsinfo = QStringLiteral(
    "ntfsinfo -m \"$1\" | awk -F: '/^\\tCluster Size:/{c=$2} /Free Clusters:/{split($2,a,\" \"); f=a[1]*c}"
    " END{printf \"%.0f\\n\", f}'");
// Same scheme for dump.exfat: the cluster size times the free cluster count, printed with %.0f so
// that it parses as an integer.
const QString dump_exfat = QStringLiteral(
    "dump.exfat \"$1\" | awk -F: '/^Cluster size:/{c=$2} /^Free Clusters:/{f=$2*c} END{printf \"%.0f\\n\", f}'");

// An exFAT volume written through the FUSE driver on a loop device.
const QString exfat_fuse = QStringLiteral(
    "truncate -s 24M \"$img\"; mkfs.exfat -c 4096 \"$img\" >/dev/null\n"
    "mnt=$(mktemp -d); loop=$(losetup -f --show \"$img\")\n"
    "trap 'mountpoint -q \"$mnt\" && umount \"$mnt\"; losetup -d \"$loop\"; rmdir \"$mnt\"' EXIT\n"
    "mount.exfat-fuse \"$loop\" \"$mnt\"\n"
    "head -c 700000 /dev/urandom > \"$mnt/a.bin\"; mkdir \"$mnt/d\"; head -c 5000 /dev/urandom > \"$mnt/d/b.bin\"\n"
    "head -c 300000 /dev/urandom > \"$mnt/c.bin\"; rm \"$mnt/a.bin\"; sync\n"
    "for i in $(seq 1 50); do umount \"$mnt\" 2>/dev/null && break; sleep 0.1; done\n");

} // namespace

// Each test builds disk images with shell tools inside one temporary directory. It then compares
// the free space the engines compute against the counts of the peer tools, or against failure when
// the image is damaged.
class test_free_space : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Counts the images made so far, so every image in tmp gets a distinct name.
    int made = 0;

    // The counter is incremented before use, so the first image is v1.img, then v2.img, and so on.
    QString fresh_path() { return tmp.path() + QStringLiteral("/v%1.img").arg(++made); }

    // Runs the prelude followed by the row's script. It returns true only if the whole script
    // exited with 0, and because the prelude sets -e, any failing command ends the script early.
    static bool build(const QString &image, const QString &script)
    {
        QByteArray out;
        // The "sh" after the script becomes $0, so the image path lands in $1, which the prelude
        // copies into img.
        const int rc = test_run_tool(QStringLiteral("sh"), {QStringLiteral("-c"), prelude + script,
                                                            QStringLiteral("sh"), image}, &out);
        // The random blob written by blob() is removed whether or not the script succeeded, so it
        // never sits next to the images.
        QFile::remove(image + QStringLiteral(".blob"));
        // On failure the captured output is logged, since the QVERIFY on the result alone would
        // not show why the script failed.
        if (rc != 0)
            qWarning("%s", out.constData());
        return rc == 0;
    }
    // Returns the peer tool's count in bytes, or -1 if the pipeline failed or its last output line
    // is not an integer. Only the last line is parsed, so anything printed before the awk result
    // is ignored.
    static qint64 peer_count(const QString &image, const QString &oracle)
    {
        QByteArray out;
        if (test_run_tool(QStringLiteral("sh"), {QStringLiteral("-c"), oracle, QStringLiteral("sh"), image}, &out) != 0)
            return -1;
        bool ok = false;
        const qint64 n = out.trimmed().split('\n').last().toLongLong(&ok);
        return ok ? n : -1;
    }
    // Opens the image as a source starting at offset and spanning length bytes. It returns what
    // volume_free_bytes returns: 0 with free_bytes set on success, and -1 with free_bytes zeroed
    // on damaged or unreadable volumes, as the tests below expect.
    static int ours(const QString &fs, const QString &image, uint64_t offset, uint64_t length, uint64_t &free_bytes)
    {
        return volume_free_bytes(fs, file_source_c::open(image, offset, length), free_bytes);
    }

private Q_SLOTS:
    // A QSKIP here skips every test in the class, so a missing tool never produces a failing
    // result.
    void initTestCase()
    {
        for (const char *tool : {"mkfs.fat", "mcopy", "fsck.fat", "mkntfs", "ntfscp", "ntfsinfo", "mkfs.exfat",
                                 "dump.exfat", "sfdisk"})
            if (!test_have_tool(QString::fromLatin1(tool)))
                QSKIP(qPrintable(QStringLiteral("'%1' is not installed").arg(QString::fromLatin1(tool))));
        // Checked after the tools, so that a machine without them skips the tests rather than
        // failing on the directory.
        QVERIFY(tmp.isValid());
    }

    // Each row names the file system passed to the engine, the script that builds the image, the
    // peer command that counts its free bytes, and whether the script needs root.
    void matches_peer_tools_data()
    {
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("oracle");
        QTest::addColumn<bool>("needs_root");
        QTest::newRow("FAT12 with files, one deleted")
            << "FAT12" << "truncate -s 3M \"$img\"; mkfs.fat -F 12 \"$img\" >/dev/null; fat_files" << fsck_fat << false;
        // One 2048-byte sector per cluster, so the engine must take both the sector size and the
        // cluster size from the boot sector rather than assume 512.
        QTest::newRow("FAT16, 2048-byte sectors")
            << "FAT16" << "truncate -s 24M \"$img\"; mkfs.fat -F 16 -S 2048 -s 1 \"$img\" >/dev/null; fat_files"
            << fsck_fat << false;
        // FSInfo says 12345 clusters are free: the FAT itself decides.
        QTest::newRow("FAT32 with a stale FSInfo count")
            << "FAT32"
            << "truncate -s 40M \"$img\"; mkfs.fat -F 32 -s 1 \"$img\" >/dev/null; fat_files\n"
               "printf '\\071\\060\\000\\000' | dd of=\"$img\" bs=1 seek=1000 conv=notrunc 2>/dev/null"
            << fsck_fat << false;
        // An empty FAT32 whose cluster count does not fill its last FAT sector, so entries past
        // the last cluster must not add to the count.
        QTest::newRow("FAT32 empty, last FAT sector partly used")
            << "FAT32" << "truncate -s 45M \"$img\"; mkfs.fat -F 32 -s 1 \"$img\" >/dev/null" << fsck_fat << false;
        QTest::newRow("NTFS with files")
            << "NTFS"
            << "truncate -s 32M \"$img\"; mkntfs -F -Q -q \"$img\" 2>/dev/null\n"
               "blob 1000000; ntfscp -f \"$img\" \"$img.blob\" big.bin >/dev/null\n"
               "blob 3000; ntfscp -f \"$img\" \"$img.blob\" small.bin >/dev/null"
            << ntfsinfo << false;
        // 512-byte clusters on 6 GiB: a bitmap of 1.5 MiB, read in more than one piece.
        QTest::newRow("NTFS, large bitmap")
            << "NTFS" << "truncate -s 6G \"$img\"; mkntfs -F -Q -q -c 512 \"$img\" 2>/dev/null" << ntfsinfo << false;
        QTest::newRow("exFAT empty") << "exFAT" << "truncate -s 64M \"$img\"; mkfs.exfat \"$img\" >/dev/null"
                                     << dump_exfat << false;
        // Files are written and one is removed through a real mount, so only root can set up the
        // loop device.
        QTest::newRow("exFAT with files, one deleted") << "exFAT" << exfat_fuse << dump_exfat << true;
    }
    void matches_peer_tools()
    {
        QFETCH(QString, fs);
        QFETCH(QString, script);
        QFETCH(QString, oracle);
        QFETCH(bool, needs_root);
        // Skips only this row, so the other rows still run without root.
        if (needs_root && geteuid() != 0)
            QSKIP("needs root for a loop device");
        const QString image = fresh_path();
        QVERIFY(build(image, script));
        const qint64 expected = peer_count(image, oracle);
        // The peer tool failing gives -1. Every image here still has free space, so zero would
        // also point to a bad count.
        QVERIFY(expected > 0);
        uint64_t got = 0;
        // Offset 0 with length UINT64_MAX, as every caller in this file passes for a whole image.
        QCOMPARE(ours(fs, image, 0, UINT64_MAX, got), 0);
        // The image is removed before the final compare, so a mismatch does not leave a large
        // image behind in tmp.
        QFile::remove(image);
        QCOMPARE(qint64(got), expected);
    }

    // Damaged structures give no number rather than a wrong one.
    void damaged_data()
    {
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("script");
        QTest::addColumn<qint64>("cut");       // bytes kept of the image; -1 keeps all
        QTest::addColumn<qint64>("patch_at");  // -1: no patch
        QTest::addColumn<QByteArray>("patch");
        const QString fat16 = "truncate -s 16M \"$img\"; mkfs.fat -F 16 -s 1 \"$img\" >/dev/null";
        const QString ntfs = "truncate -s 16M \"$img\"; mkntfs -F -Q -q \"$img\" 2>/dev/null";
        const QString exfat = "truncate -s 16M \"$img\"; mkfs.exfat \"$img\" >/dev/null";
        QTest::newRow("FAT cut inside the FAT") << "FAT16" << fat16 << qint64(20000) << qint64(-1) << QByteArray();
        // Byte 13 of the FAT boot sector is the sectors-per-cluster field. Here it is set to 3.
        QTest::newRow("FAT count of sectors per cluster not a power of two")
            << "FAT16" << fat16 << qint64(-1) << qint64(13) << QByteArray("\x03", 1);
        // Byte 16 is the number of FAT copies. It is set to zero.
        QTest::newRow("FAT with no FAT copies") << "FAT16" << fat16 << qint64(-1) << qint64(16) << QByteArray("\x00", 1);
        // Bytes 22 and 23 hold the sectors per FAT, little-endian. 0x7fff gives 32767 sectors,
        // about 16 MiB for one copy, which with the reserved sectors and a second copy cannot fit
        // in the 16 MiB image.
        QTest::newRow("FAT bigger than the source says")
            << "FAT16" << fat16 << qint64(-1) << qint64(22) << QByteArray("\xff\x7f", 2);
        // $MFT starts at cluster 4 (16 KiB); record 6 lies 6 KiB further.
        QTest::newRow("NTFS $Bitmap record wiped")
            << "NTFS" << ntfs << qint64(-1) << qint64(16384 + 6 * 1024) << QByteArray(1024, '\0');
        QTest::newRow("NTFS cut before the bitmap") << "NTFS" << ntfs << qint64(1 << 20) << qint64(-1) << QByteArray();
        QTest::newRow("exFAT cut before the bitmap") << "exFAT" << exfat << qint64(1 << 20) << qint64(-1) << QByteArray();
        // The last three rows leave the image intact and only name the wrong file system, or one
        // that no engine reads.
        QTest::newRow("not the file system named") << "NTFS" << fat16 << qint64(-1) << qint64(-1) << QByteArray();
        QTest::newRow("ext volume named, FAT found") << "ext4" << fat16 << qint64(-1) << qint64(-1) << QByteArray();
        QTest::newRow("file system no engine reads") << "btrfs" << fat16 << qint64(-1) << qint64(-1) << QByteArray();
    }
    void damaged()
    {
        QFETCH(QString, fs);
        QFETCH(QString, script);
        QFETCH(qint64, cut);
        QFETCH(qint64, patch_at);
        QFETCH(QByteArray, patch);
        const QString image = fresh_path();
        QVERIFY(build(image, script));
        QFile f(image);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (cut >= 0)
            QVERIFY(f.resize(cut));
        if (patch_at >= 0)
            QVERIFY(f.seek(patch_at) && f.write(patch) == patch.size());
        f.close();
        // Starts at a value other than zero, so the check below proves the failing call cleared
        // it.
        uint64_t got = 123;
        // Every damaged or mismatched volume must fail with -1 instead of returning a partial
        // count.
        QCOMPARE(ours(fs, image, 0, UINT64_MAX, got), -1);
        QCOMPARE(got, uint64_t(0));
        QFile::remove(image);
    }

    // The volume list gives unmounted image partitions their free space; a partition without a
    // file system has none to tell.
    void listed_volumes()
    {
        const QString root = tmp.path() + QStringLiteral("/root");
        QDir().mkpath(root);
        // The root points at an empty directory, so enumeration finds only the image added below.
        platform_set_root(root); // no real disks
        const QString disk = tmp.path() + QStringLiteral("/disk.img");
        // MBR partitions at sectors 2048, 43008 and 124928, typed 6 (FAT16), 7 (NTFS) and 83
        // (Linux). The third partition is given no file system.
        QVERIFY(fixture_partition(disk, 96, QStringLiteral("label: dos\nstart=2048, size=40960, type=6\n"
                                                            "start=43008, size=81920, type=7\n"
                                                            "start=124928, size=8192, type=83\n")));
        QVERIFY(fixture_mkfs_fat(disk, 16, 2048, 40960, QStringLiteral("PART1")));
        QVERIFY(fixture_mkntfs(disk, 43008, 81920, QStringLiteral("PART2")));
        // mtools' "@@" gives a byte offset into the image: 1048576 is 2048 sectors of 512 bytes,
        // the start of partition 1.
        QVERIFY(build(disk, QStringLiteral("for i in 1 2; do blob 200000; mcopy -i \"$img@@1048576\" \"$img.blob\" ::f$i.bin; done")));

        // Images are cleared before adding this one so that no earlier image is listed, and
        // cleared again afterwards so that later tests see none.
        platform_clear_images();
        QCOMPARE(platform_add_image(disk), 0);
        enumerate_volumes();
        platform_clear_images();
        QStringList got, expected;
        // Starts at index 1. The remaining entries are compared, in order, with the three
        // partitions.
        for (qsizetype i = 1; i < volume_list.size(); ++i) {
            const volume_item_s &v = volume_list[i];
            got << QStringLiteral("%1|%2").arg(v.partition_number).arg(v.free_bytes);
        }
        // Each partition cut out and counted by its peer tool.
        const QList<std::tuple<int, qint64, qint64, QString>> parts{
            {1, 2048, 40960, fsck_fat}, {2, 43008, 81920, ntfsinfo}, {3, 124928, 8192, QString()}};
        // Each partition is copied out with dd in 512-byte sectors and counted by its own peer
        // tool on that piece alone.
        for (const auto &[number, start, sectors, oracle] : parts) {
            qint64 count = 0;
            // The partition without a file system has no tool, and its expected free space stays
            // 0.
            if (!oracle.isEmpty()) {
                const QString piece = tmp.path() + QStringLiteral("/piece.img");
                QCOMPARE(test_run_tool(QStringLiteral("dd"),
                                       {QStringLiteral("if=") + disk, QStringLiteral("of=") + piece,
                                        QStringLiteral("bs=512"), QStringLiteral("skip=%1").arg(start),
                                        QStringLiteral("count=%1").arg(sectors), QStringLiteral("status=none")}),
                         0);
                count = peer_count(piece, oracle);
                QFile::remove(piece);
                QVERIFY(count > 0);
            }
            expected << QStringLiteral("%1|%2").arg(number).arg(count);
        }
        // The lists are compared whole, so the order, the number of entries and each count must
        // all match.
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(test_free_space)
#include "test_free_space.moc"
