// Whether a file would land on a given drive: through a partition of it, through a device-mapper
// device built on it, directly on the whole disk, or not at all. The disks are a fake sysfs tree;
// the folder's own device number is real (that of the test's temporary folder), so the tree
// names it as the kernel would.

#include "platform/drives.h"
#include "platform/same_device.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QString devno_text(dev_t d) { return QStringLiteral("%1:%2").arg(major(d)).arg(minor(d)); }

} // namespace

class test_path_on_drive : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    dev_t folder_dev = 0;

    // A block node below the tree for device number d (never opened).
    QString node(const QString &name, dev_t d)
    {
        const QString path = tmp.filePath(QStringLiteral("dev/") + name);
        QDir().mkpath(tmp.filePath(QStringLiteral("dev")));
        QFile::remove(path);
        return ::mknod(path.toUtf8().constData(), S_IFBLK | 0600, d) == 0 ? path : QString();
    }
    // sys/dev/block/<d> pointing at sys/<target>, which is made.
    bool link(dev_t d, const QString &target)
    {
        const QString sys = tmp.filePath(QStringLiteral("sys"));
        QDir().mkpath(sys + QLatin1Char('/') + target);
        QDir().mkpath(sys + QStringLiteral("/dev/block"));
        const QString at = sys + QStringLiteral("/dev/block/") + devno_text(d);
        QFile::remove(at);
        return QFile::link(sys + QLatin1Char('/') + target, at);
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
        platform_set_root(tmp.path());
    }
    void cleanupTestCase() { platform_set_root(QStringLiteral("/")); }

    void cases_data()
    {
        QTest::addColumn<QString>("folder_is");  // where the tree puts the folder's device
        QTest::addColumn<QString>("drive");      // "sdz", "sdy", "self" (the folder's own device), "image"
        QTest::addColumn<QString>("file");       // below the temporary folder
        QTest::addColumn<int>("expected");
        QTest::newRow("partition of the drive") << "devices/block/sdz/sdz1" << "sdz" << "a.img" << 1;
        QTest::newRow("partition of another drive") << "devices/block/sdz/sdz1" << "sdy" << "a.img" << 0;
        QTest::newRow("mapped onto the drive") << "devices/virtual/block/dm-0" << "sdz" << "a.img" << 1;
        QTest::newRow("mapped onto another drive") << "devices/virtual/block/dm-0" << "sdy" << "a.img" << 0;
        QTest::newRow("the whole disk itself") << "" << "self" << "a.img" << 1;
        QTest::newRow("image file as the drive") << "devices/block/sdz/sdz1" << "image" << "a.img" << 0;
        QTest::newRow("folder missing") << "devices/block/sdz/sdz1" << "sdz" << "no/such/a.img" << -1;
        QTest::newRow("no disk named") << "" << "sdz" << "a.img" << -1;
    }
    void cases()
    {
        QFETCH(QString, folder_is);
        QFETCH(QString, drive);
        QFETCH(QString, file);
        QFETCH(int, expected);
        QDir(tmp.filePath(QStringLiteral("sys"))).removeRecursively();
        // Two fake disks: sdz with partition sdz1, and sdy; dm-0 is built on sdz1.
        const dev_t sdz = makedev(7, 240), sdy = makedev(7, 241);
        QVERIFY(link(sdz, QStringLiteral("devices/block/sdz")));
        QVERIFY(link(sdy, QStringLiteral("devices/block/sdy")));
        QDir().mkpath(tmp.filePath(QStringLiteral("sys/devices/block/sdz/sdz1")));
        QVERIFY(test_write_file(tmp.filePath(QStringLiteral("sys/devices/block/sdz/sdz1/partition")), "1\n"));
        QDir().mkpath(tmp.filePath(QStringLiteral("sys/devices/virtual/block/dm-0/slaves")));
        QVERIFY(QFile::link(tmp.filePath(QStringLiteral("sys/devices/block/sdz/sdz1")),
                            tmp.filePath(QStringLiteral("sys/devices/virtual/block/dm-0/slaves/sdz1"))));
        if (!folder_is.isEmpty())
            QVERIFY(link(folder_dev, folder_is));

        QString node_path;
        if (drive == QLatin1String("image")) {
            node_path = tmp.filePath(QStringLiteral("disk.img"));
            QVERIFY(test_write_file(node_path, QByteArray(4096, '\0')));
        } else {
            node_path = node(drive, drive == QLatin1String("sdz") ? sdz : drive == QLatin1String("sdy") ? sdy : folder_dev);
            QVERIFY(!node_path.isEmpty());
        }
        QCOMPARE(platform_path_on_drive(tmp.filePath(file), node_path), expected);
    }
};

QTEST_GUILESS_MAIN(test_path_on_drive)
#include "test_path_on_drive.moc"
