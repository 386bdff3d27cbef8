#include "engines/block_claims.h"

#include <algorithm>
#include <queue>
#include <set>
#include <unordered_set>

std::vector<int64_t> block_claims_lost(std::vector<block_claim_s> claims)
{
    // One file's runs merged first, so that at any block at most one claim per file is open.
    std::sort(claims.begin(), claims.end(), [](const block_claim_s &a, const block_claim_s &b) {
        return a.id != b.id ? a.id < b.id : a.first < b.first;
    });
    std::vector<block_claim_s> merged;
    for (const block_claim_s &c : claims) {
        if (c.count == 0)
            continue;
        const uint64_t end = c.first + c.count < c.first ? UINT64_MAX : c.first + c.count;
        if (!merged.empty() && merged.back().id == c.id && c.first <= merged.back().first + merged.back().count) {
            block_claim_s &m = merged.back();
            m.count = std::max(m.first + m.count, end) - m.first;
            m.node = m.node && c.node; // data lost anywhere in the merged run counts
            continue;
        }
        merged.push_back(c);
        merged.back().count = end - c.first;
    }
    std::sort(merged.begin(), merged.end(), [](const block_claim_s &a, const block_claim_s &b) { return a.first < b.first; });

    // A sweep in block order. Every claim open at a block that is not the newest there lost it;
    // after each claim is taken in, the open claims are the newest one (or equally new ones)
    // and any that already lost (kept: they still take blocks from older files).
    auto age = [](const block_claim_s &c) { return c.age; };
    std::set<std::pair<uint64_t, size_t>> open;                 // (age, index)
    std::set<size_t> open_winners;                              // open claims that have lost nothing
    using end_s = std::pair<uint64_t, size_t>;                  // (end block, index)
    std::priority_queue<end_s, std::vector<end_s>, std::greater<end_s>> ends;
    std::unordered_set<int64_t> lost;
    auto lose = [&](size_t i) {
        if (!merged[i].node)
            lost.insert(merged[i].id);
    };
    for (size_t i = 0; i < merged.size(); ++i) {
        const block_claim_s &c = merged[i];
        while (!ends.empty() && ends.top().first <= c.first) {
            open.erase({age(merged[ends.top().second]), ends.top().second});
            open_winners.erase(ends.top().second);
            ends.pop();
        }
        const uint64_t mine = age(c);
        bool lost_here = false;
        if (!open.empty()) {
            const uint64_t best = open.begin()->first; // no open claim is of this file (merged above)
            if (best < mine) {
                lost_here = true;
            } else {
                // Equally new claims all lose; a newer one takes the block from every open one.
                lost_here = best == mine;
                for (const size_t k : open_winners)
                    lose(k);
                open_winners.clear();
            }
        }
        if (lost_here)
            lose(i);
        else
            open_winners.insert(i);
        open.insert({mine, i});
        ends.push({c.first + c.count, i});
    }
    return {lost.begin(), lost.end()};
}
