// Which block devices are drives, and in which order.

#include "platform/drives.h"
#include "platform/sysfs.h"
#include "platform/volumes.h"
#include "tests/platform/fixtures.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

class test_sysfs : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // Every path the platform code looks up from here on resolves below this temporary folder,
        // so the fake sysfs and dev entries written by the tests stand in for the real ones. Tests
        // that move the root elsewhere set it back to tmp.path() before they return.
        platform_set_root(tmp.path());
        // The override stays at 1 for the whole run and goes back to -1 only in cleanupTestCase
        // and in denied_check, which counts the disks needing the administrator.
        platform_set_admin_override(1);
        platform_clear_images();
    }
    void cleanupTestCase() { platform_set_admin_override(-1); }

    void drive_order()
    {
        // Listed in this order once sorted; the rest are not disks the program reads.
        const QStringList fixed{"nvme2n1", "nvme10n1", "sdb", "sdz", "sdaa", "vda", "mmcblk0", "loop3",
                                "md2", "md127", "dm-0", "dm-2", "dm-10"};
        const QStringList removable{"sda"};
        const QStringList others{"sr0", "zram0", "dm-3", "dm-4", "mmcblk0boot0", "mmcblk0rpmb", "loop0", "nvme0c0n1"};
        // Each fixture gets its own device number, 8:0, 8:1 and so on, in the order of the
        // combined list.
        int minor = 0;
        for (const QString &name : fixed + removable + others) {
            QVERIFY(fixture_sysfs_disk(tmp.path(), name, removable.contains(name), 8, 512,
                                       QStringLiteral("8:%1").arg(minor++), {}));
            QVERIFY(fixture_write(tmp.path(), QStringLiteral("dev/") + name, QByteArray(4096, 'x')));
        }
        // Only loop3 has a backing file; loop0 has none and is expected to be left out.
        QVERIFY(fixture_write(tmp.path(), QStringLiteral("sys/block/loop3/loop/backing_file"), "/srv/disk.img\n"));
        // nvme0c0n1 is marked hidden, so it must not show up beside nvme2n1 and nvme10n1.
        QVERIFY(fixture_write(tmp.path(), QStringLiteral("sys/block/nvme0c0n1/hidden"), "1\n"));
        // Device-mapper devices by their mapped names where the node exists; a kpartx partition
        // mapping is read through its disk, and a suspended one is left alone.
        QVERIFY(fixture_write(tmp.path(), QStringLiteral("sys/block/dm-2/dm/name"), "vg0-home\n"));
        QVERIFY(fixture_write(tmp.path(), QStringLiteral("dev/mapper/vg0-home"), QByteArray(4096, 'x')));
        // dm-10 has a mapped name but no node under dev/mapper, so it is expected to stay listed
        // as dm-10.
        QVERIFY(fixture_write(tmp.path(), QStringLiteral("sys/block/dm-10/dm/name"), "no-node\n"));
        QVERIFY(fixture_write(tmp.path(), QStringLiteral("sys/block/dm-3/dm/uuid"), "part1-mpath-3600a0b8\n"));
        QVERIFY(fixture_write(tmp.path(), QStringLiteral("sys/block/dm-4/dm/suspended"), "1\n"));
        QStringList got;
        for (const QString &node : platform_drive_nodes())
            got << node.mid(tmp.path().size() + 5);
        QStringList expected = fixed + removable;
        // Only dm-2 has both a name and a node, so only its entry is expected under the mapped
        // name; the sorted position stays that of dm-2.
        expected.replace(expected.indexOf(QStringLiteral("dm-2")), QStringLiteral("mapper/vg0-home"));
        QCOMPARE(got, expected);
    }

    // A linear device-mapper device over a loop device, as LVM makes them: a drive by its mapped
    // name, with its file system as a volume.
    void real_device_mapper()
    {
        if (geteuid() != 0)
            QSKIP("needs root for a loop device and device-mapper");
        VORN_REQUIRE_TOOL("dmsetup");
        VORN_REQUIRE_TOOL("losetup");
        VORN_REQUIRE_TOOL("mkfs.fat");
        const QString image = tmp.path() + QStringLiteral("/mapped.img");
        QVERIFY(test_make_sparse_file(image, 16 << 20));
        QVERIFY(fixture_mkfs_fat(image, 16, 0, 32768, QStringLiteral("MAPPED")));
        QByteArray loop;
        // With --show, losetup prints the loop device it picked, and the trailing newline is
        // trimmed before that name goes into the table.
        QCOMPARE(test_run_tool(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &loop), 0);
        loop = loop.trimmed();
        // The process id keeps the mapping name apart from any other test run on the same machine.
        const QString name = QStringLiteral("vorn-test-%1").arg(getpid());
        QByteArray out;
        // Device-mapper tables count 512-byte sectors, so 32768 sectors cover the whole 16 MiB
        // image, the same 16u << 20 bytes checked below.
        const int created = test_run_tool(
            QStringLiteral("dmsetup"),
            {QStringLiteral("create"), name, QStringLiteral("--table"),
             QStringLiteral("0 32768 linear %1 0").arg(QString::fromUtf8(loop))}, &out);
        QStringList nodes;
        QList<platform_volume_s> volumes;
        // The real system is queried only while the mapping exists. The root is then restored and
        // the mapping removed before any check can fail and return early.
        if (created == 0) {
            platform_set_root(QStringLiteral("/"));
            nodes = platform_drive_nodes();
            volumes = platform_list_volumes();
            platform_set_root(tmp.path());
            test_run_tool(QStringLiteral("dmsetup"), {QStringLiteral("remove"), name});
        }
        // The loop device is detached whether or not dmsetup succeeded, and before the QSKIP, so a
        // skipped run leaves nothing attached.
        test_run_tool(QStringLiteral("losetup"), {QStringLiteral("-d"), QString::fromUtf8(loop)});
        if (created != 0)
            QSKIP(qPrintable(QStringLiteral("no device-mapper in this kernel: ") + QString::fromUtf8(out.trimmed())));
        const QString node = QStringLiteral("/dev/mapper/") + name;
        QVERIFY2(nodes.contains(node), qPrintable(nodes.join(QLatin1Char(' '))));
        bool listed = false;
        // If the node is listed more than once, the last match decides.
        for (const platform_volume_s &v : volumes)
            if (v.device_name == node)
                listed = v.file_system == QLatin1String("FAT16") && v.label == QLatin1String("MAPPED") &&
                         v.location.length == 16u << 20;
        QVERIFY(listed);
    }

    // Device nodes this user may not open: the disk is left out and counted as needing the
    // administrator, and an image the user can read is listed. Root opens every node, so the
    // check runs again in a child process as nobody.
    void unreadable_nodes()
    {
        if (geteuid() != 0)
            QSKIP("runs as root, to start the check as another user");
        VORN_REQUIRE_TOOL("setpriv");
        // The folder is made below the temporary path so the child can reach it after chmod grants
        // search permission on every folder.
        QTemporaryDir world(QDir::tempPath() + QStringLiteral("/vorn-denied-XXXXXX"));
        QVERIFY(world.isValid());
        const QString root = world.path() + QStringLiteral("/root");
        QVERIFY(fixture_sysfs_disk(root, QStringLiteral("sdb"), true, 8, 512, QStringLiteral("8:16"), {}));
        QVERIFY(fixture_sysfs_disk(root, QStringLiteral("sdc"), true, 8, 512, QStringLiteral("8:32"), {}));
        QVERIFY(fixture_write(root, QStringLiteral("dev/sdb"), QByteArray(4096, 'x')));
        QVERIFY(fixture_write(root, QStringLiteral("dev/sdc"), QByteArray(4096, 'x')));
        QVERIFY(fixture_write(world.path(), QStringLiteral("mine.img"), QByteArray(4096, 'y')));
        // The order matters: the recursive chmod below adds read for all again, so group and other
        // read on sdb are taken away once more afterwards.
        QVERIFY(QFile::setPermissions(root + QStringLiteral("/dev/sdb"), QFile::ReadOwner | QFile::WriteOwner));
        // Everything else readable by all, the folders too.
        QCOMPARE(test_run_tool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"),
                                                         world.path()}),
                 0);
        QCOMPARE(test_run_tool(QStringLiteral("chmod"), {QStringLiteral("go-r"), root + QStringLiteral("/dev/sdb")}), 0);
        QByteArray out;
        // The child is this same test binary, asked to run denied_check only, as the unprivileged
        // user with no groups. It finds the fixture through VORN_DENIED_WORLD.
        const int rc = test_run_tool(
            QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
             QStringLiteral("--"), QCoreApplication::applicationFilePath(), QStringLiteral("denied_check")},
            &out, 60000, {QStringLiteral("VORN_DENIED_WORLD=") + world.path()});
        QVERIFY2(rc == 0, out.constData());
        // A skipped child also exits with 0, so the PASS line in its output is what proves the
        // check ran.
        QVERIFY2(out.contains("PASS   : test_sysfs::denied_check()"), out.constData());
    }
    // The child's half of unreadable_nodes.
    void denied_check()
    {
        const QString world = qEnvironmentVariable("VORN_DENIED_WORLD");
        // In a normal run, without the variable or as root, this function does nothing but skip.
        if (world.isEmpty() || geteuid() == 0)
            QSKIP("started by unreadable_nodes only");
        platform_set_root(world + QStringLiteral("/root"));
        platform_set_admin_override(-1);
        // sdb's node is owner-only and so unreadable here, which makes it the one disk counted;
        // sdc stays readable.
        QCOMPARE(platform_disks_needing_admin(), 1);
        QCOMPARE(platform_add_image(world + QStringLiteral("/mine.img")), 0);
        // The unreadable sdb is absent, and the added image follows the readable disk.
        QCOMPARE(platform_drive_nodes(), QStringList({world + QStringLiteral("/root/dev/sdc"),
                                                      world + QStringLiteral("/mine.img")}));
        platform_clear_images();
    }

    void device_numbers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("major_no");
        QTest::addColumn<int>("minor_no");
        QTest::newRow("partition") << QByteArray("8:17") << 8 << 17;
        QTest::newRow("large minor") << QByteArray("259:1048575") << 259 << 1048575;
        // Every malformed or out-of-range text is expected to parse to device number 0:0, with no
        // partial result such as a major of 8 alone.
        QTest::newRow("no minor") << QByteArray("8:") << 0 << 0;
        QTest::newRow("no major") << QByteArray(":1") << 0 << 0;
        QTest::newRow("letters") << QByteArray("a:b") << 0 << 0;
        QTest::newRow("sign") << QByteArray("-8:1") << 0 << 0;
        // The minor overflows the range, which yields 0:0 rather than a truncated value.
        QTest::newRow("too large") << QByteArray("8:99999999999999999999") << 0 << 0;
        QTest::newRow("empty") << QByteArray() << 0 << 0;
    }
    void device_numbers()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, major_no);
        QFETCH(int, minor_no);
        const dev_t d = platform_parse_devno(text);
        QCOMPARE(int(major(d)), major_no);
        QCOMPARE(int(minor(d)), minor_no);
    }

    // A file is read from the disk that holds it: a whole disk's own queue, a partition's disk's
    // queue one folder up, and nothing known for a device without sysfs entries.
    void rotating_disk_data()
    {
        QTest::addColumn<QString>("layout"); // "disk", "partition" or "none"
        QTest::addColumn<QByteArray>("rotational");
        QTest::addColumn<bool>("spins");
        QTest::newRow("spinning disk") << "disk" << QByteArray("1\n") << true;
        QTest::newRow("solid-state disk") << "disk" << QByteArray("0\n") << false;
        QTest::newRow("partition of a spinning disk") << "partition" << QByteArray("1\n") << true;
        QTest::newRow("partition of a solid-state disk") << "partition" << QByteArray("0\n") << false;
        QTest::newRow("garbage") << "disk" << QByteArray("yes") << false;
        QTest::newRow("no sysfs entry") << "none" << QByteArray() << false;
    }
    void rotating_disk()
    {
        QFETCH(QString, layout);
        QFETCH(QByteArray, rotational);
        QFETCH(bool, spins);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        platform_set_root(root.path());
        // The test file lives on the real file system of the temporary folder. Its st_dev names
        // the fake sysfs entry that platform_fd_on_rotating_disk is expected to look up under
        // sys/dev/block.
        QFile file(root.filePath(QStringLiteral("image")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        struct stat st {};
        QCOMPARE(::fstat(file.handle(), &st), 0);
        const QString devno = QStringLiteral("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
        QDir().mkpath(root.filePath(QStringLiteral("sys/dev/block")));
        if (layout == QLatin1String("disk")) {
            QVERIFY(fixture_write(root.path(), QStringLiteral("sys/dev/block/%1/queue/rotational").arg(devno), rotational));
        } else if (layout == QLatin1String("partition")) {
            // For a partition, rotational sits only on the parent disk. The device-number link
            // points at sdx1, whose partition attribute sends the lookup one folder up to
            // sdx/queue.
            QVERIFY(fixture_write(root.path(), QStringLiteral("sys/devices/sdx/queue/rotational"), rotational));
            QVERIFY(fixture_write(root.path(), QStringLiteral("sys/devices/sdx/sdx1/partition"), "1\n"));
            QVERIFY(QFile::link(root.filePath(QStringLiteral("sys/devices/sdx/sdx1")),
                                root.filePath(QStringLiteral("sys/dev/block/") + devno)));
        }
        // In the "none" layout no sys/dev/block entry exists for the device number, so the answer
        // must be false.
        QCOMPARE(platform_fd_on_rotating_disk(file.handle()), spins);
        // An invalid descriptor is expected to give false rather than an error.
        QCOMPARE(platform_fd_on_rotating_disk(-1), false);
        // The root goes back to the shared fixture folder, because this row's temporary folder is
        // deleted when the row ends.
        platform_set_root(tmp.path());
    }
};

QTEST_GUILESS_MAIN(test_sysfs)
#include "test_sysfs.moc"
