// The deep scan's read-ahead: several reading threads deliver a source's blocks in disk order,
// whichever thread finishes first, with the right bytes, skipping ahead on request and ending
// cleanly with blocks still out or still being read.

#include "engines/carve/block_reader.h"
#include "platform/source.h"

#include <QTest>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Every 8 bytes hold their own position. Reads of some blocks are slowed so that a later block,
// read by another thread, is ready first.
class numbered_source_c final : public source_c {
public:
    numbered_source_c(uint64_t size, uint64_t slow_every) : size_(size), slow_every_(slow_every) {}
    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        if (pos >= size_)
            return 0;
        len = size_t(std::min<uint64_t>(len, size_ - pos));
        if (slow_every_ && (pos / slow_every_) % 3 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        auto *out = static_cast<uint8_t *>(buf);
        for (size_t i = 0; i < len; ++i) {
            const uint64_t at = pos + i, word = at / 8 * 8;
            out[i] = uint8_t(word >> (8 * (at % 8)));
        }
        return int64_t(len);
    }
    uint64_t size() const override { return size_; }
    QString description() const override { return QStringLiteral("numbered"); }

private:
    uint64_t size_, slow_every_;
};

bool holds_its_bytes(const read_block_s &b)
{
    for (size_t i = 0; i + 8 <= b.len; i += 4096) {
        const uint64_t at = b.pos + i;
        uint64_t word = 0;
        std::memcpy(&word, b.data.get() + i, 8);
        if (at % 8 == 0 && word != at)
            return false;
    }
    return true;
}

} // namespace

class test_block_reader : public QObject {
    Q_OBJECT
private slots:
    void blocks_come_in_disk_order_data()
    {
        QTest::addColumn<int>("readers");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("held"); // blocks a checker keeps out at once
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<qulonglong>("skip_at"); // a block after which the checker jumps ahead
        QTest::newRow("one reader") << 1 << 3 << 1 << qulonglong(1 << 20) << qulonglong(0);
        QTest::newRow("four readers, last block short") << 4 << 7 << 2 << qulonglong((1 << 20) + 3000) << qulonglong(0);
        QTest::newRow("two readers, checker holds two") << 2 << 5 << 2 << qulonglong(3 << 20) << qulonglong(0);
        QTest::newRow("three readers, skip ahead") << 3 << 6 << 1 << qulonglong(2 << 20) << qulonglong(5);
        QTest::newRow("more readers than blocks") << 4 << 2 << 1 << qulonglong(1 << 19) << qulonglong(0);
        QTest::newRow("one block") << 3 << 4 << 1 << qulonglong(1000) << qulonglong(0);
    }
    void blocks_come_in_disk_order()
    {
        QFETCH(int, readers);
        QFETCH(int, count);
        QFETCH(int, held);
        QFETCH(qulonglong, size);
        QFETCH(qulonglong, skip_at);
        const size_t block = 64 * 1024;
        const numbered_source_c source(size, block);
        block_reader_c reader(source, block, count, readers);
        std::vector<read_block_s *> out;
        uint64_t expect = 0, delivered = 0;
        for (int n = 0;; ++n) {
            read_block_s *b = reader.next(expect);
            if (!b)
                break;
            QVERIFY2(b->pos <= expect && b->pos + b->len > expect, qPrintable(QString::number(b->pos)));
            QCOMPARE(b->len, size_t(std::min<uint64_t>(block, size - b->pos)));
            QVERIFY(holds_its_bytes(*b));
            delivered += b->pos + b->len - expect;
            expect = b->pos + b->len;
            if (skip_at && n == int(skip_at))
                expect += 3 * block + 100; // past a carved file, into the middle of a block
            out.push_back(b);
            if (int(out.size()) >= held) {
                reader.release(out.front());
                out.erase(out.begin());
            }
        }
        for (read_block_s *b : out)
            reader.release(b);
        QCOMPARE(expect >= size, true);
        QCOMPARE(delivered, skip_at ? size - 3 * block - 100 : size);
    }

    // A scan stopped early leaves blocks out and blocks being read; the reader still ends.
    void ends_with_blocks_out()
    {
        const numbered_source_c source(8 << 20, 64 * 1024);
        for (int readers : {1, 2, 4}) {
            block_reader_c reader(source, 64 * 1024, readers + 2, readers);
            QVERIFY(reader.next(0));
            QVERIFY(reader.next(64 * 1024));
        }
    }
};

QTEST_GUILESS_MAIN(test_block_reader)
#include "test_block_reader.moc"
