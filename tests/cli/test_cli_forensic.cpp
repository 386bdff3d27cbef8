// What forensic users read from vornrecovery-cli, checked against the images made by the real
// tools and against The Sleuth Kit: DFXML whose byte runs lead to each file's bytes in the image,
// a body file that mactime turns into the timeline fls gives, and images that keep the source's
// empty areas as holes; and the progress of image and partitions as every command shows it.

#include "cli/cli_dfxml.h"
#include "tests/carve/carve_fixtures.h"
#include "tests/cli/cli_run.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

using run_s = cli_run_result_s;

run_s cli(const QStringList &args) { return cli_run(args); }

QByteArray noise(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator random(seed);
    for (char &c : bytes)
        c = char(random.generate() & 0xFF);
    return bytes;
}

bool mtools(const char *tool, const QStringList &args)
{
    return test_run_tool(QString::fromLatin1(tool), args, nullptr, 60000, {QStringLiteral("MTOOLS_SKIP_CHECK=1")}) == 0;
}

// Bytes the file takes on its file system (holes take none).
qint64 allocated(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

// mactime's timeline (-d: comma-separated) of a body file as "date,size,type,name" rows of regular
// files; NTFS's $FILE_NAME rows of fls are left out (ours are the $STANDARD_INFORMATION times).
QSet<QString> timeline(const QString &body, bool modified_and_born_only)
{
    QByteArray out;
    if (test_run_tool(QStringLiteral("mactime"), {"-b", body, "-z", "UTC", "-d"}, &out) != 0)
        return {QStringLiteral("mactime failed: ") + QString::fromUtf8(out)};
    QSet<QString> rows;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.split(',');
        // Date,Size,Type,Mode,UID,GID,Meta,File Name (the name is quoted and may hold commas).
        if (f.size() < 8 || !f[3].startsWith("r/") || line.contains("($FILE_NAME)"))
            continue;
        const QString name = QString::fromUtf8(line.mid(line.indexOf(",\"") + 1));
        QString type = QString::fromLatin1(f[2]);
        if (modified_and_born_only) {
            type[1] = QLatin1Char('.');
            type[2] = QLatin1Char('.');
            if (type == QLatin1String("...."))
                continue;
        }
        rows.insert(QStringLiteral("%1,%2,%3,%4").arg(QString::fromLatin1(f[0]), QString::fromLatin1(f[1]), type, name));
    }
    return rows;
}

QSet<QString> names_of(const QSet<QString> &rows)
{
    QSet<QString> names;
    for (const QString &row : rows)
        names.insert(row.section(QLatin1Char(','), 3));
    return names;
}

} // namespace

class test_cli_forensic : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    QString files_;                // what was put on the volumes
    QString fat_disk_, ext_, ntfs_; // a FAT partition at 1 MiB of a disk; whole ext4 and NTFS volumes
    QString fat_files_, ext_files_, ntfs_files_;

    QString path(const QString &name) const { return tmp_.filePath(name); }

    // A folder holding the named ones of the files.
    QString files_folder(const QString &name, const QStringList &which)
    {
        const QString dir = path(name);
        QDir().mkpath(dir);
        for (const QString &file : which)
            QFile::copy(files_ + QLatin1Char('/') + file, dir + QLatin1Char('/') + file);
        return dir;
    }

