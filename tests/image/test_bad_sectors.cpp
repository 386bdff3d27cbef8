// A FAT and an NTFS image served with about 1 % of their sectors failing: quick and deep scans
// finish and report the unreadable sectors, and the recovery writes every file that lies outside
// them byte-exact while the files that cover them are reported partial, with the areas named.

#include "tests/damaged/hostile_images.h"
#include "tests/image/failing_disk.h"
#include "tests/support/test_tools.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 block = 4096; // what a read through FUSE fails by

QMap<QString, QString> tree_digests(const QString &dir)
{
    QMap<QString, QString> out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(dir).relativeFilePath(path), hostile_file_digest(path));
    }
    return out;
}

// The files a recovery's report names as partially recovered.
QStringList partial_files(const QByteArray &err)
{
    QStringList partial;
    static const QRegularExpression partial_line(QStringLiteral("partially recovered: /?(.*)"));
    for (const QString &line : QString::fromUtf8(err).split(QLatin1Char('\n')))
        if (const QRegularExpressionMatch m = partial_line.match(line); m.hasMatch())
            partial << m.captured(1);
    return partial;
}

bool named_in(const QStringList &partial, const QString &file)
{
    return std::any_of(partial.begin(), partial.end(), [&](const QString &p) { return file.endsWith(p); });
}

// Every file written is either exact or reported partial (and then differs); empty when so.
QString check_partial(const QMap<QString, QString> &want, const QMap<QString, QString> &got, const QStringList &partial)
{
    if (got.keys() != want.keys())
        return QStringLiteral("other files written: ") + got.keys().join(QLatin1Char(' '));
    for (auto it = want.begin(); it != want.end(); ++it) {
        if (!named_in(partial, it.key()) && got.value(it.key()) != it.value())
            return it.key() + QStringLiteral(" differs but was not reported");
        if (named_in(partial, it.key()) && got.value(it.key()) == it.value())
            return it.key() + QStringLiteral(" reported partial but equal");
    }
    return {};
}

} // namespace

