// Files of ext2 and ext3 file systems laid out one after the other, as e2fsprogs writes them
// (mke2fs -d): past their first 12 blocks the data is interleaved with the file system's
// block-map blocks, which the deep scan leaves out when the file's own structure then checks out.
// Written by the kernel's driver instead, a file's map blocks lie elsewhere and its data in
// pieces out of order; the deep scan follows the map blocks, which outlive the file's deletion.
// The carved files must come back byte for byte, here and after a save and load of the scan.

#include "engines/carve/carve_config.h"
#include "engines/carve/raw_recovery.h"
#include "tests/carve/carve_fixtures.h"
#include "tests/support/test_tools.h"

#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace {

// The image in $1 made with mke2fs ($2 type, $3 block size) holding the files $4...
const QString fill_script = QStringLiteral(
    "set -e\nimg=$1; type=$2; bs=$3; shift 3\n"
    "dir=$(mktemp -d); trap 'rm -rf \"$dir\"' EXIT\n"
    "i=0; for f in \"$@\"; do i=$((i+1)); cp \"$f\" \"$dir/f$i\"; done\n"
    "truncate -s 24M \"$img\"; mke2fs -q -F -t \"$type\" -b \"$bs\" -d \"$dir\" \"$img\"\n");

// The image in $1 made with mke2fs ($2 type, $3 block size), the files $4... copied in through
// the kernel's driver on a loop device, the first and the third of them deleted again.
const QString kernel_script = QStringLiteral(
    "set -e\nimg=$1; type=$2; bs=$3; shift 3\n"
    "mnt=$(mktemp -d); loop=\n"
    "cleanup() { if mountpoint -q \"$mnt\"; then umount \"$mnt\"; fi; [ -z \"$loop\" ] || losetup -d \"$loop\"; rmdir \"$mnt\"; }\n"
    "trap cleanup EXIT\n"
    "truncate -s 24M \"$img\"; mke2fs -q -F -t \"$type\" -b \"$bs\" \"$img\"\n"
    "loop=$(losetup -f --show \"$img\"); mount -t \"$type\" \"$loop\" \"$mnt\"\n"
    "i=0; for f in \"$@\"; do i=$((i+1)); cp \"$f\" \"$mnt/f$i\"; done\n"
    "sync; rm \"$mnt/f1\" \"$mnt/f3\"; sync\n");

// Scans img, saves and loads the scan, and checks that every file comes back byte for byte
// from both.
void expect_all_back(const QString &img, const QString &folder, const QList<QByteArray> &files, const QStringList &paths)
{
    raw_recovery_c e;
    e.set_volume(test_opened(volume_item_s{img, img}));
    e.start();
    QVERIFY(e.wait(120000));
    const QString sav = img + QStringLiteral(".sav");
    QCOMPARE(e.save_results(sav), 0);
    raw_recovery_c back;
    QCOMPARE(back.load_results(sav), img);
    for (raw_recovery_c *engine : {&e, &back}) {
        QList<QByteArray> recovered;
        for (size_t i = 0; i < engine->records.size(); ++i) {
            const QString file = folder + QStringLiteral("/out-%1").arg(i);
            if (engine->recover_file(int64_t(i), file) == 0)
                recovered << test_read_file(file);
        }
        for (qsizetype i = 0; i < files.size(); ++i)
            QVERIFY2(recovered.contains(files[i]), qPrintable(paths[i]));
    }
}

} // namespace

class test_carve_block_map : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QList<QByteArray> files_;
    QStringList paths_;

private Q_SLOTS:
    void initTestCase()
    {
        VORN_REQUIRE_TOOL("mke2fs");
        carve_set_config({});
        // Past 12 blocks (one map block), past 12 + 256 blocks of 1 KiB (the double map block),
        // and a few 4 KiB blocks past 12.
        const struct {
            const char *pattern, *name, *size;
        } pictures[] = {{"plasma:fractal", "small.jpg", "200x150"},
                        {"plasma:fractal", "mid.jpg", "640x480"},
                        {"plasma:fractal", "big.jpg", "1024x768"},
                        {"gradient:red-blue", "c.png", "400x300"}};
        for (const auto &p : pictures) {
            const fixture_s f = make_picture(dir_.path(), QString::fromLatin1(p.pattern), QString::fromLatin1(p.name),
                                             QString::fromLatin1(p.size), {QStringLiteral("-seed"), QStringLiteral("3")});
            if (f.bytes.isEmpty())
                QSKIP(qPrintable(f.skip));
            files_ << f.bytes;
            paths_ << dir_.path() + QLatin1Char('/') + QString::fromLatin1(p.name);
        }
        QVERIFY(files_[0].size() > 12 * 1024 && files_[0].size() < 268 * 1024);
        QVERIFY(files_[2].size() > 300 * 1024);
    }

    void layouts_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("block");
        QTest::newRow("ext2, 1 KiB blocks") << QStringLiteral("ext2") << 1024;
        QTest::newRow("ext3, 1 KiB blocks") << QStringLiteral("ext3") << 1024;
        QTest::newRow("ext2, 4 KiB blocks") << QStringLiteral("ext2") << 4096;
    }
    void layouts()
    {
        QFETCH(QString, type);
        QFETCH(int, block);
        const QString img = dir_.path() + QStringLiteral("/%1-%2.img").arg(type).arg(block);
        QByteArray out;
        const int rc = test_run_tool(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), fill_script, QStringLiteral("sh"), img,
                                                                   type, QString::number(block)} + paths_, &out);
        if (rc != 0)
            QSKIP(qPrintable(QStringLiteral("cannot make the file system here: ") + QString::fromUtf8(out)));
        expect_all_back(img, dir_.path(), files_, paths_);
    }

    // Through the kernel's driver (which serves ext2 and ext3 with its ext4 code): a file's
    // first 16 blocks lie together, its map blocks elsewhere, the rest of its data in pieces
    // that are not in file order. Live and deleted files alike come back whole.
    void kernel_layouts_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("ext2, 1 KiB blocks") << QStringLiteral("ext2");
        QTest::newRow("ext3, 1 KiB blocks") << QStringLiteral("ext3");
    }
    void kernel_layouts()
    {
        QFETCH(QString, type);
        for (const char *tool : {"mke2fs", "losetup", "mount", "mountpoint"})
            if (!test_have_tool(QString::fromLatin1(tool)))
                QSKIP(qPrintable(QStringLiteral("'%1' is not installed").arg(QLatin1String(tool))));
        if (geteuid() != 0)
            QSKIP("loop devices and the kernel's ext driver need root");
        const QString img = dir_.path() + QStringLiteral("/kernel-%1.img").arg(type);
        QByteArray out;
        const int rc = test_run_tool(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), kernel_script, QStringLiteral("sh"), img,
                                                                   type, QStringLiteral("1024")} + paths_, &out);
        if (rc != 0)
            QSKIP(qPrintable(QStringLiteral("cannot make the file system here: ") + QString::fromUtf8(out)));
        expect_all_back(img, dir_.path(), files_, paths_);
    }
};

QTEST_GUILESS_MAIN(test_carve_block_map)
#include "test_carve_block_map.moc"
