// Disk image files as drives: their partitions or bare file system become volumes.

#include "app/settings.h"
#include "disk/drive_enum.h"
#include "disk/drive_item.h"
#include "engines/fat/sector_layer.h"
#include "platform/drives.h"
#include "platform/volumes.h"
#include "tests/platform/fixtures.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Fixture images are built once in initTestCase inside the temporary folder and read by every
// later slot; slots that add images clear them again so the drive numbering in the next slot
// starts from zero.
class test_images : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Joins a name under the temporary folder; the name may carry a subfolder.
    QString path(const QString &name) const { return tmp.path() + QLatin1Char('/') + name; }

    // "suffix|partition|file system|label|length" per volume.
    static QStringList describe(const QString &image)
    {
        // Each volume becomes one line, so a missing or extra volume shows as a list of a
        // different length.
        QStringList out;
        // Drive number 7 is passed in so that the check below can see it carried into each record.
        for (const platform_volume_s &v : platform_image_volumes(image, 7)) {
            // The device name is the image path plus a suffix, so cutting off the image path
            // leaves "#1", "#5" or empty for a bare file system; for example the first GPT
            // partition gives "#1|1|FAT16|GPTFAT|20971520", 40960 sectors of 512 bytes.
            out << QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(v.device_name.mid(image.size()))
                       .arg(v.location.partition_number)
                       .arg(v.file_system, v.label)
                       .arg(v.location.length);
            // An image volume has no mount points, is named after its device, is as large as its
            // area and reports no free space; any record that breaks this adds an extra line, so
            // the comparison fails and names it.
            if (v.volume_name != v.device_name || v.mount_points.size() || v.location.drive_number != 7 ||
                v.total_bytes != v.location.length || v.free_bytes != 0)
                out << QStringLiteral("bad record for ") + v.device_name;
        }
        return out;
    }

