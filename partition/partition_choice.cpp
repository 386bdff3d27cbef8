#include "partition/partition_choice.h"

#include <algorithm>
#include <vector>

namespace {

constexpr double lineup_gain = 1.0;
constexpr double clip_cost = 1.5;      // ending a file system before its recorded end
constexpr double uncovered_cost = 6.0; // times the share of the lost extent no other find covers
constexpr double reach_cost = 3.0;     // its own copies seen beyond the cut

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

struct union_s {
    std::vector<uint64_t> first, last; // merged extents, ascending
    std::vector<uint64_t> before;      // sectors covered by the extents before each
    // Sectors of [from, to] the extents cover (from is the first extent's start or before it).
    uint64_t covered(uint64_t to) const
    {
        const auto it = std::upper_bound(first.begin(), first.end(), to);
        const size_t i = size_t(it - first.begin());
        if (i == 0)
            return 0;
        return before[i - 1] + (std::min(last[i - 1], to) - first[i - 1] + 1);
    }
};

// The union of the extents of candidates from..end (sorted by start).
union_s extents_from(const std::vector<choice_candidate_s> &c, size_t from)
{
    union_s u;
    uint64_t total = 0;
    for (size_t m = from; m < c.size(); ++m) {
        const uint64_t s = c[m].item.start_sector, e = c[m].item.end_sector;
        if (!u.last.empty() && s <= u.last.back() + 1) {
            if (e > u.last.back()) {
                total += e - u.last.back();
                u.last.back() = e;
            }
            continue;
        }
        u.before.push_back(total);
        u.first.push_back(s);
        u.last.push_back(e);
        total += e - s + 1;
    }
    return u;
}

} // namespace

QList<partition_item_s> choose_partitions(QList<choice_candidate_s> candidates, uint64_t disk_sectors)
{
    std::stable_sort(candidates.begin(), candidates.end(), [](const choice_candidate_s &a, const choice_candidate_s &b) {
        return a.item.start_sector != b.item.start_sector ? a.item.start_sector < b.item.start_sector
                                                          : a.item.end_sector < b.item.end_sector;
    });
    const size_t weighed = std::min<size_t>(size_t(candidates.size()), choice_max_candidates);
    std::vector<choice_candidate_s> c(candidates.begin(), candidates.begin() + qsizetype(weighed));
    const uint64_t disk_last = disk_sectors ? disk_sectors - 1 : 0;

    // best[j]: the highest score of a chain of chosen partitions in front of candidate j, given
    // that j is chosen; via[j] the candidate right before it (-1: none) and whether that one was
    // cut short to end where j begins.
    const size_t n = c.size();
    std::vector<double> best(n, 0.0);
    std::vector<long> via(n, -1);
    std::vector<char> cut(n, 0);
    size_t group = 0; // first candidate with j's start
    for (size_t j = 0; j < n; ++j) {
        const uint64_t s = c[j].item.start_sector;
        if (c[group].item.start_sector != s)
            group = j;
        best[j] = lines_up(0, s) ? lineup_gain : 0.0;
        union_s later;
        bool later_built = false;
        for (size_t k = 0; k < group; ++k) {
            const choice_candidate_s &p = c[k];
            double v;
            bool clipped = false;
            if (p.item.end_sector < s) {
                v = best[k] + p.weight + (lines_up(p.item.end_sector, s) ? lineup_gain : 0.0);
            } else {
                if (!later_built) {
                    later = extents_from(c, group);
                    later_built = true;
                }
                const uint64_t to = std::min(p.item.end_sector, std::max(disk_last, s));
                const double lost = double(to - s + 1);
                const double uncovered = (lost - double(later.covered(to))) / lost;
                v = best[k] + p.weight - clip_cost - uncovered_cost * uncovered -
                    (p.reach >= s ? reach_cost : 0.0) + lineup_gain;
                clipped = true;
            }
            if (v > best[j]) {
                best[j] = v;
                via[j] = long(k);
                cut[j] = clipped;
            }
        }
    }
    long last = -1;
    double top = 0.0;
    for (size_t j = 0; j < n; ++j)
        if (best[j] + c[j].weight > top) {
            top = best[j] + c[j].weight;
            last = long(j);
        }

    std::vector<char> taken(n, 0);
    std::vector<uint64_t> cut_before(n, 0); // a chosen candidate cut short: the start it ends before
    for (long j = last; j >= 0; j = via[size_t(j)]) {
        taken[size_t(j)] = 1;
        if (via[size_t(j)] >= 0 && cut[size_t(j)])
            cut_before[size_t(via[size_t(j)])] = c[size_t(j)].item.start_sector;
    }
    QList<partition_item_s> out;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        partition_item_s p = candidates[i].item;
        p.recorded_end_sector = p.end_sector;
        p.chosen = size_t(i) < n && taken[size_t(i)] && !cut_before[size_t(i)];
        out.append(p);
        if (p.chosen || size_t(i) >= n || !cut_before[size_t(i)])
            continue;
        // Chosen with the end of its partition; its file system's own extent stays an alternative.
        p.end_sector = cut_before[size_t(i)] - 1;
        p.chosen = true;
        out.append(p);
    }
    std::stable_sort(out.begin(), out.end(), [](const partition_item_s &a, const partition_item_s &b) {
        return a.start_sector != b.start_sector ? a.start_sector < b.start_sector : a.end_sector < b.end_sector;
    });
    mark_overlaps(out);
    return out;
}
