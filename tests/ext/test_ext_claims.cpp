// Blocks claimed by several removed files: which files lost data to a file removed later.

#include "engines/ext/ext_claims.h"

#include <QTest>

#include <algorithm>

Q_DECLARE_METATYPE(std::vector<ext_claim_s>)
Q_DECLARE_METATYPE(std::vector<int64_t>)

class test_ext_claims : public QObject {
    Q_OBJECT
private slots:
    void files_losing_blocks();
    void files_losing_blocks_data();
    void many_claims_of_one_range();
};

void test_ext_claims::files_losing_blocks_data()
{
    QTest::addColumn<std::vector<ext_claim_s>>("claims");
    QTest::addColumn<std::vector<int64_t>>("lost");
    QTest::addColumn<uint>("newest"); // the newest sequence seen
    // {physical, count, sequence, id, node}
    QTest::newRow("apart") << std::vector<ext_claim_s>{{10, 5, 3, 1}, {20, 5, 2, 2}} << std::vector<int64_t>{} << 40u;
    QTest::newRow("touching ends do not overlap") << std::vector<ext_claim_s>{{10, 5, 3, 1}, {15, 5, 2, 2}} << std::vector<int64_t>{} << 40u;
    QTest::newRow("the older loses") << std::vector<ext_claim_s>{{10, 5, 3, 1}, {12, 5, 7, 2}} << std::vector<int64_t>{1} << 40u;
    QTest::newRow("the older first in block order loses too")
        << std::vector<ext_claim_s>{{12, 5, 7, 2}, {10, 5, 3, 1}} << std::vector<int64_t>{1} << 40u;
    // A long claim reaching past both: the two inside it overlap each other as well, and the
    // older of those lost to the younger one even though the long one is older than both.
    QTest::newRow("two overlapping inside a longer older one")
        << std::vector<ext_claim_s>{{0, 100, 1, 9}, {50, 16, 23, 1}, {50, 16, 37, 2}} << std::vector<int64_t>{1, 9} << 40u;
    // The middle file lost its first blocks to the newest, but its last blocks still took the
    // oldest file's.
    QTest::newRow("a loser still takes blocks from older files")
        << std::vector<ext_claim_s>{{0, 10, 30, 1}, {5, 15, 20, 2}, {15, 3, 10, 3}} << std::vector<int64_t>{2, 3} << 40u;
    QTest::newRow("a node of a newer file takes data")
        << std::vector<ext_claim_s>{{10, 5, 3, 1}, {12, 1, 7, 2, true}} << std::vector<int64_t>{1} << 40u;
    QTest::newRow("an older node loses nothing")
        << std::vector<ext_claim_s>{{12, 1, 3, 1, true}, {10, 5, 7, 2}} << std::vector<int64_t>{} << 40u;
    QTest::newRow("one file's runs never take from each other")
        << std::vector<ext_claim_s>{{10, 5, 3, 1}, {12, 5, 3, 1}, {14, 1, 3, 1, true}} << std::vector<int64_t>{} << 40u;
    QTest::newRow("equally new files both lose") << std::vector<ext_claim_s>{{10, 5, 3, 1}, {12, 5, 3, 2}} << std::vector<int64_t>{1, 2} << 40u;
    // Sequences wrap: 5 came after 0xFFFFFFF0 when the newest seen is 6.
    QTest::newRow("sequences that wrapped")
        << std::vector<ext_claim_s>{{10, 5, 5, 1}, {12, 5, 0xFFFFFFF0u, 2}} << std::vector<int64_t>{2} << 6u;
    QTest::newRow("a run reaching past the last block")
        << std::vector<ext_claim_s>{{UINT64_MAX - 3, 10, 1, 1}, {UINT64_MAX - 1, 1, 2, 2}} << std::vector<int64_t>{1} << 40u;
}

void test_ext_claims::files_losing_blocks()
{
    QFETCH(std::vector<ext_claim_s>, claims);
    QFETCH(std::vector<int64_t>, lost);
    QFETCH(uint, newest);
    std::vector<int64_t> got = ext_claims_lost(claims, newest);
    std::sort(got.begin(), got.end());
    QCOMPARE(got, lost);
}

void test_ext_claims::many_claims_of_one_range()
{
    // A hostile volume: 200,000 removed files all claiming the same million blocks. Each but the
    // newest lost it, found without comparing every pair.
    std::vector<ext_claim_s> claims;
    for (int64_t id = 1; id <= 200000; ++id)
        claims.push_back({1000, 1000000, uint32_t(id), id, id % 3 == 0});
    const std::vector<int64_t> got = ext_claims_lost(claims, 200000);
    QCOMPARE(got.size(), size_t(200000 - 200000 / 3 - 1));
    QVERIFY(std::find(got.begin(), got.end(), int64_t(200000)) == got.end());
}

QTEST_GUILESS_MAIN(test_ext_claims)
#include "test_ext_claims.moc"