private Q_SLOTS:
    // Without these tools none of the fixtures can be made, so the whole test is skipped.
    void initTestCase()
    {
        VORN_REQUIRE_TOOL("sfdisk");
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mkntfs");
        QVERIFY(tmp.isValid());
        QDir().mkpath(path(QStringLiteral("root")));
        platform_set_root(path(QStringLiteral("root"))); // no real disks

        // 4 << 20 is 4194304 bytes, the length expected for the bare FAT12 volume.
        QVERIFY(test_make_sparse_file(path(QStringLiteral("bare.img")), 4 << 20));
        QVERIFY(fixture_mkfs_fat(path(QStringLiteral("bare.img")), 12, 0, 8192, QStringLiteral("BARE")));

        const QString gpt = path(QStringLiteral("gpt.img"));
        // The second partition, 20480 sectors or 10485760 bytes, gets no file system, so it lists
        // with empty file system and label fields.
        QVERIFY(fixture_partition(gpt, 64, QStringLiteral("label: gpt\nstart=2048, size=40960\nstart=43008, size=20480\n")));
        QVERIFY(fixture_mkfs_fat(gpt, 16, 2048, 40960, QStringLiteral("GPTFAT")));

        // An NTFS primary and a FAT32 logical partition inside an extended one.
        const QString mbr = path(QStringLiteral("mbr.img"));
        // Type 5 is the extended partition. Only the logical partition inside it is expected as a
        // volume, numbered 5, with 100000 sectors giving 51200000 bytes.
        QVERIFY(fixture_partition(mbr, 128, QStringLiteral("label: dos\nstart=2048, size=40960, type=7\n"
                                                           "start=43008, size=200000, type=5\n"
                                                           "start=45056, size=100000, type=c\n")));
        QVERIFY(fixture_mkntfs(mbr, 2048, 40960, QStringLiteral("WINDATA")));
        QVERIFY(fixture_mkfs_fat(mbr, 32, 45056, 100000, QStringLiteral("LOGIC")));

        // Cut to 24 MiB: the second partition runs past the end, the third starts beyond it.
        const QString cut = path(QStringLiteral("truncated.img"));
        QVERIFY(fixture_partition(cut, 64, QStringLiteral("label: dos\nstart=2048, size=40960, type=6\n"
                                                          "start=45056, size=40960, type=6\n"
                                                          "start=100000, size=20000, type=6\n")));
        QVERIFY(fixture_mkfs_fat(cut, 16, 2048, 40960, QStringLiteral("CUT")));
        // 24 MiB is 49152 sectors. The second partition starts at 45056, so only 4096 sectors
        // (2097152 bytes) remain, and that is its expected length. The third partition starts at
        // 100000, past the end, and is expected to be absent.
        QVERIFY(QFile::resize(cut, 24 << 20));

        QVERIFY(fixture_partition(path(QStringLiteral("emptygpt.img")), 8, QStringLiteral("label: gpt\n")));
        // The bytes come from a multiplicative hash, so they hold neither a partition table nor a
        // file system, and the whole 1 MiB file is expected as a single blank volume.
        QByteArray noise(1 << 20, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 2654435761u) >> 13);
        QVERIFY(test_write_file(path(QStringLiteral("noise.img")), noise));
    }

    void image_volumes_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QStringList>("expected");
        // A bare file system is partition 0 and has no suffix.
        QTest::newRow("bare FAT12") << "bare.img" << QStringList{"|0|FAT12|BARE|4194304"};
        QTest::newRow("GPT, FAT16 and blank") << "gpt.img" << QStringList{"#1|1|FAT16|GPTFAT|20971520", "#2|2|||10485760"};
        QTest::newRow("MBR, NTFS and logical FAT32")
            << "mbr.img" << QStringList{"#1|1|NTFS|WINDATA|20971520", "#5|5|FAT32|LOGIC|51200000"};
        QTest::newRow("table past the end") << "truncated.img"
                                            << QStringList{"#1|1|FAT16|CUT|20971520", "#2|2|||2097152"};
        QTest::newRow("empty GPT") << "emptygpt.img" << QStringList{"|0|||8388608"};
        QTest::newRow("no table, no file system") << "noise.img" << QStringList{"|0|||1048576"};
    }
    void image_volumes()
    {
        QFETCH(QString, image);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(path(image)), expected);
    }

    // The partitions, file systems and labels of a container copy are those of the raw image;
    // the labels of NTFS and of the logical FAT32 lie past the areas read first.
    void image_volumes_in_containers_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("format");
        for (const char *image : {"bare.img", "gpt.img", "mbr.img", "truncated.img"})
            for (const char *format : {"qcow2", "vhdx"})
                QTest::addRow("%s %s", image, format) << image << format;
    }
    void image_volumes_in_containers()
    {
        VORN_REQUIRE_TOOL("qemu-img");
        QFETCH(QString, image);
        QFETCH(QString, format);
        const QString copy = path(image + QLatin1Char('.') + format);
        QCOMPARE(test_run_tool(QStringLiteral("qemu-img"), {"convert", "-f", "raw", "-O", format, path(image), copy}), 0);
        // Each call to describe strips its own image path, so the raw image and its container copy
        // give equal lines despite their different names.
        QCOMPARE(describe(copy), describe(path(image)));
    }

    void open_and_locate()
    {
        // Clearing first makes bare.img drive 0 and gpt.img drive 1, as checked below.
        platform_clear_images();
        const QString gpt = path(QStringLiteral("gpt.img"));
        volume_location_s loc;
        // Not added: still found, but it is no drive.
        QCOMPARE(platform_locate_volume(gpt + QStringLiteral("#1"), loc), 0);
        QCOMPARE(loc.drive_number, -1);
        QCOMPARE(platform_add_image(path(QStringLiteral("bare.img"))), 0);
        QCOMPARE(platform_add_image(gpt), 0);
        QCOMPARE(platform_add_image(gpt), 0); // once only
        QCOMPARE(platform_drive_nodes(), QStringList({path(QStringLiteral("bare.img")), gpt}));

        // The current folder is restored before the comparisons so that a failing check does not
        // leave it changed for later slots.
        const QString old = QDir::currentPath();
        QDir::setCurrent(tmp.path());
        const int relative = platform_locate_volume(QStringLiteral("gpt.img#2"), loc);
        QDir::setCurrent(old);
        QCOMPARE(relative, 0);
        QCOMPARE(loc.drive_number, 1);
        QCOMPARE(loc.partition_number, 2);
        // Partition 2 starts at sector 43008, which is 22020096 bytes.
        QCOMPARE(loc.offset, 43008ull * 512);
        QCOMPARE(loc.drive_node, gpt);

        auto src = platform_open_volume(gpt + QStringLiteral("#1"));
        QVERIFY(src);
        QCOMPARE(src->size(), 40960ull * 512);
        QByteArray boot(512, '\0');
        QVERIFY(src->read_exact(0, boot.data(), 512));
        // In a FAT12 or FAT16 boot sector the volume label starts at offset 0x2b.
        QCOMPARE(boot.mid(0x2b, 6), QByteArray("GPTFAT"));
        // Asking for 512 bytes ten bytes before the end returns only 10, so reads stop at the end
        // of the partition.
        QCOMPARE(src->read_at(src->size() - 10, boot.data(), 512), 10); // confined to the partition

        // The cases are a partition that does not exist, partition zero, a non-numeric suffix, a
        // negative number, and a suffix without "#".
        for (const char *bad : {"#3", "#0", "#x", "#-1", "x"})
            QVERIFY2(!platform_open_volume(gpt + QLatin1String(bad)), bad);
        QVERIFY(!platform_open_volume(QString()));
        platform_clear_images();
    }

    void add_image_refuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("rc");
        QTest::newRow("missing") << "missing.img" << "No such file or directory" << -1;
        QTest::newRow("folder") << "." << "not a regular file or block device" << -1;
        QTest::newRow("empty") << "empty.img" << "empty" << -1;
        QTest::newRow("a 100-byte text file")
            << "notes.txt" << "too small for a partition table or a file system (100 bytes)" << -2;
        QTest::newRow("one byte short of a sector")
            << "short.img" << "too small for a partition table or a file system (511 bytes)" << -2;
    }
    void add_image_refuses()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QFETCH(int, rc);
        // The files are rewritten for every row. A return of -1 means the path cannot be used at
        // all, and -2 means it is a file but too small; 511 bytes is one byte short of a 512-byte
        // sector.
        test_write_file(path(QStringLiteral("empty.img")), {});
        test_write_file(path(QStringLiteral("notes.txt")), QByteArray(100, 'a'));
        test_write_file(path(QStringLiteral("short.img")), QByteArray(511, '\0'));
        QString why;
        QCOMPARE(platform_add_image(path(name), &why), rc);
        QCOMPARE(why, reason);
        // A refused image must not be left in the list.
        QVERIFY(platform_images().isEmpty());
    }

    // An image drive is as large as the image: a 64 MiB image is no 62.75M of whole cylinders,
    // and a floppy image, smaller than one cylinder, is not 0B.
    void drive_sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("shown");
        // 67108864 bytes show as 64.00M, 1474560 / 1048576 = 1.406 shows as 1.41M, and 1000100 /
        // 1024 = 976.66 shows as 976.66K.
        QTest::newRow("64 MiB") << qint64(64) * 1048576 << QStringLiteral("64.00M");
        QTest::newRow("1.44 MB floppy") << qint64(1474560) << QStringLiteral("1.41M");
        QTest::newRow("odd size, not whole sectors") << qint64(1000000) + 100 << QStringLiteral("976.66K");
    }
    void drive_sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, shown);
        const QString image = path(QStringLiteral("sized.img"));
        QVERIFY(test_make_sparse_file(image, bytes));
        platform_clear_images();
        QCOMPARE(platform_add_image(image), 0);
        enumerate_drives();
        // The image is cleared and deleted before the checks, so a failing row leaves nothing
        // behind for the next one.
        platform_clear_images();
        QFile::remove(image);
        QCOMPARE(drive_list.size(), 2);
        // The added image is entry 1 of the two-entry list.
        QCOMPARE(drive_list[1].size_bytes, uint64_t(bytes));
        QCOMPARE(format_size(drive_list[1].size_bytes), shown);
    }

    // More than ten drives: every one is a drive with its volumes, and the FAT reader's sector
    // layer reaches the last one.
    void every_drive_listed()
    {
        QStringList added;
        // Eleven 4096-byte images with no file system come first. bare.img, added twelfth, becomes
        // drive 11, the only one with FAT12.
        for (int i = 0; i < 11; ++i) {
            added << path(QStringLiteral("many%1.img").arg(i));
            QVERIFY(test_write_file(added.last(), QByteArray(4096, 'x')));
        }
        added << path(QStringLiteral("bare.img"));
        for (const QString &image : added)
            QCOMPARE(platform_add_image(image), 0);
        QCOMPARE(platform_drive_nodes(), added);
        const QList<platform_volume_s> volumes = platform_list_volumes();
        QCOMPARE(volumes.size(), 12);
        QCOMPARE(volumes.last().location.drive_number, 11);
        QCOMPARE(volumes.last().file_system, QStringLiteral("FAT12"));
        // The sector layer counts all 12 drives, including those with drive numbers above ten.
        QCOMPARE(init_sector_layer(), 12);
        // The drive starts at 0 rather than 11, so the check below shows that bind_volume set it.
        uint8_t drive = 0;
        int32_t partition = -1;
        uint64_t start = 1;
        QCOMPARE(bind_volume(added.last(), drive, partition, start), 0);
        QCOMPARE(int(drive), 11);
        // Drive 11 must not be flagged as uninitialised in the sector layer.
        QCOMPARE(sector_drive_status(drive) & drive_status_noinit, 0);
        // The layer is shut down and the images cleared so that later slots start with no drives.
        shutdown_sector_layer();
        platform_clear_images();
    }
};

QTEST_GUILESS_MAIN(test_images)
#include "test_images.moc"