class test_bad_sectors : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QList<hostile_image_s> images;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        images = hostile_build_images(tmp.path(), &error);
        if (images.isEmpty() && error.contains(QLatin1String("not installed")))
            QSKIP(qPrintable(error));
        QVERIFY2(!images.isEmpty(), qPrintable(error));
    }

    void failing_sectors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("fat16") << "fat16";
        QTest::newRow("ntfs") << "ntfs";
    }
    void failing_sectors()
    {
        QFETCH(QString, name);
        hostile_image_s img;
        for (const hostile_image_s &i : images)
            if (i.name == name)
                img = i;
        const QString work = tmp.filePath(name);
        QDir().mkpath(work);
        const cli_run_s raw = hostile_run_cli(QStringList{"recover", img.path, "--out", work + "/raw"} + img.volume_args);
        // Status 1 when the intact image already has a file that is not whole (overwritten).
        QVERIFY2(raw.finished && (raw.exit_code == 0 || raw.exit_code == 1), raw.err.constData());
        const QMap<QString, QString> want = tree_digests(work + "/raw");
        QVERIFY(!want.isEmpty());

        // Every hundredth block fails, and so do the block that holds the largest file's start and
        // the disk's last block (where libblkid looks for signatures at the end of a device).
        const QByteArray bytes = test_read_file(img.path);
        QList<failing_area_s> areas;
        for (qint64 at = 37 * block; at + block <= bytes.size(); at += 100 * block)
            areas.append({at, block});
        areas.append({bytes.size() / block * block - block, block});
        QString largest;
        for (auto it = want.begin(); it != want.end(); ++it)
            if (largest.isEmpty() || QFileInfo(work + "/raw/" + it.key()).size() > QFileInfo(work + "/raw/" + largest).size())
                largest = it.key();
        const QByteArray content = test_read_file(work + "/raw/" + largest);
        QVERIFY(content.size() >= 512);
        const qint64 found = bytes.indexOf(content.left(512));
        QVERIFY(found > 0);
        areas.append({found / block * block, block});
        std::sort(areas.begin(), areas.end(), [](const failing_area_s &a, const failing_area_s &b) { return a.offset < b.offset; });
        areas.erase(std::unique(areas.begin(), areas.end(), [](const failing_area_s &a, const failing_area_s &b) { return a.offset == b.offset; }), areas.end());
        const qint64 bad_sectors = areas.size() * block / 512;

        failing_disk_c disk;
        QString error;
        if (!disk.start(img.path, areas, work, &error))
            QSKIP(qPrintable(error));

        const cli_run_s scan = hostile_run_cli(QStringList{"scan", disk.path()} + img.volume_args);
        // 1 when a listed file is not whole (an overwritten one on the intact image already).
        QVERIFY2(scan.finished && (scan.exit_code == 0 || scan.exit_code == 1), scan.err.constData());
        // The deep scan reads every sector, so it meets every failing one (status 1 when a file it
        // carved lies over them and is partial).
        const cli_run_s deep = hostile_run_cli(QStringList{"scan", "--deep", disk.path()} + img.volume_args);
        QVERIFY2(deep.finished && (deep.exit_code == 0 || deep.exit_code == 1), deep.err.constData());
        QVERIFY2(deep.err.contains(QByteArray::number(bad_sectors) + " sectors could not be read"), deep.err.constData());

        const cli_run_s rec = hostile_run_cli(QStringList{"recover", disk.path(), "--out", work + "/from-failing"} + img.volume_args);
        // A file that lies on failing sectors only has nothing to give: it fails, and is not
        // written as zeros. The largest file is partial at least: the run ends with status 1.
        QMap<QString, QString> whole_or_partial = want;
        for (const QByteArray &line : rec.err.split('\n'))
            if (line.contains("failed: ")) {
                QVERIFY2(line.contains("none of its data could be read"), line.constData());
                const QString name = QString::fromUtf8(line.mid(line.indexOf("failed: /") + 9).split(':').first());
                for (auto it = whole_or_partial.begin(); it != whole_or_partial.end();)
                    it = it.key().compare(name, Qt::CaseInsensitive) == 0 ? whole_or_partial.erase(it) : std::next(it);
            }
        QVERIFY2(rec.finished && rec.exit_code == 1, rec.err.constData());
        const QMap<QString, QString> got = tree_digests(work + "/from-failing");
        const QStringList partial = partial_files(rec.err);
        const QString wrong = check_partial(whole_or_partial, got, partial);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY2(named_in(partial, largest), rec.err.constData());
        QVERIFY2(rec.err.contains("unreadable bytes "), rec.err.constData());

        // Copied once with `image`, the copy read with its map gives the same files and the same
        // partial ones; without the map the zeros of the copy would pass for data.
        const QString copy = work + "/copy.img", map = work + "/copy.map";
        const cli_run_s imaged = hostile_run_cli({"image", disk.path(), copy, "--map", map});
        // Bad areas remain in the copy: status 1.
        QVERIFY2(imaged.finished && imaged.exit_code == 1, imaged.err.constData());
        const cli_run_s mapped = hostile_run_cli(QStringList{"recover", copy, "--map", map, "--out", work + "/from-copy"} + img.volume_args);
        QVERIFY2(mapped.finished && mapped.exit_code == rec.exit_code, mapped.err.constData());
        QCOMPARE(tree_digests(work + "/from-copy"), got);
        auto partial_lines = [](const QByteArray &err) {
            QList<QByteArray> out;
            for (const QByteArray &line : err.split('\n'))
                if (line.contains("partially recovered"))
                    out << line;
            return out;
        };
        QCOMPARE(partial_lines(mapped.err), partial_lines(rec.err));
        const cli_run_s unmapped = hostile_run_cli(QStringList{"recover", copy, "--out", work + "/unmapped"} + img.volume_args);
        QVERIFY(partial_lines(unmapped.err).isEmpty());
    }

    // An E01 whose chunks no longer match their checksums: the damaged chunks are unreadable
    // areas, the files over them partial with their ranges, every other file exact.
    void damaged_e01()
    {
        for (const char *tool : {"ewfacquire", "mkfs.fat", "mcopy", "mdel"})
            if (!test_have_tool(QString::fromLatin1(tool)))
                QSKIP("a tool is not installed");
        // Ten deleted files of random bytes (each chunk of the E01 holds data of one file at
        // most, and no directory) on an 8 MiB FAT volume.
        const QString work = tmp.filePath(QStringLiteral("e01"));
        QDir().mkpath(work);
        const QString fat = work + "/fat.img";
        QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"), {"-C", fat, "8192"}), 0);
        QRandomGenerator rng(1);
        for (int i = 0; i < 10; ++i) {
            QByteArray bytes(100000 + 40000 * i, '\0');
            rng.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            const QString file = work + QStringLiteral("/f%1.bin").arg(i);
            QVERIFY(test_write_file(file, bytes));
            QCOMPARE(test_run_tool(QStringLiteral("mcopy"), {"-i", fat, file, "::/"}, nullptr, 60000, {"MTOOLS_SKIP_CHECK=1"}), 0);
        }
        QCOMPARE(test_run_tool(QStringLiteral("mdel"), {"-i", fat, "::/*.bin"}, nullptr, 60000, {"MTOOLS_SKIP_CHECK=1"}), 0);
        // Stored without compression, so that the files' bytes lie in the E01 as they are.
        QCOMPARE(test_run_tool(QStringLiteral("ewfacquire"), {"-u", "-q", "-c", "none", "-t", work + "/disk", fat}), 0);
        const QString e01 = work + "/disk.E01";
        const cli_run_s intact = hostile_run_cli({"recover", e01, "--out", work + "/intact"});
        QVERIFY2(intact.finished && intact.exit_code == 0, intact.err.constData());
        QVERIFY(partial_files(intact.err).isEmpty());
        const QMap<QString, QString> want = tree_digests(work + "/intact");
        QCOMPARE(want.size(), 10);

        // Bytes overwritten in the middle of two of the files.
        const QStringList victims{want.keys().at(3), want.keys().at(7)};
        QByteArray container = test_read_file(e01);
        for (const QString &victim : victims) {
            const QByteArray content = test_read_file(work + "/intact/" + victim);
            const qint64 at = container.indexOf(content.mid(content.size() / 2, 512));
            QVERIFY2(at > 0, qPrintable(victim));
            container.replace(at, 64, QByteArray(64, '\xAA'));
        }
        QVERIFY(test_write_file(e01, container));

        const cli_run_s rec = hostile_run_cli({"recover", e01, "--out", work + "/damaged"});
        // The damaged chunks leave partial files: status 1.
        QVERIFY2(rec.finished && rec.exit_code == 1, rec.err.constData());
        const QStringList partial = partial_files(rec.err);
        const QString wrong = check_partial(want, tree_digests(work + "/damaged"), partial);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + "\n" + rec.err));
        for (const QString &victim : victims)
            QVERIFY2(named_in(partial, victim), rec.err.constData());
        QCOMPARE(partial.size(), victims.size());
        QVERIFY2(rec.err.contains("unreadable bytes "), rec.err.constData());
        QVERIFY2(rec.err.contains("sectors could not be read"), rec.err.constData());
    }
};

QTEST_GUILESS_MAIN(test_bad_sectors)
#include "test_bad_sectors.moc"
