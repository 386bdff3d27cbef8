/*
 * Decides whether a deleted file's clusters are in use again by checking them against two sources:
 * the volume's cluster bitmap and the [first, end) ranges of live runs. set_bitmap keeps a bitmap
 * only when it covers every cluster. add_live appends ranges unsorted. any_taken tests each
 * allocated run against both sources, and live_any sorts and merges the ranges lazily on the first
 * query after additions. Cluster n is bit n % 8 of byte n / 8.
 */
#include "engines/ntfs/cluster_map.h"

#include "engines/ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstring>

namespace ntfs {

int cluster_map_c::load_bitmap(const volume_c &volume)
{
    std::vector<uint8_t> bits;
    const bool read = volume.cluster_bitmap(bits) == 0;
    set_bitmap(read ? std::move(bits) : std::vector<uint8_t>{}, volume.geometry().total_clusters);
    return has_bitmap() ? 0 : -1;
}

void cluster_map_c::set_bitmap(std::vector<uint8_t> bits, uint64_t clusters)
{
    // For 10 clusters at least (10 + 7) / 8 = 2 bytes are needed; a shorter vector or 0 clusters
    // leaves no bitmap, so bitmap_any answers false everywhere.
    const bool whole = clusters > 0 && bits.size() >= (clusters + 7) / 8;
    bitmap_ = whole ? std::move(bits) : std::vector<uint8_t>{};
    clusters_ = whole ? clusters : 0;
}

void cluster_map_c::add_live(const std::vector<run_s> &runs)
{
    for (const run_s &r : runs) {
        // Skips sparse and empty runs, and runs whose end would overflow uint64_t.
        if (r.sparse() || r.length == 0 || uint64_t(r.lcn) > UINT64_MAX - r.length)
            continue;
        live_.emplace_back(uint64_t(r.lcn), uint64_t(r.lcn) + r.length);
        live_merged_ = false;
    }
}

bool cluster_map_c::bitmap_any(uint64_t first, uint64_t count) const
{
    if (first >= clusters_)
        return false;
    // Clamps to the clusters the bitmap covers: with 100 clusters, first 90 and count 50 give end
    // 100.
    uint64_t end = first + std::min(count, clusters_ - first);
    // Bits up to a byte boundary, then whole 64-bit words, then the rest.
    for (; first < end && first % 8; ++first)
        if (bitmap_[size_t(first / 8)] & (1u << (first % 8)))
            return true;
    // first is byte-aligned here, and the 64-bit condition keeps all 8 copied bytes below end and
    // inside the bitmap.
    for (; end - first >= 64; first += 64) {
        uint64_t word;
        std::memcpy(&word, bitmap_.data() + first / 8, sizeof word);
        if (word)
            return true;
    }
    for (; first < end; ++first)
        if (bitmap_[size_t(first / 8)] & (1u << (first % 8)))
            return true;
    return false;
}

bool cluster_map_c::live_any(uint64_t first, uint64_t count)
{
    if (!live_merged_) {
        // Sorted and merged once, at the first question after the scan added runs.
        std::sort(live_.begin(), live_.end());
        size_t out = 0;
        // Overlapping or touching ranges merge: [5,10) and [10,12) become [5,12).
        for (size_t i = 0; i < live_.size(); ++i) {
            if (out > 0 && live_[i].first <= live_[out - 1].second)
                live_[out - 1].second = std::max(live_[out - 1].second, live_[i].second);
            else
                live_[out++] = live_[i];
        }
        live_.resize(out);
        live_merged_ = true;
    }
    // The first live run that ends after first.
    auto it = std::upper_bound(live_.begin(), live_.end(), first,
                               [](uint64_t v, const std::pair<uint64_t, uint64_t> &r) { return v < r.second; });
    // it ends after first, so it overlaps the query exactly when it starts before first + count:
    // live [20,30) with first 25, count 3 gives true.
    return it != live_.end() && it->first < first + count;
}

bool cluster_map_c::any_taken(const std::vector<run_s> &runs)
{
    for (const run_s &r : runs) {
        if (r.sparse() || r.length == 0)
            continue;
        const uint64_t first = uint64_t(r.lcn);
        // Clamps count so first + count cannot overflow.
        const uint64_t count = std::min(r.length, UINT64_MAX - first);
        if (bitmap_any(first, count) || live_any(first, count))
            return true;
    }
    return false;
}

} // namespace ntfs
