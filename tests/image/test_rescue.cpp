// The rescue copy and its map: ddrescue's mapfile read and written, blocks split and merged, and
// copies of a medium with bad sectors that end with exactly those sectors bad, also when stopped
// part way and carried on from the map.

#include "disk/rescue_copy.h"
#include "tests/image/failing_source.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// "pos size status" per block (the lines after the status line), as a compact text.
QString blocks(const rescue_map_c &map)
{
    QStringList out;
    for (const QByteArray &line : map.format(QString()).split('\n'))
        if (!line.startsWith('#') && !line.isEmpty())
            out << QString::fromLatin1(line.simplified());
    return out.mid(1).join(QLatin1Char(','));
}

} // namespace

class test_rescue : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private Q_SLOTS:
    // A mapfile as GNU ddrescue writes it reads back to the same blocks and position.
    void ddrescue_mapfile()
    {
        const QByteArray text = "# Mapfile. Created by GNU ddrescue version 1.27\n"
                                "# current_pos  current_status  current_pass\n"
                                "0x00010C00     +               1\n"
                                "#      pos        size  status\n"
                                "0x00000000  0x00010000  +\n"
                                "0x00010000  0x00001000  -\n"
                                "0x00011000  0x00069120  +\n"
                                "0x0007A120  0x00085EE0  ?\n";
        rescue_map_c map;
        QString error;
        QCOMPARE(map.parse(text, 0x100000, &error), 0);
        QCOMPARE(map.current_pos, uint64_t(0x10C00));
        QCOMPARE(map.current_status, '+');
        QCOMPARE(map.bytes('+'), uint64_t(0x10000 + 0x69120));
        QCOMPARE(map.areas('-'), 1);
        QCOMPARE(map.bytes('?'), uint64_t(0x85EE0));
        rescue_map_c again;
        QCOMPARE(again.parse(map.format(QStringLiteral("x")), 0x100000, &error), 0);
        QCOMPARE(blocks(again), blocks(map));
        QCOMPARE(again.current_pos, map.current_pos);
        // A shorter map leaves the rest of a larger medium not tried; decimal numbers are read.
        QCOMPARE(map.parse("100 ? 2\n0 100 +\n", 1000, &error), 0);
        QCOMPARE(map.current_pass, 2);
        QCOMPARE(blocks(map), QStringLiteral("0x00000000 0x00000064 +,0x00000064 0x00000384 ?"));
    }

    void bad_mapfiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray("# only comments\n");
        QTest::newRow("no status line") << QByteArray("0x0 0x100 +\n");
        QTest::newRow("unknown status") << QByteArray("0 ?\n0x0 0x100 x\n");
        QTest::newRow("zero size") << QByteArray("0 ?\n0x0 0x0 +\n");
        QTest::newRow("overlap") << QByteArray("0 ?\n0x0 0x200 +\n0x100 0x200 -\n");
        QTest::newRow("out of order") << QByteArray("0 ?\n0x200 0x100 +\n0x0 0x100 -\n");
        QTest::newRow("beyond the source") << QByteArray("0 ?\n0x0 0x1001 +\n");
        QTest::newRow("wraps around") << QByteArray("0 ?\n0x10 0xFFFFFFFFFFFFFFFF +\n");
        QTest::newRow("not a number") << QByteArray("0 ?\n0xZZ 0x10 +\n");
    }
    void bad_mapfiles()
    {
        QFETCH(QByteArray, text);
        rescue_map_c map;
        QString error;
        QCOMPARE(map.parse(text, 0x1000, &error), -1);
        QVERIFY(!error.isEmpty());
    }

    void marks_data()
    {
        QTest::addColumn<QList<int>>("marks"); // pos, size, status char, ...
        QTest::addColumn<QString>("expected");
        QTest::newRow("middle") << QList<int>{100, 50, '+'}
                                << "0x00000000 0x00000064 ?,0x00000064 0x00000032 +,0x00000096 0x00000032 ?";
        QTest::newRow("neighbours merge") << QList<int>{0, 100, '+', 150, 50, '+', 100, 50, '+'}
                                          << "0x00000000 0x000000C8 +";
        QTest::newRow("over several blocks") << QList<int>{10, 10, '-', 30, 10, '*', 0, 200, '/'}
                                             << "0x00000000 0x000000C8 /";
        QTest::newRow("clipped at the end") << QList<int>{190, 500, '+'}
                                            << "0x00000000 0x000000BE ?,0x000000BE 0x0000000A +";
        QTest::newRow("past the end") << QList<int>{200, 10, '+'} << "0x00000000 0x000000C8 ?";
    }
    void marks()
    {
        QFETCH(QList<int>, marks);
        QFETCH(QString, expected);
        rescue_map_c map;
        map.reset(200);
        for (int i = 0; i + 2 < marks.size(); i += 3)
            map.mark(uint64_t(marks[i]), uint64_t(marks[i + 1]), char(marks[i + 2]));
        QCOMPARE(blocks(map), expected);
    }

    void copies_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("bad");
        QTest::addColumn<int>("stop_after"); // reads before the copy is stopped and carried on; 0 never
        QTest::newRow("clean") << 300000 << QList<int>{} << 0;
        QTest::newRow("scattered") << 1 << QList<int>{3, 200, 201, 202, 511, 1000} << 0;
        QTest::newRow("a long bad stretch") << 1 << QList<int>{} << 0;
        QTest::newRow("stopped in the copying pass") << 1 << QList<int>{3, 200, 201, 202, 511, 1000} << 4;
        QTest::newRow("stopped while trimming") << 1 << QList<int>{3, 200, 201, 202, 511, 1000} << 30;
        QTest::newRow("stopped while scraping") << 1 << QList<int>{} << 40;
        QTest::newRow("short last sector bad") << 1000 * 512 + 100 << QList<int>{1000} << 0;
    }
    // The copy ends with exactly the bad sectors marked bad and everything else rescued, holding
    // the medium's bytes; stopped and carried on from the written map, it ends the same.
    void copies()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, bad);
        QFETCH(int, stop_after);
        if (size == 1)
            size = 1200 * 512;
        if (QTest::currentDataTag() == QLatin1String("a long bad stretch") ||
            QTest::currentDataTag() == QLatin1String("stopped while scraping"))
            for (int s = 300; s < 700; s += (s % 7 ? 1 : 2))
                bad.append(s);
        const QByteArray data = failing_pattern(size);
        failing_source_c medium(data, QSet<uint64_t>(bad.begin(), bad.end()));
        const QString out_path = tmp.filePath(QStringLiteral("%1.img").arg(QTest::currentDataTag()));
        const int out = ::open(out_path.toUtf8().constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        QVERIFY(out >= 0 && ftruncate(out, size) == 0);
        rescue_map_c map;
        map.reset(medium.size());
        int reads = 0;
        if (stop_after) {
            QCOMPARE(rescue_copy(medium, out, map, {}, [&](const rescue_map_c &) { return ++reads < stop_after; }), 0);
            QVERIFY(map.current_status != rescue_finished);
            rescue_map_c resumed;
            QString error;
            QCOMPARE(resumed.parse(map.format(QStringLiteral("test")), medium.size(), &error), 0);
            map = resumed;
        }
        QCOMPARE(rescue_copy(medium, out, map, {}, [](const rescue_map_c &) { return true; }), 0);
        QCOMPARE(map.current_status, rescue_finished);

        QByteArray want = data;
        uint64_t bad_bytes = 0;
        for (int s : QSet<int>(bad.begin(), bad.end())) {
            const int end = std::min<int>((s + 1) * 512, size);
            for (int i = s * 512; i < end; ++i)
                want[i] = '\0';
            bad_bytes += uint64_t(end - s * 512);
        }
        QCOMPARE(map.bytes(rescue_bad), bad_bytes);
        QCOMPARE(map.bytes(rescue_finished), uint64_t(size) - bad_bytes);
        QByteArray got(size, 'x');
        QCOMPARE(pread(out, got.data(), size_t(size), 0), ssize_t(size));
        ::close(out);
        QVERIFY(got == want);
        // Each bad sector is read a bounded number of times (trimming or scraping, not both).
        QVERIFY2(medium.bad_touched <= 4 * int(bad.size()) + 40, qPrintable(QString::number(medium.bad_touched)));
    }
};

QTEST_GUILESS_MAIN(test_rescue)
#include "test_rescue.moc"
