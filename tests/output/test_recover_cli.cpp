// vornrecovery-cli writing recovered files where it cannot be taken for granted: a destination
// that fills up, files already there, Ctrl+C in the middle of a large file, scan files whose
// source changed, a partial ddrescue copy, names that would drive the terminal, and the exit
// status of every subcommand.

#include "tests/carve/carve_fixtures.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int cli(const QStringList &args, QByteArray *out = nullptr)
{
    return test_run_tool(test_bin_dir() + QStringLiteral("/vornrecovery-cli"), args, out);
}

QByteArray bmp(qsizetype bytes, uint32_t seed) { return build_bmp(bytes, seed); }

// An image of count BMPs of size bytes, each at the start of its own 64 KiB.
QByteArray bmp_image(int count, qsizetype size, uint32_t seed)
{
    QByteArray image;
    for (int i = 0; i < count; ++i) {
        QByteArray slot = bmp(size, seed + uint32_t(i));
        slot.resize(64 * 1024, '\0');
        image += slot;
    }
    return image;
}

// "N written, P partially recovered (unreadable sectors), O overwritten, F failed" -> {N, P, O, F}.
QList<int> summary_of(const QByteArray &output)
{
    static const QRegularExpression line(
        QStringLiteral("(\\d+) files? written, (\\d+) partially recovered \\(unreadable sectors\\), (\\d+) "
                       "overwritten, (\\d+) failed"));
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(output));
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
}

} // namespace

class test_recover_cli : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    QString mounted_;

    QString path(const QString &name) const { return tmp_.filePath(name); }

