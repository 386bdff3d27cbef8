// Volume and drive lists over a fake sys/proc/dev tree whose device nodes are image files.

#include "app/init.h"
#include "disk/drive_enum.h"
#include "disk/drive_item.h"
#include "disk/volume_enum.h"
#include "disk/volume_item.h"
#include "engines/fat/sector_layer.h"
#include "platform/drives.h"
#include "tests/platform/fixtures.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/sysmacros.h>
#include <unistd.h>

// Points the platform layer at a fake tree under tmp and checks the volume and drive lists, and
// the command-line program, built from that tree.
class test_discovery : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // The fake tree, built once in initTestCase. damaged_tree and drives change its files and put
    // them back.
    fixture_tree_s tree;

    // Every occurrence of the root is replaced, so the expected strings do not depend on the
    // temporary path.
    QString tilde(QString s) const { return s.replace(tree.root, QStringLiteral("~")); }

    // "device|mount point|partition|disk|total", root shown as "~", a mounted volume's total
    // (from statvfs of its mount folder) as "m".
    QStringList listed() const
    {
        QStringList out;
        // Index 0 is the header item, so listing starts at 1.
        for (qsizetype i = 1; i < volume_list.size(); ++i) {
            const volume_item_s &v = volume_list[i];
            // An unmounted volume carries its node as its mount point, as in
            // "~/dev/sda2|~/dev/sda2".
            const bool mounted = v.mount_point != v.device_name;
            // "m" is shown only when the total equals what QStorageInfo reports for the mount
            // folder under the root and the free bytes lie in (0, total]. A missing mount folder
            // therefore shows the number, as the "0" sizes in "mount paths by code unit".
            const QString size =
                mounted && qint64(v.total_bytes) == QStorageInfo(tree.root + v.mount_point).bytesTotal() &&
                        v.free_bytes > 0 && v.free_bytes <= v.total_bytes
                    ? QStringLiteral("m")
                    : QString::number(v.total_bytes);
            out << tilde(QStringLiteral("%1|%2|%3|%4|%5")
                             .arg(v.device_name, v.mount_point)
                             .arg(v.partition_number)
                             .arg(v.disk_number)
                             .arg(size));
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // All three tools are needed to build the fake tree's images.
        VORN_REQUIRE_TOOL("sfdisk");
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mkntfs");
        QVERIFY(tmp.isValid());
        QVERIFY(fixture_build_tree(tmp.path() + QStringLiteral("/root"), tree));
    }
    // Runs before every test function, resetting root, images and admin mode that earlier tests
    // change.
    void init()
    {
        platform_set_root(tree.root);
        platform_clear_images();
        QCOMPARE(platform_add_image(tree.image), 0);
        // 1 forces admin mode; tests that need the other mode set it themselves.
        platform_set_admin_override(1);
    }
    // -1 drops the override, so later code sees the real privilege again.
    void cleanupTestCase() { platform_set_admin_override(-1); }

    void volumes_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QStringList>("expected");
        const QStringList all{"~/dev/sdb1|/media/usb stick|1|1|m", "~/dev/sda1|/mnt/data|1|0|m",
                              "~/dev/sda2|~/dev/sda2|2|0|20971520",
                              "~/images/bare.img|~/images/bare.img|0|2|4194304"};
        QTest::newRow("root: fixed and removable, by mount path") << true << all;
        // Disk numbers count only listed drives: as a user, sdb is disk 0 and the image disk 1,
        // where root sees 1 and 2.
        QTest::newRow("user: removable and images only")
            << false << QStringList{"~/dev/sdb1|/media/usb stick|1|0|m", "~/images/bare.img|~/images/bare.img|0|1|4194304"};
    }
    void volumes()
    {
        QFETCH(bool, admin);
        QFETCH(QStringList, expected);
        platform_set_admin_override(admin);
        enumerate_volumes();
        QVERIFY(!volume_list.isEmpty());
        const volume_item_s &header = volume_list[0];
        // The header item at index 0 is blank in every field the list shows.
        QVERIFY(header.device_name.isEmpty() && header.volume_name.isEmpty() && header.total_bytes == 0 &&
                header.disk_number == 0 && header.partition_number == 0);
        QCOMPARE(listed(), expected);
    }

    void volume_records()
    {
        enumerate_volumes();
        QStringList got;
        for (qsizetype i = 1; i < volume_list.size(); ++i)
            got << tilde(volume_list[i].volume_name + QLatin1Char('|') + volume_list[i].file_system +
                         QLatin1Char('|') + volume_list[i].label);
        // The partitions are named by PARTUUID link, and the bare image by its own path.
        QCOMPARE(got, QStringList({"~/dev/disk/by-partuuid/" + tree.sdb1_partuuid + "|FAT16|STICK",
                                   "~/dev/disk/by-partuuid/1234abcd-01|FAT32|SYSFAT",
                                   "~/dev/disk/by-partuuid/1234abcd-02|NTFS|DATANTFS",
                                   "~/images/bare.img|FAT12|BAREIMG"}));
        // Every listed name, node and mount point leads back to its volume.
        for (qsizetype i = 1; i < volume_list.size(); ++i) {
            const volume_item_s &v = volume_list[i];
            // Any of the three names must resolve to the same drive and partition numbers.
            for (const QString &name : {v.volume_name, v.device_name, v.mount_point}) {
                volume_location_s loc;
                QVERIFY2(platform_locate_volume(name, loc) == 0, qPrintable(name));
                QCOMPARE(loc.drive_number, v.disk_number);
                QCOMPARE(loc.partition_number, v.partition_number);
            }
        }
        // What the recovery compares a destination's st_dev with.
        volume_location_s loc;
        QCOMPARE(platform_locate_volume(QStringLiteral("/mnt/data"), loc), 0);
        // The mounted partition carries the device number from its sysfs "dev" file; the image,
        // with no device node, carries 0.
        QCOMPARE(loc.devno, makedev(8, 1));
        QCOMPARE(platform_locate_volume(tree.image, loc), 0);
        QCOMPARE(loc.devno, dev_t(0));
        // The NTFS partition opened by name reads its own boot sector.
        auto src = platform_open_volume(volume_list[3].volume_name);
        QVERIFY(src);
        QCOMPARE(src->size(), uint64_t(tree.sda2_sectors) * 512);
        char oem[8];
        // Bytes 3 to 10 of an NTFS boot sector hold the OEM name.
        QVERIFY(src->read_exact(3, oem, 8));
        QCOMPARE(QByteArray(oem, 8), QByteArray("NTFS    "));
    }

    // Damaged sysfs and mount table files: what is unreadable drops out, the rest stays.
    void damaged_tree_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        const QString sdb1 = "~/dev/sdb1|/media/usb stick|1|1|m", sda1 = "~/dev/sda1|/mnt/data|1|0|m",
                      sda2 = "~/dev/sda2|~/dev/sda2|2|0|20971520",
                      image = "~/images/bare.img|~/images/bare.img|0|2|4194304";
        // A start that is not a number drops sda2 and leaves the other volumes alone.
        QTest::newRow("partition start garbage") << "sys/block/sda/sda2/start" << QByteArray("12ab\n")
                                                 << QStringList{sdb1, sda1, image};
        // A start at the disk's last sector count (sda is 204800 sectors) leaves nothing, so sda2
        // drops out.
        QTest::newRow("partition past the disk") << "sys/block/sda/sda2/start" << QByteArray("204800\n")
                                                 << QStringList{sdb1, sda1, image};
        QTest::newRow("partition runs past the disk")
            << "sys/block/sda/sda2/size" << QByteArray("99999999999\n")
            << QStringList{sdb1, sda1, "~/dev/sda2|~/dev/sda2|2|0|" + QString::number((204800 - 83968) * 512), image};
        QTest::newRow("disk size garbage") << "sys/block/sdb/size" << QByteArray("\xff\xfe\x00", 3)
                                           << QStringList{sdb1, sda1, sda2, image};
        // Size 0 drops the whole sdb, and the image moves up to disk 1.
        QTest::newRow("no medium") << "sys/block/sdb/size" << QByteArray("0\n")
                                   << QStringList{"~/dev/sda1|/mnt/data|1|0|m", sda2,
                                                  "~/images/bare.img|~/images/bare.img|0|1|4194304"};
        // Without a device number the mount table's source still names the partition.
        QTest::newRow("device number garbage") << "sys/block/sda/sda1/dev" << QByteArray("8:\n")
                                               << QStringList{sdb1, sda1, sda2, image};
        // The device number 0:45 matches no partition, yet the source /dev/sda1 keeps sda1
        // mounted. The replaced table has no sdb1 line, so sdb1 becomes unmounted and is listed
        // after sda2.
        QTest::newRow("file system with its own device number")
            << "proc/self/mountinfo" << QByteArray("36 22 0:45 / /mnt/data rw - btrfs /dev/sda1 rw\n")
            << QStringList{sda1, sda2, "~/dev/sdb1|~/dev/sdb1|1|1|" + QString::number(32768 * 512), image};
        // Nothing parses, so no volume is mounted and every size comes from the sector counts:
        // 81920 and 32768 sectors.
        QTest::newRow("mount table garbage")
            << "proc/self/mountinfo" << QByteArray(300, '\x07')
            << QStringList{"~/dev/sda1|~/dev/sda1|1|0|" + QString::number(81920 * 512), sda2,
                           "~/dev/sdb1|~/dev/sdb1|1|1|" + QString::number(32768 * 512), image};
        // Code-unit order: "Z" sorts before "a". Mount folders that do not exist give sizes 0.
        QTest::newRow("mount paths by code unit")
            << "proc/self/mountinfo"
            << QByteArray("36 22 8:1 / /mnt/a rw - vfat /dev/sda1 rw\n37 22 8:17 / /mnt/Z rw - vfat /dev/sdb1 rw\n")
            << QStringList{"~/dev/sdb1|/mnt/Z|1|1|0", "~/dev/sda1|/mnt/a|1|0|0", sda2, image};
        // Numbers in paths by value: the second partition before the tenth.
        QTest::newRow("mount paths with numbers")
            << "proc/self/mountinfo"
            << QByteArray("36 22 8:1 / /mnt/p10 rw - vfat /dev/sda1 rw\n37 22 8:17 / /mnt/p2 rw - vfat /dev/sdb1 rw\n")
            << QStringList{"~/dev/sdb1|/mnt/p2|1|1|0", "~/dev/sda1|/mnt/p10|1|0|0", sda2, image};
        // With the kernel's partition flag at 0, the partition is still listed from the table,
        // under the name "~/dev/sdb#1".
        QTest::newRow("kernel knows no partitions, the table has one")
            << "sys/block/sdb/sdb1/partition" << QByteArray("0\n")
            << QStringList{sda1, sda2, "~/dev/sdb#1|~/dev/sdb#1|1|1|" + QString::number(32768 * 512), image};
    }
    // The file is restored before the comparison, so a failed row does not leave damage behind for
    // the next rows.
    void damaged_tree()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        const QString path = tree.root + QLatin1Char('/') + file;
        const QByteArray saved = test_read_file(path);
        QVERIFY(test_write_file(path, content));
        enumerate_volumes();
        QVERIFY(test_write_file(path, saved));
        QCOMPARE(listed(), expected);
    }

    // A cloned stick carries the same PARTUUID: neither copy may be named by it.
    void cloned_disks_named_by_node()
    {
        // Copies sdb as a sparse file to become the clone's device node.
        QCOMPARE(test_run_tool(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), tree.sdb,
                                                      tree.root + QStringLiteral("/dev/sdc")}),
                 0);
        // Gives the clone sysfs entries like sdb's, with one partition at the same start and
        // length but its own device numbers.
        QVERIFY(fixture_sysfs_disk(tree.root, QStringLiteral("sdc"), true, tree.sdb_sectors, 512,
                                   QStringLiteral("8:32"), {{1, tree.sdb1_start, tree.sdb1_sectors, QStringLiteral("8:33")}}));
        enumerate_volumes();
        volume_location_s loc;
        // The clone is located before it is removed; its files are removed before the checks, so a
        // failure does not leave sdc for later tests.
        const int located = platform_locate_volume(tree.root + QStringLiteral("/dev/sdc1"), loc);
        QDir(tree.root + QStringLiteral("/sys/block/sdc")).removeRecursively();
        QFile::remove(tree.root + QStringLiteral("/dev/sdc"));
        QStringList names;
        for (qsizetype i = 1; i < volume_list.size(); ++i)
            if (volume_list[i].file_system == QLatin1String("FAT16"))
                names << tilde(volume_list[i].volume_name);
        // Both FAT16 copies fall back to their node names instead of the shared PARTUUID link.
        QCOMPARE(names, QStringList({"~/dev/sdb1", "~/dev/sdc1"}));
        QCOMPARE(located, 0);
        // Locating by the clone's node leads to the clone's drive, not to sdb.
        QCOMPARE(loc.drive_node, tree.root + QStringLiteral("/dev/sdc"));
    }

    void no_volumes_at_all()
    {
        platform_clear_images();
        // An empty root and no images leave nothing to find.
        platform_set_root(tmp.path() + QStringLiteral("/nothing"));
        enumerate_volumes();
        QCOMPARE(volume_list.size(), 0); // not even the header item
        enumerate_drives();
        // The drive list keeps its header item even when no drive is found.
        QCOMPARE(drive_list.size(), 1);
    }

    void drives_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QStringList>("changes"); // "sysfs file=content"
        QTest::addColumn<QStringList>("expected");
        // node|media type|bytes per sector|heads|sectors|cylinders|size
        // Sizes are the drives' byte sizes, not whole cylinders: the 4 MiB image holds none.
        const QString sda = "~/dev/sda|12|512|255|63|12|104857600", sdb = "~/dev/sdb|11|512|255|63|4|33554432",
                      image = "~/images/bare.img|11|512|255|63|0|4194304";
        QTest::newRow("root") << true << QStringList{} << QStringList{sda, sdb, image};
        QTest::newRow("user") << false << QStringList{} << QStringList{sdb, image};
        QTest::newRow("4096-byte sectors") << true << QStringList{"sdb/queue/logical_block_size=4096"}
                                           << QStringList{sda, "~/dev/sdb|11|4096|255|63|0|33554432", image};
        // The media type follows the removable flag: when the flags are swapped, sdb takes 12 and
        // sda 11, and the fixed disk sorts first.
        QTest::newRow("fixed disks first")
            << true << QStringList{"sda/removable=1", "sdb/removable=0"}
            << QStringList{"~/dev/sdb|12|512|255|63|4|33554432", "~/dev/sda|11|512|255|63|12|104857600", image};
        QTest::newRow("no medium") << true << QStringList{"sda/size=0"} << QStringList{sdb, image};
    }
    void drives()
    {
        QFETCH(bool, admin);
        QFETCH(QStringList, changes);
        QFETCH(QStringList, expected);
        platform_set_admin_override(admin);
        // The original contents are kept and written back right after the enumeration, before any
        // check can return.
        QList<std::pair<QString, QByteArray>> saved;
        for (const QString &c : changes) {
            const QString path = tree.root + QStringLiteral("/sys/block/") + c.section(QLatin1Char('='), 0, 0);
            saved.append({path, test_read_file(path)});
            QVERIFY(test_write_file(path, c.section(QLatin1Char('='), 1).toUtf8()));
        }
        enumerate_drives();
        for (const auto &s : saved)
            QVERIFY(test_write_file(s.first, s.second));
        // The header item has an empty path and no geometry; the listed drives below have a
        // geometry that is used.
        QVERIFY(drive_list.size() >= 1 && drive_list[0].device_path.isEmpty() && !drive_list[0].geometry);
        QStringList got;
        for (qsizetype i = 1; i < drive_list.size(); ++i) {
            const drive_item_s &d = drive_list[i];
            const disk_geometry_s &g = *d.geometry;
            got << tilde(QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                             .arg(d.device_path)
                             .arg(g.media_type)
                             .arg(g.bytes_per_sector)
                             .arg(g.tracks_per_cylinder)
                             .arg(g.sectors_per_track)
                             .arg(g.cylinders)
                             .arg(d.size_bytes));
        }
        QCOMPARE(got, expected);
    }

    void startup_worker()
    {
        // The flag is cleared first, so the check below shows that this run set it.
        init_done = 0;
        init_c worker;
        QSignalSpy finished(&worker, &init_c::init_finished);
        worker.start();
        // The signal may come before wait starts, in which case the count is already 1.
        QVERIFY(finished.wait(20000) || finished.count() == 1);
        worker.wait();
        QCOMPARE(init_done.load(), 1);
        // Five volume items are the header plus four volumes, and four drive items are the header
        // plus sda, sdb and the image.
        QCOMPARE(volume_list.size(), 5);
        QCOMPARE(drive_list.size(), 4);
        QCOMPARE(sector_drive_count(), 0); // no drive is held open until a scan needs it
    }

    // The command line prints what the lists hold, and names what it could not use.
    void command_line()
    {
        platform_set_admin_override(-1); // the program makes the real test
        enumerate_volumes();
        QProcess cli;
        // The missing image is reported on stderr and turns the status to 2, while the volumes
        // found are still printed.
        cli.start(test_bin_dir() + QStringLiteral("/vornrecovery-cli"),
                  {QStringLiteral("volumes"), QStringLiteral("--json"), QStringLiteral("--sysroot"), tree.root,
                   tree.image, tmp.path() + QStringLiteral("/missing.img")});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(cli.readAllStandardError()),
                 QStringLiteral("vornrecovery-cli: %1/missing.img: No such file or directory\n").arg(tmp.path()));
        const QJsonObject listing = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
        QCOMPARE(listing[QStringLiteral("version")].toInt(), 1);
        const QJsonArray got = listing[QStringLiteral("volumes")].toArray();
        // The JSON list leaves out the header item, so entry i - 1 matches list item i.
        QCOMPARE(got.size(), volume_list.size() - 1);
        for (qsizetype i = 1; i < volume_list.size(); ++i) {
            const QJsonObject o = got[i - 1].toObject();
            QCOMPARE(o[QStringLiteral("volume_name")].toString(), volume_list[i].volume_name);
            QCOMPARE(o[QStringLiteral("file_system")].toString(), volume_list[i].file_system);
            QCOMPARE(o[QStringLiteral("total_bytes")].toInteger(), qint64(volume_list[i].total_bytes));
            QCOMPARE(o[QStringLiteral("disk_number")].toInt(), volume_list[i].disk_number);
        }

        // The drive table names the nodes and the image it lists; this run ends with status 0.
        cli.start(test_bin_dir() + QStringLiteral("/vornrecovery-cli"),
                  {QStringLiteral("drives"), QStringLiteral("--sysroot"), tree.root, tree.image});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 0);
        const QString table = QString::fromUtf8(cli.readAllStandardOutput());
        QVERIFY2(table.contains(tree.sdb) && table.contains(tree.image), qPrintable(table));
    }

    // A normal user who sees nothing is told why.
    void command_line_nothing_listed()
    {
        QStringList args{test_bin_dir() + QStringLiteral("/vornrecovery-cli"), QStringLiteral("volumes"),
                         QStringLiteral("--sysroot"), QStringLiteral("/nonexistent")};
        // As root the program would list fixed disks, so it is run as user 65534 through setpriv
        // to see the user's result.
        if (geteuid() == 0) {
            if (!test_have_tool(QStringLiteral("setpriv")))
                QSKIP("'setpriv' is not installed");
            args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral("--")} + args;
        }
        QProcess cli;
        // Without root, takeFirst takes the program path off the arguments, which then hold only
        // the program's own options.
        cli.start(geteuid() == 0 ? QStringLiteral("setpriv") : args.takeFirst(), args);
        QVERIFY(cli.waitForFinished(30000));
        // Listing nothing is not an error: the status is 0, stdout is empty and the reason goes to
        // stderr.
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.readAllStandardOutput(), QByteArray());
        QCOMPARE(cli.readAllStandardError(),
                 QByteArray("vornrecovery-cli: no volumes found; fixed disks are listed only for root\n"));
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(test_discovery)
#include "test_discovery.moc"
