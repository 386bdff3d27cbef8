#pragma once
// Which clusters of the volume are in use now: the $Bitmap, read once per scan, and the runs of
// the live records the scan has read. A deleted file's data is judged against it: any cluster
// of it in use again means another file may have written over it.

#include "engines/ntfs/runlist.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ntfs {

class volume_c;

class cluster_map_c {
public:
    // Reads the $Bitmap of volume. -1 when it cannot be used (the live runs alone count then).
    int load_bitmap(const volume_c &volume);
    // Takes a bitmap of clusters bits (at least (clusters + 7) / 8 bytes; else it is dropped).
    void set_bitmap(std::vector<uint8_t> bits, uint64_t clusters);
    bool has_bitmap() const { return !bitmap_.empty(); }
    // Clusters a live record's runs hold (sparse runs hold none).
    void add_live(const std::vector<run_s> &runs);
    // True when any allocated cluster of runs is marked in the bitmap or held by a live run.
    // Work is bounded by the clusters the runs claim (and a search per run in the live runs).
    bool any_taken(const std::vector<run_s> &runs);

private:
    bool bitmap_any(uint64_t first, uint64_t count) const;
    bool live_any(uint64_t first, uint64_t count);

    std::vector<uint8_t> bitmap_;
    uint64_t clusters_ = 0; // clusters the bitmap covers
    std::vector<std::pair<uint64_t, uint64_t>> live_; // [first, end) of live runs
    bool live_merged_ = true;
};

} // namespace ntfs
