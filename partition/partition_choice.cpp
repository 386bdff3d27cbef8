#include "partition/partition_choice.h"

#include <algorithm>
#include <vector>

namespace {

constexpr double lineup_gain = 1.0;
constexpr double nested_cost = 1.0; // lying wholly inside an earlier find

// A partition beginning at start follows one that ended at end (0: the table sector at the disk's
// start): right behind it, within the same track, or at the next 1 MiB boundary.
bool lines_up(uint64_t end, uint64_t start)
{
    if (start <= end)
        return false;
    const uint64_t next = end + 1;
    const uint64_t aligned = next % 2048 ? (next / 2048 + 1) * 2048 : next;
    return start - next < 64 || start == aligned;
}

} // namespace

QList<partition_item_s> choose_partitions(QList<choice_candidate_s> candidates, uint64_t disk_sectors)
{
    std::stable_sort(candidates.begin(), candidates.end(), [](const choice_candidate_s &a, const choice_candidate_s &b) {
        return a.item.start_sector != b.item.start_sector ? a.item.start_sector < b.item.start_sector
                                                          : a.item.end_sector < b.item.end_sector;
    });
    const size_t n = std::min<size_t>(size_t(candidates.size()), choice_max_candidates);
    // A file system that runs past the disk's end cannot be a partition of this disk.
    const auto eligible = [&](size_t i) { return candidates[qsizetype(i)].item.end_sector < disk_sectors; };

    // best[j]: the highest score of a chain of chosen partitions in front of candidate j, given
    // that j is chosen; via[j] the candidate right before it (-1: none). Partitions of a chain
    // never overlap: a file system is never cut short to make room for a later find.
    std::vector<double> weight(n);
    for (size_t j = 0; j < n; ++j) {
        const partition_item_s &q = candidates[qsizetype(j)].item;
        weight[j] = candidates[qsizetype(j)].weight;
        for (size_t k = 0; k < j; ++k) {
            const partition_item_s &p = candidates[qsizetype(k)].item;
            if (p.start_sector < q.start_sector && q.end_sector <= p.end_sector) {
                weight[j] -= nested_cost;
                break;
            }
        }
    }
    std::vector<double> best(n, 0.0);
    std::vector<long> via(n, -1);
    for (size_t j = 0; j < n; ++j) {
        if (!eligible(j))
            continue;
        const uint64_t s = candidates[qsizetype(j)].item.start_sector;
        best[j] = lines_up(0, s) ? lineup_gain : 0.0;
        for (size_t k = 0; k < j; ++k) {
            const choice_candidate_s &p = candidates[qsizetype(k)];
            if (!eligible(k) || p.item.end_sector >= s)
                continue;
            const double v = best[k] + weight[k] + (lines_up(p.item.end_sector, s) ? lineup_gain : 0.0);
            if (v > best[j]) {
                best[j] = v;
                via[j] = long(k);
            }
        }
    }
    long last = -1;
    double top = 0.0;
    for (size_t j = 0; j < n; ++j)
        if (eligible(j) && best[j] + weight[j] > top) {
            top = best[j] + weight[j];
            last = long(j);
        }
    std::vector<char> taken(n, 0);
    for (long j = last; j >= 0; j = via[size_t(j)])
        taken[size_t(j)] = 1;
    QList<partition_item_s> out;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        partition_item_s p = candidates[i].item;
        p.recorded_end_sector = p.end_sector;
        p.chosen = size_t(i) < n && taken[size_t(i)];
        out.append(p);
    }
    mark_overlaps(out);
    return out;
}
