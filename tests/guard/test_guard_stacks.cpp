// Writes that reach the source through what lies between: btrfs (whose files carry a device
// number of their subvolume, not of the disk), a bindfs view of the images' folder, an image
// served by nbdkit through nbdfuse and attached as a loop device, fuse2fs started with a relative
// image name, overlayfs whose upper folder is on the source, loop devices whose backing file's
// name is not text or is gone, existing files a scan file would replace, its side files, a scan
// file whose source changed and a typo under /dev. Every refusal leaves every image byte for byte
// as it was and creates nothing. A race then swaps the output folder for a link to the mounted
// source while files are written. Needs root.

#include "tests/carve/carve_fixtures.h"
#include "tests/damaged/hostile_images.h"
#include "tests/guard/guard_mounts.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 mib = 1 << 20;

} // namespace

class test_guard_stacks : public QObject, protected guard_mounts_c {
    Q_OBJECT
    QTemporaryDir tmp;
    // Every file a refused write must leave as it was.
    QStringList watched;

    QString at(const QString &rel) const { return tmp.filePath(rel); }

    bool shell(const QString &script) { return tool(QStringLiteral("sh"), {"-c", script}); }
    bool make_ext4(const QString &image_or_device, qint64 size = 0)
    {
        if (size > 0 && !test_make_sparse_file(image_or_device, size))
            return false;
        return tool("mkfs.ext4", {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", "-d", at("content"),
                                  image_or_device});
    }
    QHash<QString, QByteArray> contents()
    {
        flush_mounts();
        QHash<QString, QByteArray> out;
        for (const QString &path : watched)
            out.insert(path, test_read_file(path));
        return out;
    }
    void compare_unchanged(const QHash<QString, QByteArray> &before)
    {
        const QHash<QString, QByteArray> after = contents();
        for (const QString &path : watched)
            QVERIFY2(after.value(path) == before.value(path), qPrintable(path + " was written"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        if (geteuid() != 0)
            QSKIP("loop devices and mounts need root");
        for (const char *t : {"losetup", "mkfs.ext4", "mkfs.btrfs", "btrfs", "bindfs", "fuse2fs", "nbdfuse", "nbdkit"})
            if (!test_have_tool(QLatin1String(t)))
                QSKIP(qPrintable(QStringLiteral("'%1' is not installed").arg(QLatin1String(t))));
        names.insert("tmp", tmp.path());
        names.insert("imgs", at("imgs"));
        QVERIFY(QDir().mkpath(at("content")) && QDir().mkpath(at("imgs")));
        QVERIFY(test_write_file(at("content/doc.pdf"), build_pdf(false)));

        // ext4 mounted at m, with overlayfs o whose upper and work folders are on it.
        QVERIFY(make_ext4(at("imgs/e4.img"), 32 * mib));
        const QString lo_e4 = attach(at("imgs/e4.img"));
        QVERIFY(!lo_e4.isEmpty());
        QVERIFY(mount_on(at("m"), "mount", {"-t", "ext4", lo_e4, at("m")}));
        QVERIFY(QDir().mkpath(at("m/up")) && QDir().mkpath(at("m/wk")) && QDir().mkpath(at("lower")));
        QVERIFY(mount_on(at("o"), "mount",
                         {"-t", "overlay", "overlay", "-o",
                          QStringLiteral("lowerdir=%1,upperdir=%2,workdir=%3").arg(at("lower"), at("m/up"), at("m/wk")),
                          at("o")}));

        // btrfs with a subvolume, mounted at bm.
        QVERIFY(test_make_sparse_file(at("imgs/bt.img"), 128 * mib));
        QVERIFY(tool("mkfs.btrfs", {"-q", "-f", "-r", at("content"), at("imgs/bt.img")}));
        const QString lo_bt = attach(at("imgs/bt.img"));
        QVERIFY(!lo_bt.isEmpty());
        QVERIFY(mount_on(at("bm"), "mount", {"-t", "btrfs", lo_bt, at("bm")}));
        QVERIFY(tool("btrfs", {"-q", "subvolume", "create", at("bm/sub")}));

        // A partitioned disk, seen through a bindfs view of the images' folder.
        QVERIFY(test_make_sparse_file(at("imgs/pt.img"), 24 * mib));
        QVERIFY(test_write_file(at("pt.sfdisk"), "label: dos\nstart=2048, size=10240, type=83\nstart=14336, type=83\n"));
        QVERIFY(shell(QStringLiteral("sfdisk -q '%1' < '%2'").arg(at("imgs/pt.img"), at("pt.sfdisk"))));
        const QString lo_pt = attach(at("imgs/pt.img"), true);
        QVERIFY(!lo_pt.isEmpty());
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(lo_pt + "p1"); }, 1000))
            test_run_tool(QStringLiteral("partx"), {"-a", lo_pt});
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(lo_pt + "p1"); }, 5000));
        QVERIFY(mount_on(at("v"), "bindfs", {at("imgs"), at("v")}));

        // An image served by nbdkit through nbdfuse, attached and mounted at nm.
        QVERIFY(make_ext4(at("imgs/n.img"), 32 * mib));
        QVERIFY(QDir().mkpath(at("nb")));
        QVERIFY(shell(QStringLiteral("nbdfuse '%1' --command nbdkit -s file '%2' >/dev/null 2>&1 &")
                          .arg(at("nb"), at("imgs/n.img"))));
        mounts << at("nb");
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(at("nb/nbd")).size() == 32 * mib; }, 10000));
        const QString lo_nb = attach(at("nb/nbd"));
        QVERIFY(!lo_nb.isEmpty());
        QVERIFY(mount_on(at("nm"), "mount", {"-t", "ext4", lo_nb, at("nm")}));

        // fuse2fs started in the images' folder with relative names.
        QVERIFY(make_ext4(at("imgs/f.img"), 32 * mib));
        QVERIFY(QDir().mkpath(at("fm")));
        QVERIFY(shell(QStringLiteral("cd '%1' && fuse2fs f.img ../fm -o fakeroot").arg(at("imgs"))));
        mounts << at("fm");

        // Loop devices whose backing file's name is no text, or is gone (a hard link keeps it).
        const QByteArray odd = QFile::encodeName(at("imgs/")) + "\xff\xfe-odd.img";
        QVERIFY(make_ext4(at("imgs/utf.img"), 32 * mib));
        QCOMPARE(::link(QFile::encodeName(at("imgs/utf.img")).constData(), odd.constData()), 0);
        QByteArray loop_out;
        QCOMPARE(test_run_tool("sh", {"-c", QStringLiteral("losetup -f --show \"$(printf '%1\\377\\376-odd.img')\"")
                                                .arg(at("imgs/"))},
                               &loop_out),
                 0);
        const QString lo_odd = QString::fromUtf8(loop_out).trimmed();
        loops << lo_odd;
        QVERIFY(mount_on(at("u"), "mount", {"-t", "ext4", lo_odd, at("u")}));
        QVERIFY(make_ext4(at("imgs/keep.img"), 32 * mib));
        QCOMPARE(::link(QFile::encodeName(at("imgs/keep.img")).constData(),
                        QFile::encodeName(at("imgs/gone.img")).constData()),
                 0);
        const QString lo_gone = attach(at("imgs/gone.img"));
        QVERIFY(!lo_gone.isEmpty());
        QVERIFY(QFile::remove(at("imgs/gone.img")));
        QVERIFY(mount_on(at("g"), "mount", {"-t", "ext4", lo_gone, at("g")}));

        // nbdfuse connected to an nbdkit started on its own: nothing the daemon holds shows where
        // the bytes go.
        QVERIFY(QDir().mkpath(at("ub")));
        QVERIFY(tool("nbdkit", {"-P", at("nbdkit.pid"), "-U", at("nbd.sock"), "memory", "32M"}));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(at("nbd.sock")); }, 10000));
        QVERIFY(shell(QStringLiteral("nbdfuse '%1' 'nbd+unix:///?socket=%2' >/dev/null 2>&1 &").arg(at("ub"), at("nbd.sock"))));
        mounts << at("ub");
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(at("ub/nbd")).size() == 32 * mib; }, 10000));
        const QString lo_unseen = attach(at("ub/nbd"));
        QVERIFY(!lo_unseen.isEmpty());
        QVERIFY(make_ext4(lo_unseen));
        QVERIFY(mount_on(at("um"), "mount", {"-t", "ext4", lo_unseen, at("um")}));

        // Files a scan file must not replace, and a source named like a side file.
        QVERIFY(test_write_file(at("imgs/other.img"), random_bytes(2 * mib, 3)));
        QVERIFY(test_write_file(at("text.txt"), "a letter\n"));
        QVERIFY(test_write_file(at("imgs/card.partial"), test_read_file(at("imgs/e4.img"))));

        names.insert("lo_e4", lo_e4);
        names.insert("lo_bt", lo_bt);
        names.insert("lo_pt", lo_pt);
        for (const char *dir : {"m", "o", "bm", "v", "nm", "fm", "u", "g", "um"})
            names.insert(QLatin1String(dir), at(QLatin1String(dir)));
        watched = {at("imgs/e4.img"),  at("imgs/bt.img"),   at("imgs/pt.img"),        at("imgs/n.img"),
                   at("imgs/f.img"),   at("imgs/utf.img"),  at("imgs/keep.img"),      at("imgs/other.img"),
                   at("text.txt"),     at("imgs/card.partial")};
        flush_mounts();
    }

    void cleanupTestCase()
    {
        release();
        const QByteArray pid = test_read_file(at("nbdkit.pid")).trimmed();
        if (!pid.isEmpty())
            ::kill(pid.toInt(), SIGTERM);
        // A name that is no text is beyond QDir's removal.
        ::unlink((QFile::encodeName(at("imgs/")) + "\xff\xfe-odd.img").constData());
    }

    void refused_data()
    {
        QTest::addColumn<QString>("args");    // placeholders in braces, split at spaces
        QTest::addColumn<QString>("message"); // part of the error output
        QTest::addColumn<QString>("absent");  // paths that must not exist afterwards
        // Existing files and side files.
        QTest::newRow("scan file over another image")
            << "scan --deep --save {imgs}/other.img {imgs}/e4.img" << "is not a scan file" << "";
        QTest::newRow("scan file over a text file, --overwrite")
            << "scan --deep --save {tmp}/text.txt --overwrite {imgs}/e4.img" << "is not a scan file" << "";
        QTest::newRow("side file is the source")
            << "scan --deep --save {imgs}/card {imgs}/card.partial" << "card.partial is {imgs}/card.partial"
            << "{imgs}/card";
        // btrfs: a file's device number is its subvolume's.
        QTest::newRow("btrfs scan file")
            << "scan --deep --save {bm}/sub/x.sav {lo_bt}" << "the disk being scanned" << "{bm}/sub/x.sav";
        QTest::newRow("btrfs image") << "image {lo_bt} {bm}/copy.img --map {tmp}/bt.map" << "the disk being copied"
                                     << "{bm}/copy.img {tmp}/bt.map";
        QTest::newRow("btrfs recovery")
            << "recover --deep {imgs}/bt.img --out {bm}/r" << "the image you are recovering from" << "{bm}/r";
        // FUSE pass-through.
        QTest::newRow("bindfs view: scan file over the image")
            << "scan --deep --save {v}/e4.img {imgs}/e4.img" << "the image being scanned" << "";
        QTest::newRow("bindfs view: image of a partition over its disk")
            << "image {lo_pt}p1 {v}/pt.img --map {tmp}/pt.map" << "the volume being copied" << "{tmp}/pt.map";
        QTest::newRow("nbdfuse and a loop device")
            << "recover --deep {imgs}/n.img --out {nm}/r" << "served from {imgs}/n.img" << "{nm}/r";
        QTest::newRow("fuse2fs with a relative image name")
            << "recover --deep {imgs}/f.img --out {fm}/r" << "served from {imgs}/f.img" << "{fm}/r";
        QTest::newRow("overlayfs upper folder on the source")
            << "recover --deep {imgs}/e4.img --out {o}/r" << "the image you are recovering from" << "{o}/r {m}/up/r";
        // Loop devices known by their backing file's device and inode.
        QTest::newRow("loop backing file named in no text")
            << "recover --deep {imgs}/utf.img --out {u}/r" << "the image you are recovering from" << "{u}/r";
        QTest::newRow("loop backing file unlinked")
            << "recover --deep {imgs}/keep.img --out {g}/r" << "the image you are recovering from" << "{g}/r";
        // Nothing but device nodes in /dev.
        QTest::newRow("image onto a typo in /dev")
            << "image {imgs}/e4.img /dev/vorn-typo-img --map {tmp}/typo.map --force --force" << "in /dev"
            << "/dev/vorn-typo-img {tmp}/typo.map";
    }
    void refused()
    {
        QFETCH(QString, args);
        QFETCH(QString, message);
        QFETCH(QString, absent);
        const QHash<QString, QByteArray> before = contents();
        const cli_run_s r = hostile_run_cli(expand(args).split(QLatin1Char(' ')), 300000);
        QVERIFY2(r.finished && !r.crashed, r.err.constData());
        QVERIFY2(r.exit_code == 1 || r.exit_code == 2, r.err.constData());
        QVERIFY2(r.err.contains(expand(message).toUtf8()), r.err.constData());
        for (const QString &path : expand(absent).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        compare_unchanged(before);
    }

    // Where what holds the folder cannot be seen, nothing is written unless the user says so.
    void unseen_storage_needs_leave()
    {
        const QStringList args{"recover", "--deep", at("imgs/e4.img"), "--out", at("um/r")};
        cli_run_s r = hostile_run_cli(args, 300000);
        QVERIFY2(r.finished && r.exit_code == 2, r.err.constData());
        QVERIFY2(r.err.contains("cannot tell what holds the folder") && r.err.contains("--allow-unchecked-target"),
                 r.err.constData());
        QVERIFY(!QFileInfo::exists(at("um/r")));
        r = hostile_run_cli(QStringList(args) << "--allow-unchecked-target", 300000);
        QVERIFY2(r.finished && r.exit_code == 0, r.err.constData());
        QVERIFY(!test_files_below(at("um/r")).isEmpty());
    }

    // An earlier scan file is replaced only when asked; the side files go with it.
    void scan_file_replaced_only_when_asked()
    {
        const QString sav = at("again.sav");
        cli_run_s r = hostile_run_cli({"scan", "--deep", "--save", sav, at("imgs/e4.img")}, 300000);
        QVERIFY2(r.finished && r.exit_code == 0, r.err.constData());
        const QByteArray first = test_read_file(sav);
        QVERIFY(first.startsWith("VORNSCAN"));
        r = hostile_run_cli({"scan", "--deep", "--save", sav, at("imgs/n.img")}, 300000);
        QVERIFY2(r.finished && r.exit_code == 2 && r.err.contains("give --overwrite"), r.err.constData());
        QCOMPARE(test_read_file(sav), first);
        r = hostile_run_cli({"scan", "--deep", "--save", sav, "--overwrite", at("imgs/n.img")}, 300000);
        QVERIFY2(r.finished && r.exit_code == 0, r.err.constData());
        QVERIFY(test_read_file(sav) != first);
    }

    // A scan file whose source changed is refused before the output folder is made.
    void load_checks_source_before_creating()
    {
        QVERIFY(make_ext4(at("ch.img"), 8 * mib));
        cli_run_s r = hostile_run_cli({"scan", "--deep", "--save", at("ch.sav"), at("ch.img")}, 300000);
        QVERIFY2(r.finished && r.exit_code == 0, r.err.constData());
        QFile image(at("ch.img"));
        QVERIFY(image.open(QIODevice::ReadWrite));
        image.write(random_bytes(4096, 9)); // inside the first sample of the scan file's fingerprint
        image.close();
        r = hostile_run_cli({"recover", "--load", at("ch.sav"), "--out", at("load_out")}, 300000);
        QVERIFY2(r.finished && r.exit_code == 2 && r.err.contains("no longer the one"), r.err.constData());
        QVERIFY(!QFileInfo::exists(at("load_out")));
    }

    // The folder is opened once and every file is made below that handle: swapping the folder,
    // or its parent, for a link to the mounted source while the command runs changes nothing.
    void race_with_swapped_folders_data()
    {
        QTest::addColumn<QString>("args");
        QTest::newRow("recovery") << "recover --deep {imgs}/e4.img --out {tmp}/race/p/out";
        QTest::newRow("scan file") << "scan --deep --overwrite --save {tmp}/race/p/out/s.sav {imgs}/e4.img";
        QTest::newRow("image") << "image {imgs}/e4.img {tmp}/race/p/out/copy.img --map {tmp}/race/p/out/copy.map";
    }
    void race_with_swapped_folders()
    {
        QFETCH(QString, args);
        const QString race = at("race");
        QDir(race).removeRecursively();
        QVERIFY(QDir().mkpath(race + "/p/out"));
        // Listed first: reading its folders sets their access times, which the kernel writes.
        const QStringList mount_before = test_files_below(at("m"));
        const QHash<QString, QByteArray> before = contents();
        std::atomic<bool> done{false};
        std::atomic<int> swaps{0};
        // Swaps p, then p/out, for a link into the mounted source and back, over and over.
        std::thread swapper([&] {
            const QByteArray p = QFile::encodeName(race + "/p"), p_real = QFile::encodeName(race + "/p.real");
            const QByteArray out = QFile::encodeName(race + "/p/out"), out_real = QFile::encodeName(race + "/p/out.real");
            const QByteArray target = QFile::encodeName(at("m"));
            while (!done) {
                if (::rename(p.constData(), p_real.constData()) == 0) {
                    ::symlink(target.constData(), p.constData());
                    ::usleep(200);
                    ::unlink(p.constData());
                    ::rename(p_real.constData(), p.constData());
                }
                if (::rename(out.constData(), out_real.constData()) == 0) {
                    ::symlink(target.constData(), out.constData());
                    ::usleep(200);
                    ::unlink(out.constData());
                    ::rename(out_real.constData(), out.constData());
                }
                swaps.fetch_add(1);
                ::usleep(2000); // most runs then find the real folder and are writing when it goes
            }
        });
        QElapsedTimer clock;
        clock.start();
        int runs = 0, written = 0;
        while (clock.elapsed() < 30000) {
            const cli_run_s r = hostile_run_cli(expand(args).split(QLatin1Char(' ')), 300000);
            QVERIFY2(r.finished && !r.crashed, r.err.constData());
            ++runs;
            written += r.exit_code == 0;
        }
        done = true;
        swapper.join();
        QVERIFY(swaps.load() > 100);
        QVERIFY2(written > 0, "no run got as far as writing: the race was not run");
        compare_unchanged(before);
        QCOMPARE(test_files_below(at("m")), mount_before);
        // Whatever ran through landed in the folder that was checked.
        qInfo("%d runs, %d wrote, %d swaps", runs, written, swaps.load());
        if (written > 0) {
            const QStringList landed = test_files_below(race);
            QVERIFY2(!landed.isEmpty(), "nothing was written though a run said so");
            for (const QString &file : landed)
                QVERIFY2(file.startsWith("p/out/") || file.startsWith("p.real/out/") || file.startsWith("p/out.real/") ||
                             file.startsWith("p.real/out.real/"),
                         qPrintable(file));
        }
    }
};

QTEST_GUILESS_MAIN(test_guard_stacks)
#include "test_guard_stacks.moc"
