// Reads over bad sectors: retried, split down to the failing sectors, zeros in their place, the
// sectors recorded once, and the recovery of a file told that it met them.

#include "platform/bad_sectors.h"
#include "platform/careful_source.h"
#include "tests/image/failing_source.h"

#include <QtTest>

#include <cmath>
#include <thread>

class test_careful_source : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { bad_sectors_clear(); }

    void reads_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("bad");     // sectors that always fail
        QTest::addColumn<int>("flaky");          // reads that fail before the medium answers
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("len");
        QTest::addColumn<QList<int>>("areas");   // expected record: offset, length, ...
        QTest::newRow("clean") << 65536 << QList<int>{} << 0 << 0 << 65536 << QList<int>{};
        QTest::newRow("passing failures are retried") << 65536 << QList<int>{} << 2 << 1000 << 30000 << QList<int>{};
        QTest::newRow("one bad sector in a large read") << 65536 << QList<int>{77} << 0 << 0 << 65536 << QList<int>{77 * 512, 512};
        QTest::newRow("neighbours merge") << 65536 << QList<int>{10, 11, 12, 40} << 0 << 0 << 65536
                                          << QList<int>{10 * 512, 3 * 512, 40 * 512, 512};
        QTest::newRow("unaligned read over a bad sector") << 65536 << QList<int>{2} << 0 << 700 << 1000 << QList<int>{1024, 512};
        QTest::newRow("single sector read") << 65536 << QList<int>{5} << 0 << 5 * 512 + 100 << 10 << QList<int>{2560, 512};
        QTest::newRow("short last sector") << 4096 + 100 << QList<int>{8} << 0 << 0 << 8192 << QList<int>{4096, 100};
        QList<int> run;
        for (int sector = 10; sector < 42; ++sector)
            run << sector;
        QTest::newRow("a long bad run, and the data behind it") << 65536 << run << 0 << 0 << 65536 << QList<int>{10 * 512, 32 * 512};
        QTest::newRow("bad sectors outside the read") << 65536 << QList<int>{0, 100} << 0 << 1024 << 4096 << QList<int>{};
    }
    void reads()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, bad);
        QFETCH(int, flaky);
        QFETCH(int, pos);
        QFETCH(int, len);
        QFETCH(QList<int>, areas);
        const QByteArray data = failing_pattern(size);
        auto inner = std::make_unique<failing_source_c>(data, QSet<uint64_t>(bad.begin(), bad.end()), flaky);
        const failing_source_c *medium = inner.get();
        careful_source_c src(std::move(inner));

        QByteArray want = data.mid(pos, len);
        for (int s : bad)
            for (int i = s * 512; i < (s + 1) * 512; ++i)
                if (i >= pos && i < pos + want.size())
                    want[i - pos] = '\0';
        QByteArray got(len, 'x');
        bad_read_watch_c watch;
        QCOMPARE(src.read_at(uint64_t(pos), got.data(), size_t(len)), int64_t(want.size()));
        QCOMPARE(got.left(want.size()), want);

        QList<byte_range_s> expected;
        uint64_t sectors = 0;
        for (int i = 0; i + 1 < areas.size(); i += 2) {
            expected.append({uint64_t(areas[i]), uint64_t(areas[i + 1])});
            sectors += (uint64_t(areas[i + 1]) + 511) / 512;
        }
        QCOMPARE(bad_sectors_of(QStringLiteral("failing")), expected);
        QCOMPARE(bad_sector_count(), sectors);
        QCOMPARE(watch.hit(), !expected.isEmpty());
        // Bounded work: each bad sector is tried a few times, the rest read in a few pieces.
        QVERIFY2(medium->calls <= 8 + 30 * int(bad.size()), qPrintable(QString::number(medium->calls)));

        // Read again: the known bad sectors are not touched, the result is the same.
        const int touched = medium->bad_touched;
        QByteArray again(len, 'x');
        QCOMPARE(src.read_at(uint64_t(pos), again.data(), size_t(len)), int64_t(want.size()));
        QCOMPARE(again.left(want.size()), want);
        QCOMPARE(medium->bad_touched, touched);
        QCOMPARE(bad_sector_count(), sectors);
    }

    // A bad run costs reads that grow with the log of its length, whatever the medium says about
    // its failures; the run is recorded exactly, the data around it read whole.
    void bad_runs_data()
    {
        QTest::addColumn<int>("first");  // first bad sector
        QTest::addColumn<int>("length"); // bad sectors in a row
        QTest::addColumn<int>("failure");
        const struct {
            const char *name;
            failure_e failure;
        } media[] = {{"plain", failure_e::silent}, {"short reads", failure_e::tells}, {"recording", failure_e::records}};
        for (const auto &m : media)
            for (const int length : {1, 8, 100, 3000})
                QTest::addRow("%s, %d sectors", m.name, length) << 1000 << length << int(m.failure);
        QTest::addRow("run at the start") << 0 << 64 << int(failure_e::silent);
        QTest::addRow("run to the end") << 8192 - 300 << 300 << int(failure_e::silent);
        QTest::addRow("whole medium") << 0 << 8192 << int(failure_e::tells);
    }
    void bad_runs()
    {
        QFETCH(int, first);
        QFETCH(int, length);
        QFETCH(int, failure);
        constexpr int sectors = 8192; // 4 MiB, read in one request
        const QByteArray data = failing_pattern(sectors * 512);
        QSet<uint64_t> bad;
        for (int s = first; s < first + length; ++s)
            bad.insert(uint64_t(s));
        auto inner = std::make_unique<failing_source_c>(data, bad, 0, failure_e(failure));
        const failing_source_c *medium = inner.get();
        careful_source_c src(std::move(inner));
        QByteArray want = data;
        want.replace(first * 512, length * 512, QByteArray(length * 512, '\0'));
        QByteArray got(data.size(), 'x');
        QCOMPARE(src.read_at(0, got.data(), size_t(got.size())), int64_t(got.size()));
        QVERIFY(got == want);
        QCOMPARE(bad_sectors_of(QStringLiteral("failing")), (QList<byte_range_s>{{uint64_t(first) * 512, uint64_t(length) * 512}}));
        QCOMPARE(bad_sector_count(), uint64_t(length));
        // Halving toward the run, doubling past it, a bisection at its end: about
        // 2 (log2(medium) + log2(run)) reads, nowhere near one a sector.
        const int bound = 2 * (int(std::ceil(std::log2(sectors))) + int(std::ceil(std::log2(length + 1)))) + 8;
        QVERIFY2(medium->calls <= bound, qPrintable(QStringLiteral("%1 reads, %2 allowed").arg(medium->calls).arg(bound)));
    }

    // A medium that stops answering: one request makes a bounded number of reads, and what it
    // could not read is zeros and recorded.
    void dead_medium()
    {
        QSet<uint64_t> all;
        for (uint64_t s = 0; s < 256; ++s)
            all.insert(s);
        auto inner = std::make_unique<failing_source_c>(failing_pattern(256 * 512), all);
        const failing_source_c *medium = inner.get();
        careful_source_c src(std::move(inner));
        QByteArray got(65536, 'x');
        bad_read_watch_c watch;
        QCOMPARE(src.read_at(0, got.data(), size_t(got.size())), int64_t(got.size()));
        QCOMPARE(got, QByteArray(65536, '\0'));
        QVERIFY2(medium->calls <= 16, qPrintable(QString::number(medium->calls)));
        QCOMPARE(bad_sector_count(), uint64_t(128));
        QCOMPARE(watch.describe(), QStringList{QStringLiteral("bytes 0-65535 of failing")});
        // The next request pays the same few reads, not one a sector.
        const int before = medium->calls;
        QCOMPARE(src.read_at(65536, got.data(), size_t(got.size())), int64_t(got.size()));
        QVERIFY2(medium->calls - before <= 16, qPrintable(QString::number(medium->calls - before)));
    }

    // A watch sees only its own thread's reads; an inner watch hands its areas outwards.
    void watches()
    {
        careful_source_c src(std::make_unique<failing_source_c>(failing_pattern(8192), QSet<uint64_t>{3}, 0));
        char buf[512];
        bad_read_watch_c outer;
        {
            bad_read_watch_c inner;
            QCOMPARE(src.read_at(3 * 512, buf, 512), int64_t(512));
            QCOMPARE(inner.describe(), QStringList{QStringLiteral("bytes 1536-2047 of failing")});
        }
        QVERIFY(outer.hit());
        bool other_hit = true;
        std::thread([&] {
            bad_read_watch_c mine;
            char b[512];
            src.read_at(0, b, 512);
            other_hit = mine.hit();
        }).join();
        QVERIFY(!other_hit);
    }
};

QTEST_GUILESS_MAIN(test_careful_source)
#include "test_careful_source.moc"
