// Every way the command line writes (a scan file, a recovery folder, an image and its map) tried
// against the medium it reads, over real loop devices, partitions, the kernel's ext4, ntfs-3g and
// exfat-fuse mounts, a bind mount and symlinks. Each refusal writes nothing: the images behind
// every loop device are compared with their state before, and the paths are not created. The
// legitimate writes go through and write what they should, and nothing else. Needs root.

#include "tests/carve/carve_fixtures.h"
#include "tests/damaged/hostile_images.h"
#include "tests/guard/guard_mounts.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 mib = 1 << 20;

} // namespace

class test_guard_cli : public QObject, protected guard_mounts_c {
    Q_OBJECT
    QTemporaryDir tmp;
    const QStringList images{"e4.img", "nt.img", "ex.img", "pt.img", "blank.img", "full.img"};

    QString at(const QString &rel) const { return tmp.filePath(rel); }

    // The images as they are now (compared whole: hashing them would cost more than reading).
    QHash<QString, QByteArray> contents()
    {
        flush_mounts();
        QHash<QString, QByteArray> out;
        for (const QString &name : images)
            out.insert(name, test_read_file(at(name)));
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        if (geteuid() != 0)
            QSKIP("loop devices and mounts need root");
        for (const char *t : {"losetup", "mkfs.ext4", "mkntfs", "ntfs-3g", "mkfs.exfat", "mount.exfat-fuse", "sfdisk",
                              "partx", "ddrescuelog"})
            if (!test_have_tool(QLatin1String(t)))
                QSKIP(qPrintable(QStringLiteral("'%1' is not installed").arg(QLatin1String(t))));
        names.insert(QStringLiteral("tmp"), tmp.path());

        // ext4 holding a PDF for the deep scan, made without lazy initialisation so that the
        // kernel writes nothing to it in the background once it is mounted.
        QVERIFY(QDir().mkpath(at("content")));
        QVERIFY(test_write_file(at("content/doc.pdf"), build_pdf(false)));
        QVERIFY(test_make_sparse_file(at("e4.img"), 32 * mib));
        QVERIFY(tool("mkfs.ext4", {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", "-d", at("content"),
                                   at("e4.img")}));
        QVERIFY(test_make_sparse_file(at("nt.img"), 16 * mib));
        QVERIFY(tool("mkntfs", {"-F", "-f", "-q", at("nt.img")}));
        QVERIFY(test_make_sparse_file(at("ex.img"), 16 * mib));
        QVERIFY(tool("mkfs.exfat", {at("ex.img")}));
        // Two partitions of an MBR disk; the first holds ext4.
        QVERIFY(test_make_sparse_file(at("pt.img"), 24 * mib));
        QVERIFY(test_write_file(at("pt.sfdisk"), "label: dos\nstart=2048, size=10240, type=83\nstart=14336, type=83\n"));
        QVERIFY(tool("sh", {"-c", QStringLiteral("sfdisk -q '%1' < '%2'").arg(at("pt.img"), at("pt.sfdisk"))}));
        // Other disks to write images to: one blank, one holding a file system.
        QVERIFY(test_make_sparse_file(at("blank.img"), 40 * mib));
        QVERIFY(test_make_sparse_file(at("full.img"), 40 * mib));
        QVERIFY(tool("mkfs.ext4", {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", at("full.img")}));

        const QString lo_e4 = attach(at("e4.img"));
        const QString lo_nt = attach(at("nt.img"));
        const QString lo_ex = attach(at("ex.img"));
        const QString lo_pt = attach(at("pt.img"), true);
        const QString lo_blank = attach(at("blank.img"));
        const QString lo_full = attach(at("full.img"));
        QVERIFY(!lo_e4.isEmpty() && !lo_nt.isEmpty() && !lo_ex.isEmpty() && !lo_pt.isEmpty() && !lo_blank.isEmpty() &&
                !lo_full.isEmpty());
        // The kernel's own partition scan does not always run on attaching: partx adds them.
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(lo_pt + "p2"); }, 1000))
            test_run_tool(QStringLiteral("partx"), {"-a", lo_pt});
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(lo_pt + "p2"); }, 5000));
        QVERIFY(tool("mkfs.ext4", {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", lo_pt + "p1"}));
        names.insert("lo_e4", lo_e4);
        names.insert("lo_nt", lo_nt);
        names.insert("lo_ex", lo_ex);
        names.insert("lo_pt", lo_pt);
        names.insert("lo_blank", lo_blank);
        names.insert("lo_full", lo_full);
        for (const QString &image : images)
            names.insert(QFileInfo(image).completeBaseName(), at(image));

        QVERIFY(mount_on(at("m"), "mount", {"-t", "ext4", lo_e4, at("m")}));
        QVERIFY(mount_on(at("b"), "mount", {"--bind", at("m"), at("b")}));
        QVERIFY(mount_on(at("n"), "ntfs-3g", {lo_nt, at("n")}));
        QVERIFY(mount_on(at("x"), "mount.exfat-fuse", {lo_ex, at("x")}));
        names.insert("m", at("m"));
        names.insert("b", at("b"));
        names.insert("n", at("n"));
        names.insert("x", at("x"));
        // A link to the mounted folder, and a dangling one whose target would be created inside it.
        QVERIFY(QFile::link(at("m"), at("into_mount")));
        QVERIFY(QFile::link(at("m/new.sav"), at("dangling.sav")));
        // A live file on the NTFS volume, last read long ago.
        QVERIFY(test_write_file(at("n/live.txt"), QByteArray("a live file\n").repeated(1000)));
        QVERIFY(tool("touch", {"-a", "-d", "2001-02-03 04:05:06", at("n/live.txt")}));
        flush_mounts();
    }

    void cleanupTestCase() { release(); }

    void writes_data()
    {
        QTest::addColumn<QString>("args");      // placeholders in braces, split at spaces
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("message");   // part of the error output
        QTest::addColumn<QString>("absent");    // paths that must not exist afterwards
        QTest::addColumn<QString>("changed");   // the image the write may change
        // Scan files.
        QTest::newRow("scan file over the image scanned")
            << "scan --deep --save {e4} {e4}" << 2 << "the file {e4} is {e4}, the image being scanned" << "" << "";
        QTest::newRow("scan file over the loop device scanned")
            << "scan --deep --save {lo_e4} {lo_e4}" << 2 << "is not a file" << "" << "";
        QTest::newRow("scan file in the scanned image's mount")
            << "scan --deep --save {m}/s.sav {e4}" << 2 << "is on {lo_e4}, backed by {e4}, the image being scanned"
            << "{m}/s.sav" << "";
        QTest::newRow("scan file through a bind mount")
            << "scan --deep --save {b}/s.sav {e4}" << 2 << "backed by {e4}" << "{m}/s.sav" << "";
        QTest::newRow("scan file through a linked folder")
            << "scan --deep --save {tmp}/into_mount/s.sav {lo_e4}" << 2 << "is on {lo_e4}, the disk being scanned"
            << "{m}/s.sav" << "";
        QTest::newRow("scan file through a dangling link")
            << "scan --deep --save {tmp}/dangling.sav {e4}" << 2 << "backed by {e4}" << "{m}/new.sav" << "";
        // Recovery folders.
        QTest::newRow("recover into the image's own mount")
            << "recover --deep {e4} --out {m}/rec" << 2 << "the folder {m}/rec is on {lo_e4}, backed by {e4}, the image you are recovering from"
            << "{m}/rec" << "";
        QTest::newRow("recover into a bind mount of it")
            << "recover --deep {e4} --out {b}/rec/deeper" << 2 << "backed by {e4}" << "{m}/rec" << "";
        QTest::newRow("recover from the mount point into it")
            << "recover --deep {m} --out {m}/rec" << 2
            << "is on {lo_e4}, backed by {e4}, which holds the file system at {m}, the volume you are recovering from"
            << "{m}/rec" << "";
        QTest::newRow("recover into the ntfs-3g mount")
            << "recover {nt} --out {n}/rec" << 2 << "backed by {nt}" << "{n}/rec" << "";
        QTest::newRow("recover from the loop into its ntfs-3g mount")
            << "recover {lo_nt} --out {n}/recovered" << 2 << "is on {lo_nt}, the disk you are recovering from"
            << "{n}/recovered" << "";
        QTest::newRow("recover into the exfat-fuse mount")
            << "recover {ex} --out {x}/rec" << 2 << "backed by {ex}" << "{x}/rec" << "";
        // Images and maps.
        QTest::newRow("image into the source's mount")
            << "image {e4} {m}/r.img --map {tmp}/r.map" << 2 << "backed by {e4}, the image being copied"
            << "{m}/r.img {tmp}/r.map" << "";
        QTest::newRow("map into the source's mount")
            << "image {e4} {tmp}/r.img --map {m}/r.map" << 2 << "backed by {e4}" << "{tmp}/r.img {m}/r.map" << "";
        QTest::newRow("image of a partition over its disk")
            << "image {lo_pt}p1 {lo_pt} --map {tmp}/h.map --force --force" << 2
            << "the device {lo_pt}, backed by {pt}, holds {lo_pt}p1" << "{tmp}/h.map" << "";
        QTest::newRow("image of a disk into its partition")
            << "image {lo_pt} {lo_pt}p2 --map {tmp}/h.map --force --force" << 2 << "lies inside {lo_pt}"
            << "{tmp}/h.map" << "";
        QTest::newRow("image to another disk without --force")
            << "image {e4} {lo_blank} --map {tmp}/k.map" << 2 << "is a block device of 41943040 bytes" << "{tmp}/k.map"
            << "";
        QTest::newRow("image over a file system with one --force")
            << "image {e4} {lo_full} --map {tmp}/k.map --force" << 2 << "holds ext4: give --force twice"
            << "{tmp}/k.map" << "";
        // What is allowed goes through.
        QTest::newRow("scan file beside the image") << "scan --deep --save {tmp}/ok.sav {e4}" << 0 << "" << "" << "";
        QTest::newRow("recover beside the image") << "recover --deep {e4} --out {tmp}/rec" << 0 << "" << "" << "";
        QTest::newRow("image of one partition into the other")
            << "image {lo_pt}p1 {lo_pt}p2 --map {tmp}/p.map --force" << 0 << "" << "" << "pt.img";
        QTest::newRow("image to another disk with --force")
            << "image {e4} {lo_blank} --map {tmp}/k1.map --force" << 0 << "" << "" << "blank.img";
        QTest::newRow("image over a file system with --force twice")
            << "image {e4} {lo_full} --map {tmp}/k2.map --force --force" << 0 << "" << "" << "full.img";
    }
    void writes()
    {
        QFETCH(QString, args);
        QFETCH(int, exit_code);
        QFETCH(QString, message);
        QFETCH(QString, absent);
        QFETCH(QString, changed);
        const QHash<QString, QByteArray> before = contents();
        const QByteArray pt_before = before.value("pt.img");
        const cli_run_s r = hostile_run_cli(expand(args).split(QLatin1Char(' ')), 300000);
        QVERIFY2(r.finished && !r.crashed, r.err.constData());
        QVERIFY2(r.exit_code == exit_code, r.err.constData());
        QVERIFY2(r.err.contains(expand(message).toUtf8()), r.err.constData());
        for (const QString &path : expand(absent).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        const QHash<QString, QByteArray> after = contents();
        for (const QString &name : images)
            if (name != changed)
                QVERIFY2(after.value(name) == before.value(name), qPrintable(name + " was written"));
        if (changed == QLatin1String("pt.img")) {
            // The second partition holds the first, and every byte outside it is as it was.
            const QByteArray pt = after.value("pt.img");
            QCOMPARE(pt.size(), pt_before.size());
            const qsizetype p1 = 2048 * 512, p2 = 14336 * 512, len = 10240 * 512;
            QCOMPARE(pt.left(p2), pt_before.left(p2));
            QVERIFY(pt.mid(p2, len) == pt_before.mid(p1, len));
            QVERIFY(pt.mid(p2 + len) == pt_before.mid(p2 + len));
        } else if (!changed.isEmpty()) {
            const QByteArray &source = after.value("e4.img");
            const QByteArray &written = after.value(changed);
            QVERIFY(written.left(source.size()) == source);
        }
    }

    // Live files of a mounted volume are copied without touching their access time.
    void live_files_keep_their_access_time()
    {
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(at("n/live.txt")).constData(), &before), 0);
        const cli_run_s r = hostile_run_cli({"recover", names.value("lo_nt"), "--out", at("live")}, 300000);
        QVERIFY2(r.finished && r.exit_code == 0, r.err.constData());
        QCOMPARE(test_read_file(at("live/live.txt")), QByteArray("a live file\n").repeated(1000));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(at("n/live.txt")).constData(), &after), 0);
        QCOMPARE(after.st_atim.tv_sec, before.st_atim.tv_sec);
    }

    // A copy carried on with another medium of the same size is refused and writes nothing; the
    // map keeps the medium's identity where ddrescue still reads it, and the right medium carries on.
    void image_keeps_its_source()
    {
        QVERIFY(test_write_file(at("twin.img"), random_bytes(32 * mib, 7)));
        const QString img = at("first.img"), map = at("first.map");
        cli_run_s r = hostile_run_cli({"image", at("e4.img"), img, "--map", map, "--size", "4194304"}, 300000);
        QVERIFY2(r.finished && r.exit_code == 0, r.err.constData());
        const QByteArray map_text = test_read_file(map);
        QVERIFY(map_text.contains("# Source: size 33554432 fingerprint 0="));
        QVERIFY(tool("ddrescuelog", {"-t", map}));
        const QByteArray image_before = test_read_file(img);
        for (const QString &other : {at("twin.img"), names.value("lo_blank")}) {
            r = hostile_run_cli({"image", other, img, "--map", map}, 300000);
            QVERIFY2(r.finished && r.exit_code == 2, r.err.constData());
            QVERIFY2(r.err.contains("another source") || r.err.contains("does not hold what this source holds"),
                     r.err.constData());
            QVERIFY(test_read_file(img) == image_before);
            QCOMPARE(test_read_file(map), map_text);
        }
        // A map from ddrescue itself carries no identity: the rescued areas of the image tell.
        QVERIFY(test_write_file(at("theirs.map"), "# Mapfile. Created by GNU ddrescue\n0x00400000 ? 1\n"
                                                  "0x00000000 0x00400000 +\n0x00400000 0x01C00000 ?\n"));
        r = hostile_run_cli({"image", at("twin.img"), img, "--map", at("theirs.map")}, 300000);
        QVERIFY2(r.finished && r.exit_code == 2, r.err.constData());
        QVERIFY(test_read_file(img) == image_before);
        // The right medium carries on to a whole copy.
        r = hostile_run_cli({"image", at("e4.img"), img, "--map", map}, 300000);
        QVERIFY2(r.finished && r.exit_code == 0, r.err.constData());
        QVERIFY(test_read_file(img) == test_read_file(at("e4.img")));
    }
};

QTEST_GUILESS_MAIN(test_guard_cli)
#include "test_guard_cli.moc"