private Q_SLOTS:
    void initTestCase()
    {
        VORN_REQUIRE_TOOL("python3");
        files_ = path(QStringLiteral("files"));
        QVERIFY(QDir().mkpath(files_));
        // Several clusters; a small one an NTFS record holds inside itself; one to delete.
        QVERIFY(test_write_file(files_ + "/report.bin", noise(70000, 1)));
        QVERIFY(test_write_file(files_ + "/note.txt", QByteArray("a short note, kept in its record on NTFS\n").repeated(3)));
        QVERIFY(test_write_file(files_ + "/photo.dat", noise(9000, 2)));
        // Times apart from each other and from now: a column taken for another shows.
        QCOMPARE(test_run_tool(QStringLiteral("touch"), {"-m", "-d", "2019-03-04 05:06:07 UTC", files_ + "/report.bin"}), 0);
        QCOMPARE(test_run_tool(QStringLiteral("touch"), {"-a", "-d", "2020-07-08 09:10:11 UTC", files_ + "/report.bin"}), 0);
        QCOMPARE(test_run_tool(QStringLiteral("touch"), {"-d", "2021-01-02 03:04:05 UTC", files_ + "/note.txt"}), 0);

        if (test_have_tool(QStringLiteral("mkfs.fat")) && test_have_tool(QStringLiteral("mcopy")) &&
            test_have_tool(QStringLiteral("sfdisk"))) {
            const QString fat = path(QStringLiteral("fat.img"));
            QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"), {"-C", "-F", "12", fat, "4096"}), 0);
            // report.bin goes into the gap a deleted file left and on past the file after it: in
            // two pieces.
            QVERIFY(test_write_file(path(QStringLiteral("gap.bin")), noise(8192, 3)));
            QVERIFY(mtools("mcopy", {"-i", fat, path(QStringLiteral("gap.bin")), "::/gap.bin"}));
            QVERIFY(mtools("mcopy", {"-i", fat, path(QStringLiteral("gap.bin")), "::/after.bin"}));
            QVERIFY(mtools("mdel", {"-i", fat, "::/gap.bin"}));
            for (const char *name : {"report.bin", "note.txt", "photo.dat"})
                QVERIFY(mtools("mcopy", {"-i", fat, files_ + "/" + name, QStringLiteral("::/") + name}));
            QVERIFY(mtools("mdel", {"-i", fat, "::/photo.dat"}));
            fat_disk_ = path(QStringLiteral("fat-disk.img"));
            QVERIFY(test_write_file(fat_disk_, QByteArray(1024 * 1024, '\0') + test_read_file(fat)));
            QCOMPARE(test_run_tool(QStringLiteral("sh"), {"-c", "echo '2048,,1' | sfdisk -q " + fat_disk_}), 0);
            fat_files_ = files_folder(QStringLiteral("on-fat"), {"report.bin", "note.txt", "photo.dat"});
        }
        if (test_have_tool(QStringLiteral("mkfs.ext4")) && test_have_tool(QStringLiteral("debugfs"))) {
            ext_ = path(QStringLiteral("ext4.img"));
            const QString content = files_folder(QStringLiteral("ext-content"), {"report.bin", "note.txt", "photo.dat"});
            QCOMPARE(test_run_tool(QStringLiteral("touch"), {"-r", files_ + "/report.bin", content + "/report.bin"}), 0);
            QCOMPARE(test_run_tool(QStringLiteral("touch"), {"-r", files_ + "/note.txt", content + "/note.txt"}), 0);
            QCOMPARE(test_run_tool(QStringLiteral("mkfs.ext4"), {"-q", "-F", "-d", content, ext_, "16M"}), 0);
            QCOMPARE(test_run_tool(QStringLiteral("debugfs"), {"-w", "-R", "rm photo.dat", ext_}), 0);
            ext_files_ = files_folder(QStringLiteral("on-ext"), {"report.bin", "note.txt"});
        }
        if (test_have_tool(QStringLiteral("mkntfs")) && test_have_tool(QStringLiteral("ntfscp"))) {
            ntfs_ = path(QStringLiteral("ntfs.img"));
            QVERIFY(test_make_sparse_file(ntfs_, 16 * 1024 * 1024));
            QCOMPARE(test_run_tool(QStringLiteral("mkntfs"), {"-q", "-F", "-f", ntfs_}), 0);
            for (const char *name : {"report.bin", "note.txt"})
                QCOMPARE(test_run_tool(QStringLiteral("ntfscp"), {"-f", ntfs_, files_ + "/" + name, QString::fromLatin1(name)}), 0);
            ntfs_files_ = files_folder(QStringLiteral("on-ntfs"), {"report.bin", "note.txt"});
        }
    }

    // Where a file's bytes lie, from the reads made while it was written: table and record reads
    // between its clusters, a byte alike by chance, a large block holding two of its pieces, a
    // small file inside a record, and zeros that no read gave.
    void runs_from_reads_data()
    {
        QTest::addColumn<QList<quint64>>("read_at");  // where each read was
        QTest::addColumn<QList<QByteArray>>("reads"); // what it gave
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<quint64>>("runs");     // file_offset, fs_offset, len ...
        QTest::addColumn<quint64>("covered");
        const QByteArray a = noise(4096, 11), b = noise(4096, 12), c = noise(1000, 13), table = noise(512, 14);
        QTest::newRow("clusters in order, joined")
            << QList<quint64>{8192, 12288} << QList<QByteArray>{a, b} << a + b << QList<quint64>{0, 8192, 8192} << quint64(8192);
        QTest::newRow("a table read between two pieces")
            << QList<quint64>{40960, 512, 8192} << QList<QByteArray>{a, table, c} << a + c
            << QList<quint64>{0, 40960, 4096, 4096, 8192, 1000} << quint64(5096);
        QByteArray alike = table;
        alike[0] = c[0]; // its first byte is the one due next
        QTest::newRow("a byte alike by chance")
            << QList<quint64>{40960, 512, 8192} << QList<QByteArray>{a, alike, c} << a + c
            << QList<quint64>{0, 40960, 4096, 4096, 8192, 1000} << quint64(5096);
        QTest::newRow("one block holding two pieces")
            << QList<quint64>{65536} << QList<QByteArray>{b + a + table + c} << a + c
            << QList<quint64>{0, 65536 + 4096, 4096, 4096, 65536 + 8192 + 512, 1000} << quint64(5096);
        QTest::newRow("a small file inside a record")
            << QList<quint64>{1024 * 1024} << QList<QByteArray>{table + c.left(100) + table} << c.left(100)
            << QList<quint64>{0, 1024 * 1024 + 512, 100} << quint64(100);
        QTest::newRow("zeros no read gave")
            << QList<quint64>{8192} << QList<QByteArray>{a} << a + QByteArray(4096, '\0') << QList<quint64>{0, 8192, 4096}
            << quint64(4096);
    }
    void runs_from_reads()
    {
        QFETCH(QList<quint64>, read_at);
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QByteArray, file);
        QFETCH(QList<quint64>, runs);
        QFETCH(quint64, covered);
        std::vector<cli_read_s> recorded;
        for (qsizetype i = 0; i < reads.size(); ++i)
            recorded.push_back({read_at[i], reads[i]});
        uint64_t got_covered = 0;
        QList<quint64> got;
        for (const cli_byte_run_s &run : cli_find_runs(recorded, file, &got_covered))
            got << run.file_offset << run.fs_offset << run.len;
        QCOMPARE(got, runs);
        QCOMPARE(quint64(got_covered), covered);
    }

    // Names as XML 1.0 can carry them: markup escaped, control characters and halves of UTF-16
    // pairs replaced, whole pairs kept.
    void xml_text()
    {
        const struct {
            QString text;
            QByteArray xml;
        } cases[] = {
            {QStringLiteral("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;"},
            {QString(QChar(0x01)) + QStringLiteral("x\ty"), "\xEF\xBF\xBDx\ty"},
            {QString(QChar(0xD800)) + QLatin1Char('z'), "\xEF\xBF\xBDz"},
            {QString::fromUcs4(U"\U0001F600"), "\xF0\x9F\x98\x80"},
        };
        for (const auto &c : cases) {
            QByteArray out;
            cli_xml_append(out, c.text);
            QCOMPARE(out, c.xml);
        }
    }

    // scan --format dfxml: a document xml.etree reads, in the schema's names, where every file's
    // byte runs lead to its bytes in the image (a partition's offset added) and its hashes are
    // those of the bytes there.
    void dfxml_of_a_scan_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("FAT partition of a disk") << "fat";
        QTest::newRow("ext4") << "ext";
        QTest::newRow("NTFS, one file inside its record") << "ntfs";
    }
    void dfxml_of_a_scan()
    {
        QFETCH(QString, which);
        const QString image = which == QLatin1String("fat") ? fat_disk_ : which == QLatin1String("ext") ? ext_ : ntfs_;
        const QString expected = which == QLatin1String("fat") ? fat_files_ : which == QLatin1String("ext") ? ext_files_ : ntfs_files_;
        if (image.isEmpty())
            QSKIP("the tools that make this image are not installed");
        QStringList args{"scan", "--quiet", "--format", "dfxml", image};
        if (which == QLatin1String("fat"))
            args << "--partition" << "1";
        const run_s r = cli(args);
        QVERIFY2(r.status == 0, r.err.constData());
        const QString dfxml = path(which + QStringLiteral(".dfxml"));
        QVERIFY(test_write_file(dfxml, r.out));
        QByteArray faults;
        const int checked = test_run_tool(QStringLiteral("python3"),
                                          {test_source_dir() + "/tests/cli/dfxml_check.py", dfxml, image, expected}, &faults);
        QVERIFY2(checked == 0, (faults + r.out.left(4000)).constData());
        if (which == QLatin1String("fat")) {
            const qsizetype at = r.out.indexOf("<filename>report.bin</filename>");
            QVERIFY(at >= 0);
            QVERIFY2(r.out.mid(at, r.out.indexOf("</fileobject>", at) - at).count("<byte_run ") == 2, r.out.constData());
        }
    }

    // recover --dfxml: the report beside the written files lists each with the hashes of the
    // file written and the runs it was read from; the runs of the deleted one too.
    void dfxml_of_a_recovery()
    {
        if (fat_disk_.isEmpty())
            QSKIP("mkfs.fat, mtools or sfdisk is not installed");
        const QString out = path(QStringLiteral("recovered"));
        const run_s r = cli({"recover", "--quiet", "--dfxml", fat_disk_, "--partition", "1", "--out", out});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(QFileInfo::exists(out + "/vornrecovery.dfxml"));
        QByteArray faults;
        const int checked = test_run_tool(QStringLiteral("python3"),
                                          {test_source_dir() + "/tests/cli/dfxml_check.py", out + "/vornrecovery.dfxml",
                                           fat_disk_, fat_files_, "--written", out},
                                          &faults);
        QVERIFY2(checked == 0, faults.constData());
        // Without --dfxml nothing but the files.
        const run_s plain = cli({"recover", "--quiet", fat_disk_, "--partition", "1", "--out", path(QStringLiteral("plain"))});
        QCOMPARE(plain.status, 0);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("plain/vornrecovery.dfxml"))));
    }

    // Carved files written from a scan file: the report's runs lead to where each was carved.
    void dfxml_of_carved_files()
    {
        QByteArray disk(4 * 1024 * 1024, '\0');
        const QByteArray first = build_bmp(20000, 5), second = build_bmp(9000, 6);
        disk.replace(1024 * 1024 + 4096, first.size(), first);
        disk.replace(3 * 1024 * 1024, second.size(), second);
        const QString raw = path(QStringLiteral("carve.img"));
        QVERIFY(test_write_file(raw, disk));
        const QString expected = path(QStringLiteral("carved"));
        QVERIFY(QDir().mkpath(expected));
        QVERIFY(test_write_file(expected + "/00000000.bmp", first));
        QVERIFY(test_write_file(expected + "/00000001.bmp", second));
        const QString sav = path(QStringLiteral("carve.sav"));
        const run_s scanned = cli({"scan", "--quiet", "--deep", "--save", sav, raw});
        QVERIFY2(scanned.status == 0, scanned.err.constData());
        const QString out = path(QStringLiteral("carved-out"));
        const run_s r = cli({"recover", "--quiet", "--dfxml", "--load", sav, "--out", out});
        QVERIFY2(r.status == 0, r.err.constData());
        QByteArray faults;
        const int checked = test_run_tool(QStringLiteral("python3"),
                                          {test_source_dir() + "/tests/cli/dfxml_check.py", out + "/vornrecovery.dfxml", raw,
                                           expected, "--written", out},
                                          &faults);
        QVERIFY2(checked == 0, (faults + test_read_file(out + "/vornrecovery.dfxml")).constData());
    }

    // mactime reads our body file and gives, for every file fls also lists, the rows it gives
    // from fls -m: the same times under the same letters (m, a, c, b). NTFS keeps the
    // modification and creation times only, so there the m and b rows are compared.
    void body_file_is_the_timeline_of_fls_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("ext4") << "ext";
        QTest::newRow("NTFS") << "ntfs";
    }
    void body_file_is_the_timeline_of_fls()
    {
        VORN_REQUIRE_TOOL("fls");
        VORN_REQUIRE_TOOL("mactime");
        QFETCH(QString, which);
        const QString image = which == QLatin1String("ext") ? ext_ : ntfs_;
        if (image.isEmpty())
            QSKIP("the tools that make this image are not installed");
        const run_s ours = cli({"scan", "--quiet", "--format", "bodyfile", image});
        QVERIFY2(ours.status == 0, ours.err.constData());
        QByteArray theirs;
        QCOMPARE(test_run_tool(QStringLiteral("fls"), {"-r", "-m", "/", image}, &theirs), 0);
        const QString ours_file = path(which + QStringLiteral("-ours.body"));
        const QString theirs_file = path(which + QStringLiteral("-fls.body"));
        QVERIFY(test_write_file(ours_file, ours.out));
        QVERIFY(test_write_file(theirs_file, theirs));
        const bool partial = which == QLatin1String("ntfs");
        QSet<QString> a = timeline(ours_file, partial);
        QSet<QString> b = timeline(theirs_file, partial);
        const QSet<QString> both = names_of(a) & names_of(b);
        QVERIFY2(both.contains(QStringLiteral("\"/report.bin\"")) && both.contains(QStringLiteral("\"/note.txt\"")),
                 qPrintable(QStringList(names_of(a).values()).join(' ') + " | " + QStringList(names_of(b).values()).join(' ')));
        if (which == QLatin1String("ext"))
            QVERIFY2(both.contains(QStringLiteral("\"/photo.dat (deleted)\"")),
                     qPrintable(QStringList(names_of(a).values()).join(' ')));
        const auto keep = [&both](QSet<QString> &rows) {
            for (auto it = rows.begin(); it != rows.end();)
                it = both.contains(it->section(QLatin1Char(','), 3)) ? std::next(it) : rows.erase(it);
        };
        keep(a);
        keep(b);
        QStringList la = a.values(), lb = b.values();
        la.sort();
        lb.sort();
        QCOMPARE(la, lb);
    }

    // image keeps what reads as zeros as holes of the image file: a sparse source of 32 MiB with
    // three stretches of data takes little more than them, over the whole source and with --size
    // alike, and an image file that held other bytes reads as the source all the same.
    void image_leaves_holes_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("stale"); // the image file is there already, full of 0xFF
        QTest::newRow("whole source") << QStringList{} << false;
        QTest::newRow("--size 20M") << QStringList{"--size", "20M"} << false;
        QTest::newRow("over an image of other bytes") << QStringList{} << true;
    }
    void image_leaves_holes()
    {
        QFETCH(QStringList, extra);
        QFETCH(bool, stale);
        constexpr qint64 size = 32 * 1024 * 1024;
        const QString source = path(QStringLiteral("sparse-source.img"));
        if (!QFileInfo::exists(source)) {
            QVERIFY(test_make_sparse_file(source, size));
            QFile f(source);
            QVERIFY(f.open(QIODevice::ReadWrite));
            for (const qint64 at : {qint64(0), qint64(5 * 1024 * 1024 + 4096), qint64(19 * 1024 * 1024)})
                QVERIFY(f.seek(at) && f.write(noise(64 * 1024, quint32(at))) == 64 * 1024);
        }
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString image = path(tag + QStringLiteral(".img"));
        const QString map = path(tag + QStringLiteral(".map"));
        if (stale)
            QVERIFY(test_write_file(image, QByteArray(size, char(0xFF))));
        const run_s r = cli(QStringList{"image", "--quiet", source, image, "--map", map} + extra);
        QVERIFY2(r.status == 0, r.err.constData());
        const qint64 limit = extra.isEmpty() ? size : 20 * 1024 * 1024;
        QCOMPARE(test_read_file(image).left(limit), test_read_file(source).left(limit));
        QVERIFY2(allocated(image) < 1024 * 1024, qPrintable(QStringLiteral("%1 bytes allocated").arg(allocated(image))));
    }

    // image and partitions show progress as scan and recover do: JSON lines for programs, nothing
    // with --quiet.
    void progress_of_image_and_partitions_data()
    {
        QTest::addColumn<QStringList>("args"); // DISK: the FAT disk, OUT: a fresh name
        QTest::addColumn<QString>("phase");
        QTest::newRow("image") << QStringList{"image", "DISK", "OUT.img", "--map", "OUT.map"} << "Imaging";
        QTest::newRow("partitions") << QStringList{"partitions", "DISK"} << "Searching";
    }
    void progress_of_image_and_partitions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, phase);
        if (fat_disk_.isEmpty())
            QSKIP("mkfs.fat, mtools or sfdisk is not installed");
        for (const char *mode : {"--progress=json", "--quiet"}) {
            QStringList call = args;
            const QString out = path(QStringLiteral("progress-%1-%2").arg(phase, QLatin1String(mode + 2)));
            for (QString &a : call)
                a = a == QLatin1String("DISK") ? fat_disk_ : a.replace(QLatin1String("OUT"), out);
            call.insert(1, QString::fromLatin1(mode));
            const run_s r = cli(call);
            QVERIFY2(r.status == 0, r.err.constData());
            if (QLatin1String(mode) == QLatin1String("--quiet")) {
                QCOMPARE(r.err, QByteArray());
                continue;
            }
            const QList<QByteArray> lines = r.err.trimmed().split('\n');
            QJsonObject last;
            for (const QByteArray &line : lines) {
                QJsonParseError error{};
                last = QJsonDocument::fromJson(line, &error).object();
                QVERIFY2(error.error == QJsonParseError::NoError && last.value("version").toInt() == 1, line.constData());
            }
            QCOMPARE(last.value("phase").toString(), phase);
            QCOMPARE(last.value("fraction").toDouble(), 1.0);
        }
    }
};

QTEST_GUILESS_MAIN(test_cli_forensic)
#include "test_cli_forensic.moc"
