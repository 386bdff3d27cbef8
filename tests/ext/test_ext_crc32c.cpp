// CRC32C of the ext metadata checksums: the processor's instruction and the table code against
// the polynomial division done one bit at a time, on random data of every length around the
// word sizes, at every alignment, with other seeds, and chained in pieces as the checksums are.

#include "engines/ext/ext_layout.h"

#include <QtTest>

#include <random>
#include <vector>

namespace {

uint32_t crc_by_bits(uint32_t crc, const uint8_t *p, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return crc;
}

using crc_fn = uint32_t (*)(uint32_t, const void *, size_t);

} // namespace

class test_ext_crc32c : public QObject {
    Q_OBJECT
private slots:
    void matches_the_definition_data();
    void matches_the_definition();
};

void test_ext_crc32c::matches_the_definition_data()
{
    QTest::addColumn<void *>("fn");
    QTest::newRow("dispatched") << reinterpret_cast<void *>(static_cast<crc_fn>(&ext_crc32c));
    QTest::newRow("portable") << reinterpret_cast<void *>(static_cast<crc_fn>(&ext_crc32c_portable));
}

void test_ext_crc32c::matches_the_definition()
{
    QFETCH(void *, fn);
    const auto crc = reinterpret_cast<crc_fn>(fn);

    // The check value of CRC-32C (with its final inversion).
    QCOMPARE(crc(~0u, "123456789", 9) ^ ~0u, 0xE3069283u);

    std::mt19937 random(20261213);
    std::vector<uint8_t> data(4096 + 64);
    for (uint8_t &b : data)
        b = uint8_t(random());
    const size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 63, 64, 65, 126, 128, 255, 256, 1020, 1024, 4096, 4100};
    const uint32_t seeds[] = {0u, ~0u, 0x12345678u};
    for (size_t length : lengths) {
        for (size_t align = 0; align < 8; ++align) {
            const uint8_t *p = data.data() + align;
            for (uint32_t seed : seeds) {
                const uint32_t want = crc_by_bits(seed, p, length);
                QVERIFY2(crc(seed, p, length) == want,
                         qPrintable(QStringLiteral("length %1, alignment %2, seed %3").arg(length).arg(align).arg(seed, 0, 16)));
                // The checksums are chained over pieces (a field zeroed between two runs).
                const size_t cut = length / 3;
                QVERIFY2(crc(crc(seed, p, cut), p + cut, length - cut) == want,
                         qPrintable(QStringLiteral("chained at %1 of %2").arg(cut).arg(length)));
            }
        }
    }
}

QTEST_GUILESS_MAIN(test_ext_crc32c)
#include "test_ext_crc32c.moc"