private Q_SLOTS:
    void cleanup()
    {
        if (!mounted_.isEmpty())
            test_run_tool(QStringLiteral("umount"), {mounted_});
        mounted_.clear();
    }

    // Into a file system too small for what is chosen: the space is named before the start,
    // every file that did not fit is reported with the system's reason, and what stands in the
    // folder is exactly the files counted as written, each whole.
    void full_destination()
    {
        const QString image = path(QStringLiteral("six.img"));
        const QByteArray bytes = bmp_image(6, 48 * 1024, 10);
        QVERIFY(test_write_file(image, bytes));
        const QString mount = path(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mount));
        if (test_run_tool(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=160k", "tmpfs", mount}) != 0)
            QSKIP("cannot mount a tmpfs here (needs root)");
        mounted_ = mount;
        QByteArray out;
        QCOMPARE(cli({"recover", "--deep", image, "--out", mount + "/out"}, &out), 1);
        const QList<int> counts = summary_of(out);
        QVERIFY2(counts.size() == 4, out.constData());
        QVERIFY2(counts[0] >= 1 && counts[3] >= 1 && counts[0] + counts[3] == 6, out.constData());
        QCOMPARE(counts[1], 0);
        QCOMPARE(int(out.count("No space left on device")), counts[3]);
        QVERIFY2(out.contains("files that do not fit will fail"), out.constData());
        const QStringList written = test_files_below(mount + "/out");
        QCOMPARE(written.size(), counts[0]);
        for (const QString &name : written) {
            const int index = QFileInfo(name).baseName().toInt();
            QCOMPARE(test_read_file(mount + "/out/" + name), bytes.mid(index * 64 * 1024, 48 * 1024));
        }
    }

    // A second recovery into the same folder keeps the first one's files and the user's own;
    // --overwrite replaces them.
    void existing_files_kept()
    {
        const QString image = path(QStringLiteral("two.img"));
        const QByteArray bytes = bmp_image(2, 8 * 1024, 20);
        QVERIFY(test_write_file(image, bytes));
        const QString out = path(QStringLiteral("again"));
        QVERIFY(QDir().mkpath(out + "/bmp"));
        QVERIFY(test_write_file(out + "/bmp/00000000.bmp", "the user's own file"));
        QCOMPARE(cli({"recover", "--deep", image, "--out", out}), 0);
        QCOMPARE(cli({"recover", "--deep", image, "--out", out}), 0);
        QCOMPARE(test_read_file(out + "/bmp/00000000.bmp"), QByteArray("the user's own file"));
        QCOMPARE(test_files_below(out), (QStringList{"bmp/00000000 (2).bmp", "bmp/00000000 (3).bmp", "bmp/00000000.bmp",
                                                "bmp/00000001 (2).bmp", "bmp/00000001.bmp"}));
        QCOMPARE(test_read_file(out + "/bmp/00000000 (3).bmp"), bytes.left(8 * 1024));
        QCOMPARE(cli({"recover", "--deep", "--overwrite", image, "--out", out}), 0);
        QCOMPARE(test_read_file(out + "/bmp/00000000.bmp"), bytes.left(8 * 1024));
        QCOMPARE(test_files_below(out).size(), 5);
    }

    // Ctrl+C, a closed terminal or a kill while a large file is written: the run ends with status
    // 3, says it was stopped, and leaves no cut-off file under the final name nor a temporary one.
    void interrupted_write_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("interrupt") << int(SIGINT);
        QTest::newRow("terminal closed") << int(SIGHUP);
        QTest::newRow("terminated") << int(SIGTERM);
    }
    void interrupted_write()
    {
        QFETCH(int, signal);
        constexpr qint64 big = 480LL * 1024 * 1024;
        const QString image = path(QStringLiteral("big.img"));
        QVERIFY(test_write_file(image, bmp(4096, 30)));
        {
            QFile f(image); // the header of one large BMP, the rest sparse
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray size(4, '\0');
            qToLittleEndian<quint32>(quint32(big), size.data());
            QVERIFY(f.seek(2) && f.write(size) == 4);
            QVERIFY(f.resize(big + 4096));
        }
        const QString out = path(QStringLiteral("stopped-%1").arg(signal));
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(test_bin_dir() + QStringLiteral("/vornrecovery-cli"), {"recover", "--deep", image, "--out", out});
        QVERIFY(p.waitForStarted());
        // Signalled once the temporary file has grown.
        QElapsedTimer clock;
        clock.start();
        bool signalled = false;
        while (!signalled && p.state() == QProcess::Running && clock.elapsed() < 240000) {
            for (const QString &name : test_files_below(out)) {
                if (QFileInfo(out + "/" + name).size() > 4 * 1024 * 1024) {
                    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
                    signalled = true;
                }
            }
            p.waitForFinished(5);
        }
        // waitForFinished() is false for a process that already ended inside the loop above.
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(240000));
        const QByteArray text = p.readAll();
        if (!signalled)
            QSKIP("the file was written before the signal could be sent");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 3, text.constData());
        QVERIFY2(text.contains("stopped by the user"), text.constData());
        QCOMPARE(summary_of(text), (QList<int>{0, 0, 0, 0}));
        QCOMPARE(test_files_below(out), QStringList());
    }

    // A temporary file left by a run that was killed outright is removed by the next run into the
    // same folder; one of a run still going stays.
    void dead_runs_temporaries_removed()
    {
        const QString image = path(QStringLiteral("stale.img"));
        QVERIFY(test_write_file(image, bmp_image(1, 8 * 1024, 90)));
        const QString out = path(QStringLiteral("stale"));
        QVERIFY(QDir().mkpath(out + "/bmp"));
        // No process has a number this high (pid_max is at most 4194304).
        const QString dead = QStringLiteral("bmp/.vornrecovery-999999999-3.part");
        const QString alive = QStringLiteral("bmp/.vornrecovery-%1-3.part").arg(::getpid());
        QVERIFY(test_write_file(out + "/" + dead, "cut off"));
        QVERIFY(test_write_file(out + "/" + alive, "still being written"));
        QCOMPARE(cli({"recover", "--deep", image, "--out", out}), 0);
        QCOMPARE(test_files_below(out), (QStringList{alive, "bmp/00000000.bmp"}));
    }

    // A scan file is refused when its image was replaced under the same name, or when it is no
    // scan file at all; nothing is written then.
    void scan_file_bound_to_its_source()
    {
        const QString image = path(QStringLiteral("bound.img"));
        QVERIFY(test_write_file(image, bmp_image(3, 8 * 1024, 40)));
        const QString sav = path(QStringLiteral("bound.sav"));
        QCOMPARE(cli({"scan", "--deep", "--save", sav, image}), 0);
        QVERIFY(test_write_file(image, bmp_image(3, 8 * 1024, 50)));
        const QString random = path(QStringLiteral("random.sav"));
        QVERIFY(test_write_file(random, random_bytes(4096, 60)));
        const struct {
            QString file;
            const char *says;
        } cases[] = {{sav, "no longer the one that was scanned"}, {random, "not a scan file"}};
        for (const auto &c : cases) {
            const QString out = path(QStringLiteral("refused"));
            QByteArray text;
            QCOMPARE(cli({"recover", "--load", c.file, "--out", out}, &text), 2);
            QVERIFY2(text.contains(c.says), text.constData());
            QCOMPARE(test_files_below(out), QStringList());
        }
    }

    // ddrescue stopped after 20 MiB of a 32 MiB source: its map describes the whole source, the
    // copy holds 20 MiB. The copy scans through its map; what lies beyond it is simply unknown.
    void partial_ddrescue_copy()
    {
        VORN_REQUIRE_TOOL("ddrescue");
        const QString source = path(QStringLiteral("whole.img"));
        QByteArray bytes = bmp_image(2, 8 * 1024, 70);
        bytes.resize(24 * 1024 * 1024, '\0');
        bytes += bmp_image(1, 8 * 1024, 80); // beyond what the copy holds
        bytes.resize(32 * 1024 * 1024, '\0');
        QVERIFY(test_write_file(source, bytes));
        const QString copy = path(QStringLiteral("copy.img")), map = path(QStringLiteral("copy.map"));
        QCOMPARE(test_run_tool(QStringLiteral("ddrescue"), {"-q", "-s", "20MiB", source, copy, map}), 0);
        QCOMPARE(QFileInfo(copy).size(), qint64(20 * 1024 * 1024));
        QByteArray text;
        QCOMPARE(cli({"scan", "--deep", copy, "--map", map}, &text), 0);
        QVERIFY2(text.contains("bmp: 2 files"), text.constData());
        QVERIFY2(!text.contains("could not be read"), text.constData());
    }

    // Names and labels from the disk with a newline, an escape, the one-byte escape introducer
    // (U+009B) or a right-to-left override are printed escaped, so they neither split a row nor
    // reach the terminal; the path as printed is accepted by recover.
    void hostile_names_escaped()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        const QString image = path(QStringLiteral("names.img"));
        QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"), {"-C", "-F", "12", "-n", "LABELXYZ", image, "1024"}), 0);
        const QString file = path(QStringLiteral("payload.txt"));
        QVERIFY(test_write_file(file, "payload"));
        const QStringList env{QStringLiteral("MTOOLS_SKIP_CHECK=1")};
        QCOMPARE(test_run_tool(QStringLiteral("mcopy"), {"-i", image, file, "::/aXbYcred.txt"}, nullptr, 60000, env), 0);
        QCOMPARE(test_run_tool(QStringLiteral("mdel"), {"-i", image, "::/aXbYcred.txt"}, nullptr, 60000, env), 0);
        // The long name is UTF-16 in the directory: X becomes U+009B, Y U+202E. The label (in the
        // boot sector and the root folder) gets a newline and an escape.
        QByteArray bytes = test_read_file(image);
        const QByteArray x("X\0", 2), y("Y\0", 2);
        QVERIFY(bytes.contains(x) && bytes.contains(y));
        bytes.replace(bytes.indexOf(x), 2, QByteArray("\x9b\0", 2));
        bytes.replace(bytes.indexOf(y), 2, QByteArray("\x2e\x20", 2));
        bytes.replace("LABELXYZ", "LA\nBE\x1bXZ");
        QVERIFY(test_write_file(image, bytes));
        QByteArray text;
        QCOMPARE(cli({"scan", image}, &text), 0);
        QVERIFY2(text.contains("a\\x9bb\\u202ecred.txt"), text.constData());
        QVERIFY(!text.contains("\xc2\x9b") && !text.contains("\xe2\x80\xae"));
        QCOMPARE(cli({"volumes", image}, &text), 0);
        QVERIFY2(text.contains("LA\\nBE\\eXZ"), text.constData());
        QVERIFY(!text.contains('\x1b'));
        const QString out = path(QStringLiteral("named"));
        QByteArray recovered;
        QCOMPARE(cli({"recover", image, "--out", out, "a\\x9bb\\u202ecred.txt"}, &recovered), 0);
        QCOMPARE(summary_of(recovered), (QList<int>{1, 0, 0, 0}));
    }

    // Paths are bytes: a source and a destination folder whose names are not UTF-8 are used
    // under their own names (not rewritten to U+FFFD), shown escaped; a new name that cannot be
    // reached is refused rather than created under another name.
    void paths_not_utf8()
    {
        const QByteArray bytes = bmp_image(2, 8 * 1024, 30);
        QVERIFY(test_write_file(path(QStringLiteral("plain.img")), bytes));
        const QString script = QStringLiteral(
            "cd \"$1\" && mv plain.img \"$(printf 'src\\377.img')\" && mkdir \"$(printf 'out\\376')\" && "
            "\"$0\" recover --deep \"$(printf 'src\\377.img')\" --out \"$(printf 'out\\376')/r\" && "
            "cmp \"$(printf 'out\\376')/r/bmp/00000001.bmp\" /dev/stdin && "
            "! \"$0\" recover --deep \"$(printf 'src\\377.img')\" --out=\"$(printf 'new\\375/r')\" && "
            "test ! -e \"$(printf 'new\\357\\277\\275')\"");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("sh"), {"-c", script, test_bin_dir() + "/vornrecovery-cli", tmp_.path()});
        QVERIFY(p.waitForStarted());
        p.write(bytes.mid(64 * 1024, 8 * 1024));
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(120000));
        const QByteArray out = p.readAll();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
        QVERIFY2(out.contains("src\\377.img") && out.contains("'--out=new\\375/r' is not UTF-8"), out.constData());
        QVERIFY2(!out.contains("/proc/self/fd"), out.constData());
    }

    // A deleted file whose first cluster a live folder took since is not counted as recovered:
    // it is reported as overwritten, the intact one as written.
    void overwritten_file_counted_apart()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        VORN_REQUIRE_TOOL("mcopy");
        const QString image = path(QStringLiteral("reuse.img"));
        QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"), {"-C", "-F", "12", image, "1440"}), 0);
        const QStringList env{QStringLiteral("MTOOLS_SKIP_CHECK=1")};
        auto mtools = [&](const char *tool, const QStringList &args) {
            return test_run_tool(QString::fromLatin1(tool), QStringList{"-i", image} + args, nullptr, 60000, env);
        };
        const QString first = path(QStringLiteral("first")), inner = path(QStringLiteral("inner"));
        QVERIFY(test_write_file(first, random_bytes(400, 90)) && test_write_file(inner, random_bytes(300, 91)));
        QCOMPARE(mtools("mmd", {"::/a"}), 0);
        QCOMPARE(mtools("mcopy", {first, "::/a/First file.txt"}), 0);
        QCOMPARE(mtools("mdel", {"::/a/First file.txt"}), 0);
        QCOMPARE(mtools("mmd", {"::/New folder"}), 0); // takes the deleted file's cluster
        QCOMPARE(mtools("mcopy", {inner, "::/New folder/Inner note.txt"}), 0);
        QCOMPARE(mtools("mdel", {"::/New folder/Inner note.txt"}), 0);
        QByteArray text;
        QCOMPARE(cli({"recover", image, "--out", path(QStringLiteral("reused"))}, &text), 1);
        QCOMPARE(summary_of(text), (QList<int>{1, 0, 1, 0}));
        QVERIFY2(text.contains("overwritten: /a/First file.txt"), text.constData());
    }

    // Every subcommand: 0 for its help, 2 for a usage error, 1 for a failure.
    void exit_statuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        for (const char *command : {"drives", "volumes", "scan", "recover", "partitions", "repair", "image"}) {
            QTest::addRow("%s --help", command) << QStringList{command, "--help"} << 0;
            QTest::addRow("%s --no-such-option", command) << QStringList{command, "--no-such-option"} << 2;
        }
        QTest::newRow("no command") << QStringList{} << 2;
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2;
        QTest::newRow("scan of a missing source") << QStringList{"scan", "/nonexistent.img"} << 2;
        QTest::newRow("recover from a missing source") << QStringList{"recover", "/nonexistent.img", "--out", "o"} << 2;
        QTest::newRow("recover into a file") << QStringList{"recover", "/nonexistent.img", "--out", "/dev/null/o"} << 2;
        QTest::newRow("deleted-only after a deep scan") << QStringList{"recover", "--deep", "--deleted-only", "x", "--out", "o"} << 2;
        QTest::newRow("partitions of a missing drive") << QStringList{"partitions", "/nonexistent.img"} << 2;
        QTest::newRow("repair of a missing drive") << QStringList{"repair", "/nonexistent.img"} << 2;
        QTest::newRow("image of a missing source") << QStringList{"image", "/nonexistent.img", "o.img", "--map", "o.map"} << 2;
    }
    void exit_statuses()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QTemporaryDir dir;
        QDir::setCurrent(dir.path());
        QByteArray text;
        QCOMPARE(cli(args, &text), status);
    }

    // The top-level help names the statuses.
    void help_names_statuses()
    {
        QByteArray text;
        QCOMPARE(cli({"--help"}, &text), 0);
        for (const char *line : {"0 ", "1 ", "2 ", "3 "})
            QVERIFY2(text.contains(QByteArray("\n  ") + line), text.constData());
    }

    // Names and links as the destination takes them, from an ext4 volume made by mke2fs: onto a
    // Linux file system every name keeps its bytes (also bytes that are not UTF-8, two of which
    // differ only there) and links stay links; onto exFAT (the FUSE driver refuses such names)
    // refused characters are replaced and said so, links become files holding their target, and
    // nothing fails.
    void names_and_links_fit_the_destination()
    {
        VORN_REQUIRE_TOOL("mkfs.ext4");
        const QString tree = path(QStringLiteral("tree"));
        const QByteArray long_target = QByteArray("folder/") + QByteArray(90, 'x') + "/file.txt";
        const QString make = QStringLiteral(
            "set -e; mkdir -p \"$1\"; cd \"$1\"; printf one > \"$(printf 'caf\\351.txt')\"; "
            "printf two > \"$(printf 'caf\\350.txt')\"; printf three > 'what?.txt'; printf four > 'a:b.txt'; "
            "ln -s 'what?.txt' short-link; ln -s '%1' long-link; "
            "mkfs.ext4 -q -F -d \"$1\" \"$2\" 8M").arg(QString::fromLatin1(long_target));
        QCOMPARE(test_run_tool(QStringLiteral("sh"), {"-c", make, "sh", tree, path(QStringLiteral("ext.img"))}), 0);

        QByteArray out;
        const QString linux_out = path(QStringLiteral("out"));
        QCOMPARE(cli({"recover", path(QStringLiteral("ext.img")), "--out", linux_out}, &out), 0);
        const QByteArray base = QFile::encodeName(linux_out) + '/';
        const QList<std::pair<QByteArray, QByteArray>> bytes_of{
            {"caf\xe9.txt", "one"}, {"caf\xe8.txt", "two"}, {"what?.txt", "three"}, {"a:b.txt", "four"}};
        // Read by their bytes: a name that is not UTF-8 does not survive a trip through QString.
        const auto read_raw = [](const QByteArray &file) {
            QByteArray got(64, '\0');
            const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
            const ssize_t n = fd >= 0 ? ::read(fd, got.data(), size_t(got.size())) : -1;
            if (fd >= 0)
                ::close(fd);
            got.resize(n > 0 ? n : 0);
            return got;
        };
        for (const auto &[name, bytes] : bytes_of)
            QVERIFY2(read_raw(base + name) == bytes, (name + "\n" + out).constData());
        QCOMPARE(QFileInfo(linux_out + "/short-link").symLinkTarget(), linux_out + "/what?.txt");
        QCOMPARE(QFile::encodeName(QFile(linux_out + "/long-link").symLinkTarget()).endsWith(long_target), true);
        QVERIFY2(!out.contains("changed to fit"), out.constData());

        const test_exfat_mount_c exfat(path(QStringLiteral("dest.img")), path(QStringLiteral("mnt")));
        if (!exfat.mounted())
            QSKIP(qPrintable(exfat.why()));
        const QString mount = exfat.folder();
        const int status = cli({"recover", path(QStringLiteral("ext.img")), "--out", mount + "/r"}, &out);
        QStringList landed = QDir(mount + "/r").entryList(QDir::Files | QDir::NoDotAndDotDot);
        for (const auto &[name, bytes] : {std::pair<QString, QByteArray>{"caf%E9.txt", "one"},
                                          {"caf%E8.txt", "two"},
                                          {QString::fromUtf8("what\uFF1F.txt"), "three"},
                                          {QString::fromUtf8("a\uFF1Ab.txt"), "four"},
                                          {"short-link", "what?.txt"},
                                          {"long-link", long_target}})
            QVERIFY2(test_read_file(mount + "/r/" + name) == bytes, (name.toUtf8() + "\n" + out).constData());
        QVERIFY2(status == 0, out.constData());
        QCOMPARE(landed.size(), 6);
        QVERIFY2(out.contains("4 names changed to fit the destination"), out.constData());
        QCOMPARE(int(out.count("symbolic link written as a file")), 2);

        // A downloaded file's NTFS stream goes beside it, written and counted as a file.
        VORN_REQUIRE_TOOL("mkntfs");
        VORN_REQUIRE_TOOL("ntfs-3g");
        const QString ntfs = QStringLiteral(
            "set -e; cd /; truncate -s 16M \"$1\"; mkntfs -Fq \"$1\" >/dev/null 2>&1; m=$(mktemp -d); "
            "ntfs-3g \"$1\" \"$m\"; trap 'umount \"$m\"; rmdir \"$m\"' EXIT; printf pdf > \"$m/invoice.pdf\"; "
            "python3 -c 'import os,sys; os.setxattr(sys.argv[1], \"user.Zone.Identifier\", b\"[ZoneTransfer]\")' "
            "\"$m/invoice.pdf\"");
        QByteArray made;
        QVERIFY2(test_run_tool(QStringLiteral("sh"), {"-c", ntfs, "sh", path(QStringLiteral("ntfs.img"))}, &made) == 0,
                 made.constData());
        QCOMPARE(cli({"recover", path(QStringLiteral("ntfs.img")), "--out", mount + "/n"}, &out), 0);
        QVERIFY2(test_read_file(mount + "/n/invoice.pdf [Zone.Identifier]") == "[ZoneTransfer]", out.constData());
        QVERIFY2(test_read_file(mount + "/n/invoice.pdf") == "pdf", out.constData());
    }
};

QTEST_GUILESS_MAIN(test_recover_cli)
#include "test_recover_cli.moc"
