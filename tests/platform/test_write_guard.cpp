// What a write would land on, traced through a fake sysfs tree: partitions and their disk,
// device-mapper devices and what they are built on, loop devices and their backing files, loop
// partitions. The folder written to is real (the test's temporary folder); the tree says which
// device its file system lives on, the way the kernel would.

#include "platform/drives.h"
#include "platform/write_guard.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/sysmacros.h>

namespace {

QString devno_text(dev_t d) { return QStringLiteral("%1:%2").arg(major(d)).arg(minor(d)); }

struct fake_dev_s {
    const char *name;
    unsigned minor_no;
    const char *sys; // below sys/
};

// sdz with two partitions, dm-0 built on sdz1, loop7 backed by a.img with one partition.
const fake_dev_s fake_devs[] = {
    {"sdz", 240, "devices/block/sdz"},
    {"sdz1", 241, "devices/block/sdz/sdz1"},
    {"sdz2", 242, "devices/block/sdz/sdz2"},
    {"dm-0", 250, "devices/virtual/block/dm-0"},
    {"loop7", 247, "devices/virtual/block/loop7"},
    {"loop7p1", 248, "devices/virtual/block/loop7/loop7p1"},
};

} // namespace

class test_write_guard : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    dev_t folder_dev = 0;

    QString sys(const QString &rel) const { return tmp.filePath(QStringLiteral("sys/") + rel); }
    bool attr(const QString &rel, const QByteArray &value) { return test_write_file(sys(rel), value + '\n'); }

    bool build_tree(const QString &folder_is)
    {
        QDir(tmp.filePath(QStringLiteral("sys"))).removeRecursively();
        QDir().mkpath(sys(QStringLiteral("dev/block")));
        QDir().mkpath(tmp.filePath(QStringLiteral("dev")));
        bool ok = true;
        for (const fake_dev_s &d : fake_devs) {
            const QString name = QLatin1String(d.name);
            // The folder's own file system takes the place of one of the devices.
            const dev_t devno = name == folder_is ? folder_dev : makedev(7, d.minor_no);
            QDir().mkpath(sys(QLatin1String(d.sys)));
            ok = ok && attr(QLatin1String(d.sys) + QStringLiteral("/dev"), devno_text(devno).toUtf8());
            ok = ok && QFile::link(sys(QLatin1String(d.sys)), sys(QStringLiteral("dev/block/") + devno_text(devno)));
            const QString node = tmp.filePath(QStringLiteral("dev/") + name);
            QFile::remove(node);
            ok = ok && ::mknod(node.toUtf8().constData(), S_IFBLK | 0600, devno) == 0;
        }
        ok = ok && attr(QStringLiteral("devices/block/sdz/size"), "100000");
        ok = ok && attr(QStringLiteral("devices/block/sdz/sdz1/partition"), "1") &&
             attr(QStringLiteral("devices/block/sdz/sdz1/start"), "2048") &&
             attr(QStringLiteral("devices/block/sdz/sdz1/size"), "10000");
        ok = ok && attr(QStringLiteral("devices/block/sdz/sdz2/partition"), "2") &&
             attr(QStringLiteral("devices/block/sdz/sdz2/start"), "20000") &&
             attr(QStringLiteral("devices/block/sdz/sdz2/size"), "10000");
        QDir().mkpath(sys(QStringLiteral("devices/virtual/block/dm-0/slaves")));
        ok = ok && QFile::link(sys(QStringLiteral("devices/block/sdz/sdz1")),
                               sys(QStringLiteral("devices/virtual/block/dm-0/slaves/sdz1")));
        // The backing file as the kernel names it: a path from the real root, here below the
        // fake one.
        QDir().mkpath(sys(QStringLiteral("devices/virtual/block/loop7/loop")));
        ok = ok && attr(QStringLiteral("devices/virtual/block/loop7/loop/backing_file"), "/a.img") &&
             attr(QStringLiteral("devices/virtual/block/loop7/loop/offset"), "0");
        ok = ok && attr(QStringLiteral("devices/virtual/block/loop7/loop7p1/partition"), "1") &&
             attr(QStringLiteral("devices/virtual/block/loop7/loop7p1/start"), "2048") &&
             attr(QStringLiteral("devices/virtual/block/loop7/loop7p1/size"), "100");
        return ok;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        if (geteuid() != 0)
            QSKIP("making block nodes needs root");
        struct stat st {};
        QCOMPARE(::stat(tmp.path().toUtf8().constData(), &st), 0);
        folder_dev = st.st_dev;
        QVERIFY(test_make_sparse_file(tmp.filePath(QStringLiteral("a.img")), 1 << 20));
        QVERIFY(test_make_sparse_file(tmp.filePath(QStringLiteral("b.img")), 1 << 20));
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("out"))));
        QVERIFY(QFile::link(tmp.filePath(QStringLiteral("a.img")), tmp.filePath(QStringLiteral("link.sav"))));
        platform_set_root(tmp.path());
    }
    void cleanupTestCase() { platform_set_root(QStringLiteral("/")); }

    void cases_data()
    {
        QTest::addColumn<QString>("folder_is"); // the device the temporary folder's file system is on
        QTest::addColumn<QString>("target");    // below the temporary folder; "dev/x" is a device node
        QTest::addColumn<QString>("source");    // below the temporary folder
        QTest::addColumn<QString>("found");     // empty: apart; else a part of the refusal
        QTest::newRow("partition of the disk read") << "sdz1" << "out/x" << "dev/sdz" << "is on /dev/sdz1";
        QTest::newRow("the partition read") << "sdz1" << "out/x" << "dev/sdz1" << "is on";
        QTest::newRow("another partition") << "sdz1" << "out/x" << "dev/sdz2" << "";
        QTest::newRow("mapping on the disk read") << "dm-0" << "out/x" << "dev/sdz" << "built on /dev/sdz1";
        QTest::newRow("mapping on another partition") << "dm-0" << "out/x" << "dev/sdz2" << "";
        QTest::newRow("source mapped over the folder") << "sdz1" << "out/x" << "dev/dm-0" << "is on";
        QTest::newRow("loop backed by the image") << "loop7" << "out/x" << "a.img" << "backed by /a.img";
        QTest::newRow("loop backed by another image") << "loop7" << "out/x" << "b.img" << "";
        QTest::newRow("loop partition, image read") << "loop7p1" << "out/x" << "a.img" << "backed by /a.img";
        QTest::newRow("loop partition, loop read") << "loop7p1" << "out/x" << "dev/loop7" << "is on";
        QTest::newRow("beside the image") << "" << "out/x" << "a.img" << "";
        QTest::newRow("beside a loop's backing file") << "sdz1" << "out/x" << "dev/loop7" << "";
        QTest::newRow("the image itself") << "" << "a.img" << "a.img" << "the file";
        QTest::newRow("a link to the image") << "" << "link.sav" << "a.img" << "link.sav is";
        QTest::newRow("disk over the partition read") << "" << "dev/sdz" << "dev/sdz1" << "holds";
        QTest::newRow("partition inside the disk read") << "" << "dev/sdz1" << "dev/sdz" << "lies inside";
        QTest::newRow("partition beside the one read") << "" << "dev/sdz2" << "dev/sdz1" << "";
        QTest::newRow("disk under a loop's backing file") << "sdz1" << "dev/sdz" << "dev/loop7" << "holds";
        QTest::newRow("loop over its own image") << "" << "dev/loop7" << "a.img" << "backed by /a.img";
    }
    void cases()
    {
        QFETCH(QString, folder_is);
        QFETCH(QString, target);
        QFETCH(QString, source);
        QFETCH(QString, found);
        QVERIFY(build_tree(folder_is));
        guard_report_s report;
        const int r = platform_guard_write(tmp.filePath(target), {tmp.filePath(source)}, guard_recovering, &report);
        QCOMPARE(r, found.isEmpty() ? 0 : -1);
        if (!found.isEmpty()) {
            QVERIFY2(report.text.contains(found), qPrintable(report.text));
            QVERIFY2(report.text.contains(QStringLiteral("you are recovering from")), qPrintable(report.text));
        }
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("out/x"))));
    }

    // A live file is read without changing its access time; a folder is no file to read.
    void reads_leave_access_times()
    {
        const QString file = tmp.filePath(QStringLiteral("live.bin"));
        QVERIFY(test_write_file(file, QByteArray(10000, 'x')));
        const struct timespec old_times[2] = {{1000000000, 0}, {UTIME_OMIT, UTIME_OMIT}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), old_times, 0), 0);
        const int fd = platform_open_untouched(file);
        QVERIFY(fd >= 0);
        char buffer[10000];
        QCOMPARE(::read(fd, buffer, sizeof buffer), ssize_t(sizeof buffer));
        ::close(fd);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(st.st_atim.tv_sec, time_t(1000000000));
        QCOMPARE(platform_open_untouched(tmp.path()), -1);
    }
};

QTEST_GUILESS_MAIN(test_write_guard)
#include "test_write_guard.moc"
