// Blocks claimed by several removed files: which files lost data to a file written there later.

#include "engines/block_claims.h"

#include <QTest>

#include <algorithm>

Q_DECLARE_METATYPE(std::vector<block_claim_s>)

namespace {

// Losers as "id" (sure) and "id?" (unsure), sorted.
QStringList described(const std::vector<block_claim_loss_s> &losses)
{
    std::vector<block_claim_loss_s> sorted = losses;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    QStringList out;
    for (const block_claim_loss_s &l : sorted)
        out << QString::number(l.id) + (l.sure ? QString() : QStringLiteral("?"));
    return out;
}

} // namespace

class test_block_claims : public QObject {
    Q_OBJECT
private slots:
    void files_losing_blocks_data();
    void files_losing_blocks();
    void many_claims_of_one_range();
};

void test_block_claims::files_losing_blocks_data()
{
    QTest::addColumn<std::vector<block_claim_s>>("claims");
    QTest::addColumn<QStringList>("lost");
    using claims = std::vector<block_claim_s>;
    using ids = QStringList;
    // {first, count, age (smaller is newer), id, node, guessed}; lost "id?": not for certain
    QTest::newRow("apart") << claims{{10, 5, 3, 1}, {20, 5, 2, 2}} << ids{};
    QTest::newRow("touching ends do not overlap") << claims{{10, 5, 3, 1}, {15, 5, 2, 2}} << ids{};
    QTest::newRow("the older loses") << claims{{10, 5, 7, 1}, {12, 5, 3, 2}} << ids{"1"};
    QTest::newRow("the older first in block order loses too") << claims{{12, 5, 3, 2}, {10, 5, 7, 1}} << ids{"1"};
    // A long claim reaching past both: the two inside it overlap each other as well, and the
    // older of those lost to the younger one even though the long one is older than both.
    QTest::newRow("two overlapping inside a longer older one")
        << claims{{0, 100, 90, 9}, {50, 16, 17, 1}, {50, 16, 3, 2}} << ids{"1", "9"};
    // The middle file lost its first blocks to the newest, but its last blocks still took the
    // oldest file's.
    QTest::newRow("a loser still takes blocks from older files")
        << claims{{0, 10, 10, 1}, {5, 15, 20, 2}, {15, 3, 30, 3}} << ids{"2", "3"};
    QTest::newRow("a node of a newer file takes data") << claims{{10, 5, 7, 1}, {12, 1, 3, 2, true}} << ids{"1"};
    QTest::newRow("an older node loses nothing") << claims{{12, 1, 7, 1, true}, {10, 5, 3, 2}} << ids{};
    QTest::newRow("one file's runs never take from each other")
        << claims{{10, 5, 3, 1}, {12, 5, 3, 1}, {14, 1, 3, 1, true}} << ids{};
    QTest::newRow("equally new files may both have lost") << claims{{10, 5, 3, 1}, {12, 5, 3, 2}} << ids{"1?", "2?"};
    // A guessed claim may never have held the block: newer, it leaves both unsure; older, it
    // lost the block either way.
    QTest::newRow("a newer guess") << claims{{10, 5, 7, 1}, {12, 5, 3, 2, false, true}} << ids{"1?", "2?"};
    QTest::newRow("a newer guess arriving first") << claims{{8, 5, 3, 2, false, true}, {10, 5, 7, 1}} << ids{"1?", "2?"};
    QTest::newRow("an older guess") << claims{{10, 5, 3, 1}, {12, 5, 7, 2, false, true}} << ids{"2"};
    QTest::newRow("an unsure loser later lost for certain")
        << claims{{10, 5, 3, 1}, {11, 2, 3, 2}, {12, 1, 1, 3}} << ids{"1", "2"};
    QTest::newRow("a run reaching past the last block")
        << claims{{UINT64_MAX - 3, 10, 2, 1}, {UINT64_MAX - 1, 1, 1, 2}} << ids{"1"};
}

void test_block_claims::files_losing_blocks()
{
    QFETCH(std::vector<block_claim_s>, claims);
    QFETCH(QStringList, lost);
    QCOMPARE(described(block_claims_lost(claims)), lost);
}

void test_block_claims::many_claims_of_one_range()
{
    // A hostile volume: 200,000 removed files all claiming the same million blocks. Each but the
    // newest lost it, found without comparing every pair.
    std::vector<block_claim_s> claims;
    for (int64_t id = 1; id <= 200000; ++id)
        claims.push_back({1000, 1000000, uint64_t(200000 - id), id, id % 3 == 0});
    const std::vector<block_claim_loss_s> got = block_claims_lost(claims);
    QCOMPARE(got.size(), size_t(200000 - 200000 / 3 - 1));
    for (const block_claim_loss_s &l : got)
        QVERIFY(l.sure && l.id != 200000);
}

QTEST_GUILESS_MAIN(test_block_claims)
#include "test_block_claims.moc"
