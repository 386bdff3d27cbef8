// Reads over bad sectors: retried, split down to the failing sectors, zeros in their place, the
// sectors recorded once, and the recovery of a file told that it met them.

#include "platform/bad_sectors.h"
#include "platform/careful_source.h"
#include "tests/image/failing_source.h"

#include <QtTest>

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
        // 64 failed reads with retries, then 32 single reads looking for readable data.
        QVERIFY2(medium->calls <= 64 + 32, qPrintable(QString::number(medium->calls)));
        // Only the sectors tried are recorded; the whole request is unreadable to the reader.
        QVERIFY(bad_sector_count() > 0 && bad_sector_count() < 128);
        QCOMPARE(watch.describe(), QStringList{QStringLiteral("bytes 0-65535 of failing")});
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
