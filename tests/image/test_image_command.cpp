// `image` against GNU ddrescue on a medium served with 1 % of its blocks failing: its map is a
// mapfile ddrescuelog accepts, it rescues what ddrescue rescues, a copy stopped at half carries on
// to the same result, and each program carries on the other's work.

#include "tests/damaged/hostile_images.h"
#include "tests/image/failing_disk.h"
#include "tests/image/failing_source.h"
#include "tests/support/test_tools.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 medium_size = 4 << 20;

// The image zero-extended to the medium's size: ddrescue leaves a bad tail unwritten.
QByteArray image_bytes(const QString &path)
{
    QByteArray b = test_read_file(path);
    if (b.size() < medium_size)
        b.append(QByteArray(medium_size - b.size(), '\0'));
    return b;
}

} // namespace

class test_image_command : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    failing_disk_c disk;
    QByteArray want_bad;   // ddrescuelog's list of bad sectors of ddrescue's own copy
    QByteArray want_image; // ddrescue's own copy
    int serial = 0;

    QString fresh(const QString &suffix) { return tmp.filePath(QStringLiteral("%1.%2").arg(++serial).arg(suffix)); }

    bool ours(const QString &img, const QString &map, const QStringList &extra = {})
    {
        const cli_run_s r = hostile_run_cli(QStringList{"image", disk.path(), img, "--map", map} + extra);
        // 1: done, with bad areas left (the disk has some).
        if (!r.finished || (r.exit_code != 0 && r.exit_code != 1))
            qWarning("image failed: %s", r.err.constData());
        return r.finished && (r.exit_code == 0 || r.exit_code == 1);
    }
    bool theirs(const QString &img, const QString &map, const QStringList &extra = {})
    {
        return test_run_tool(QStringLiteral("ddrescue"), QStringList{"-q"} + extra + QStringList{disk.path(), img, map}) == 0;
    }
    static QByteArray bad_list(const QString &map)
    {
        QByteArray out;
        if (test_run_tool(QStringLiteral("ddrescuelog"), {"-b", "512", "-l-", map}, &out) != 0)
            return "ddrescuelog refused " + map.toUtf8();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        VORN_REQUIRE_TOOL("ddrescue");
        VORN_REQUIRE_TOOL("ddrescuelog");
        const QString medium = tmp.filePath(QStringLiteral("medium.img"));
        QVERIFY(test_write_file(medium, failing_pattern(medium_size)));
        // Every hundredth 4 KiB block fails, and a stretch of five in a row.
        QList<failing_area_s> areas;
        for (qint64 at = 13 * 4096; at < medium_size; at += 100 * 4096)
            areas.append({at, 4096});
        areas.append({700 * 4096, 5 * 4096});
        std::sort(areas.begin(), areas.end(), [](const failing_area_s &a, const failing_area_s &b) { return a.offset < b.offset; });
        QString error;
        if (!disk.start(medium, areas, tmp.path(), &error))
            QSKIP(qPrintable(error));
        const QString img = fresh(QStringLiteral("img")), map = fresh(QStringLiteral("map"));
        QVERIFY(theirs(img, map));
        want_bad = bad_list(map);
        QCOMPARE(want_bad.count('\n'), int(areas.size() + 4) * 8);
        want_image = image_bytes(img);
    }

    void runs_data()
    {
        QTest::addColumn<QStringList>("steps"); // "ours" / "theirs", each with an optional size limit
        QTest::newRow("whole") << QStringList{"ours"};
        QTest::newRow("stopped at half, carried on") << QStringList{"ours half", "ours"};
        QTest::newRow("ddrescue carries on ours") << QStringList{"ours half", "theirs"};
        QTest::newRow("ours carries on ddrescue's") << QStringList{"theirs half", "ours"};
    }
    void runs()
    {
        QFETCH(QStringList, steps);
        const QString img = fresh(QStringLiteral("img")), map = fresh(QStringLiteral("map"));
        for (const QString &step : steps) {
            const QStringList half = step.endsWith(QLatin1String("half"))
                                         ? QStringList{step.startsWith(QLatin1String("ours")) ? "--size" : "-s",
                                                       QString::number(medium_size / 2)}
                                         : QStringList{};
            QVERIFY2(step.startsWith(QLatin1String("ours")) ? ours(img, map, half) : theirs(img, map, half), qPrintable(step));
            QVERIFY2(!bad_list(map).startsWith("ddrescuelog refused"), qPrintable(step));
        }
        QCOMPARE(bad_list(map), want_bad);
        QVERIFY(image_bytes(img) == want_image);
        QVERIFY(test_run_tool(QStringLiteral("ddrescuelog"), {"-D", map}) == 1); // not done: bad areas remain
    }

    // Mistakes are refused before anything is written over.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args"); // SRC: the failing disk, IMG/MAP: fresh files
        QTest::addColumn<QByteArray>("map");   // written to MAP first when not empty
        QTest::addColumn<int>("status");
        QTest::newRow("no map") << QStringList{"image", "SRC", "IMG"} << QByteArray() << 2;
        QTest::newRow("image is the map") << QStringList{"image", "SRC", "MAP", "--map", "MAP"} << QByteArray() << 2;
        QTest::newRow("image is the source") << QStringList{"image", "SRC", "SRC", "--map", "MAP"} << QByteArray() << 2;
        QTest::newRow("bad size") << QStringList{"image", "SRC", "IMG", "--map", "MAP", "--size", "lots"} << QByteArray() << 2;
        QTest::newRow("map of another medium") << QStringList{"image", "SRC", "IMG", "--map", "MAP"}
                                               << QByteArray("0 ?\n0x0 0x10000000 +\n") << 2;
        QTest::newRow("rescued areas but no image") << QStringList{"image", "SRC", "IMG", "--map", "MAP"}
                                                    << QByteArray("0 ?\n0x0 0x1000 +\n") << 2;
        QTest::newRow("scan with a broken map") << QStringList{"scan", "--deep", "SRC", "--map", "MAP"}
                                                << QByteArray("not a map\n") << 2;
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, map);
        QFETCH(int, status);
        const QString img = fresh(QStringLiteral("img")), map_path = fresh(QStringLiteral("map"));
        if (!map.isEmpty())
            QVERIFY(test_write_file(map_path, map));
        for (QString &a : args)
            a = a == QLatin1String("SRC") ? disk.path() : a == QLatin1String("IMG") ? img : a == QLatin1String("MAP") ? map_path : a;
        const cli_run_s r = hostile_run_cli(args);
        QVERIFY(r.finished);
        QCOMPARE(r.exit_code, status);
        QVERIFY(!QFile::exists(img));
        QCOMPARE(test_read_file(map_path), map);
    }
};

QTEST_GUILESS_MAIN(test_image_command)
#include "test_image_command.moc"
