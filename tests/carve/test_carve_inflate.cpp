// The deflate walk that measures compressed entries: it must find the end and the decoded size
// zlib finds, for every kind of block, refuse what zlib refuses, and walk a stream that decodes
// to a thousand times its size (a deflate bomb) without decoding it.

#include "engines/carve/carve_inflate.h"
#include "platform/source.h"
#include "tests/carve/carve_fixtures.h"

#include <QTest>
#include <zlib.h>

namespace {

// Raw deflate of data with the given level and strategy, followed by trailing bytes.
QByteArray deflate_raw(const QByteArray &data, int level, int strategy)
{
    z_stream zs{};
    // Window bits of -15 make zlib write raw deflate, with no zlib header or checksum, which is
    // the form the walk reads.
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy);
    // The deflateBound size plus 64 spare bytes lets the single Z_FINISH call below finish the
    // stream, so total_out is the whole stream's length.
    QByteArray out(int(deflateBound(&zs, uLong(data.size()))) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

struct walked_s {
    bool ok = false;
    uint64_t end = 0, produced = 0;
};

// Runs carve_inflate_end on the stream from offset 0 over the whole buffer; ok is its result, end
// is where it says the stream stops, and produced is the decoded size it counted.
walked_s walk(const QByteArray &bytes)
{
    memory_source_c source(bytes);
    std::vector<uint8_t> cache;
    carve_cursor_c cur(source, 0, source.size(), cache);
    walked_s w;
    w.ok = carve_inflate_end(cur, 0, w.end, w.produced);
    return w;
}

// Returns exactly n bytes. The numbers i * 7919 % 1000 vary line to line (0, 919, 838, ...), so
// the text has matches without being one long repeat.
QByteArray text(qsizetype n)
{
    QByteArray t;
    for (int i = 0; t.size() < n; ++i)
        t += "line " + QByteArray::number(i * 7919 % 1000) + " of a text that repeats itself with small changes\n";
    return t.left(n);
}

} // namespace

class test_carve_inflate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void same_as_zlib_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("strategy");
        // Even an empty input deflates to a final block, which the walk must find with 0 bytes
        // produced.
        QTest::newRow("empty") << QByteArray() << 6 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("stored blocks") << random_bytes(200000, 1) << 0 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("random, left stored by the compressor") << random_bytes(100000, 2) << 9 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("fixed codes") << text(30000) << 6 << int(Z_FIXED);
        QTest::newRow("dynamic codes, fast") << text(300000) << 1 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("dynamic codes, best") << text(300000) << 9 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("literals only") << text(50000) << 6 << int(Z_HUFFMAN_ONLY);
        QTest::newRow("runs of one byte") << QByteArray(100000, 'a') + text(1000) << 6 << int(Z_RLE);
    }
    void same_as_zlib()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, level);
        QFETCH(int, strategy);
        const QByteArray stream = deflate_raw(data, level, strategy);
        // The random bytes after the stream check that end stops at the stream's last byte, not at
        // the end of the buffer.
        const walked_s w = walk(stream + random_bytes(1000, 9));
        QVERIFY(w.ok);
        QCOMPARE(w.end, uint64_t(stream.size()));
        QCOMPARE(w.produced, uint64_t(data.size()));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = deflate_raw(text(100000), 6, Z_DEFAULT_STRATEGY);
        QTest::newRow("cut short") << good.left(good.size() / 2);
        QTest::newRow("random bytes") << random_bytes(100000, 4);
        // 0x07 sets the final-block bit and block type 3, which deflate reserves.
        QTest::newRow("reserved block type") << QByteArray("\x07\x00\x00\x00", 4);
        // 0x01 starts a final stored block of length 5, but its length complement is 0x0000
        // instead of 0xFFFA.
        QTest::newRow("stored length not confirmed") << QByteArray("\x01\x05\x00\x00\x00hello", 10);
        // A fixed-code block whose first symbol copies from before the start.
        QTest::newRow("distance before the start") << QByteArray("\x03\x02\x00\x00\x00", 5);
        // The first byte 0x00 starts a stored block whose length and complement are both 0, which
        // do not match.
        QTest::newRow("zeros") << QByteArray(4096, '\0');
    }
    void refused()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!walk(bytes).ok);
    }

    // 256 MiB of zeros deflate to about 256 KiB; the walk counts them without writing them out.
    void bomb()
    {
        // 16 chunks of 16 MiB, 268435456 zero bytes in all, fed through one stream into a 1 MiB
        // buffer; used tracks total_out so each call appends after what came before.
        const qsizetype chunk = 16 * 1024 * 1024;
        z_stream zs{};
        deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        const QByteArray zeros(chunk, '\0');
        QByteArray out(1024 * 1024, '\0');
        qsizetype used = 0;
        for (int i = 0; i < 16; ++i) {
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
            zs.avail_in = uInt(chunk);
            do {
                zs.next_out = reinterpret_cast<Bytef *>(out.data() + used);
                zs.avail_out = uInt(out.size() - used);
                deflate(&zs, i == 15 ? Z_FINISH : Z_NO_FLUSH);
                used = qsizetype(zs.total_out);
            } while (zs.avail_in > 0 || (i == 15 && zs.avail_out == 0));
        }
        deflateEnd(&zs);
        out.resize(used);
        const walked_s w = walk(out);
        QVERIFY(w.ok);
        QCOMPARE(w.end, uint64_t(out.size()));
        QCOMPARE(w.produced, uint64_t(16) * uint64_t(chunk));
    }
};

QTEST_GUILESS_MAIN(test_carve_inflate)
#include "test_carve_inflate.moc"
