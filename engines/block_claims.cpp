#include "engines/block_claims.h"

#include <algorithm>
#include <queue>
#include <set>
#include <unordered_map>

std::vector<block_claim_loss_s> block_claims_lost(std::vector<block_claim_s> claims)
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
            m.guessed = m.guessed || c.guessed;
            continue;
        }
        merged.push_back(c);
        merged.back().count = end - c.first;
    }
    std::sort(merged.begin(), merged.end(), [](const block_claim_s &a, const block_claim_s &b) { return a.first < b.first; });

    // A sweep in block order. Every claim open at a block that is not the newest there lost it.
    // Open claims are kept apart by what is known of them so far: not lost (the newest, or
    // equally new ones), lost perhaps (still to be made sure by a newer claim that is no guess),
    // and lost for certain (kept open only because they still take blocks from older files).
    // Each claim moves between those sets at most twice: O(n log n) overall.
    std::set<std::pair<uint64_t, size_t>> open;                 // (age, index)
    std::set<size_t> open_winners, open_unsure;
    using end_s = std::pair<uint64_t, size_t>;                  // (end block, index)
    std::priority_queue<end_s, std::vector<end_s>, std::greater<end_s>> ends;
    std::unordered_map<int64_t, bool> lost; // id -> sure
    auto lose = [&](size_t i, bool sure) {
        open_winners.erase(i);
        if (sure)
            open_unsure.erase(i);
        else
            open_unsure.insert(i);
        if (merged[i].node)
            return;
        const auto [it, added] = lost.emplace(merged[i].id, sure);
        if (!added)
            it->second = it->second || sure;
    };
    for (size_t i = 0; i < merged.size(); ++i) {
        const block_claim_s &c = merged[i];
        while (!ends.empty() && ends.top().first <= c.first) {
            const size_t k = ends.top().second;
            open.erase({merged[k].age, k});
            open_winners.erase(k);
            open_unsure.erase(k);
            ends.pop();
        }
        open.insert({c.age, i});
        ends.push({c.first + c.count, i});
        const auto [best, newest] = *open.begin(); // no other open claim is of this file (merged above)
        if (newest != i && best < c.age) {
            // Older: it lost the block, for certain unless the newer claim is a guess, which may
            // then be wrong itself.
            const bool guess = merged[newest].guessed;
            lose(i, !guess);
            if (guess && open_winners.count(newest))
                lose(newest, false);
            continue;
        }
        // The newest here (or as new as the newest): every other open claim may have lost the
        // block; for certain where this one is newer and no guess.
        const bool tie = open.size() > 1 && std::next(open.begin())->first == c.age;
        const bool sure = !tie && !c.guessed;
        const std::vector<size_t> winners(open_winners.begin(), open_winners.end());
        for (const size_t k : winners)
            lose(k, sure);
        if (sure) {
            const std::vector<size_t> unsure(open_unsure.begin(), open_unsure.end());
            for (const size_t k : unsure)
                lose(k, true);
        }
        if (open.size() > 1 && !sure)
            lose(i, false);
        else
            open_winners.insert(i);
    }
    std::vector<block_claim_loss_s> out;
    for (const auto &[id, sure] : lost)
        out.push_back({id, sure});
    return out;
}
