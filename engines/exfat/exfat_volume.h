#pragma once
// Read-only exFAT volume over a source: the boot region (main, or the backup when the main one
// is damaged), FAT lookups through a small window, the allocation bitmap, and cluster runs for
// live chains, contiguous files and deleted files whose chain was freed.
//
// One volume object must not be used by two threads at once.

#include "platform/source.h"

#include <cstdint>
#include <functional>
#include <vector>

enum exfat_result_e : int {
    exfat_ok = 0,
    exfat_err_io = -1,        // a read failed or fell outside the source
    exfat_err_format = -2,    // not exFAT, or a boot field out of its range
    exfat_err_checksum = -3,  // the boot checksum does not match
    exfat_err_chain = -4,     // a cluster out of range, a bad cluster or a loop
    exfat_err_no_bitmap = -5, // the root holds no usable allocation bitmap
};

// The fields of one boot region, in bytes where the disk has sectors.
struct exfat_geometry_s {
    uint32_t sector_bytes = 0;
    uint32_t cluster_bytes = 0;
    uint64_t volume_bytes = 0;
    uint64_t fat_offset = 0;  // first FAT
    uint64_t fat_bytes = 0;   // one FAT
    uint64_t heap_offset = 0; // cluster 2
    uint32_t cluster_count = 0;
    uint32_t root_cluster = 0;
    uint8_t fat_count = 0;
    uint16_t volume_flags = 0;
};

// Checks one boot region whose twelve sectors are in region (sector_bytes each, as its own
// shift says). exfat_ok and geometry filled, or the reason it is unusable.
int exfat_parse_boot_region(const uint8_t *region, size_t length, exfat_geometry_s &geometry);
// The boot checksum over the first eleven sectors of a region.
uint32_t exfat_boot_checksum(const uint8_t *region, uint32_t sector_bytes);

struct exfat_volume_s {
    const source_c *source = nullptr;
    exfat_geometry_s g;
    bool from_backup = false;   // the main boot region was unusable
    uint32_t readable_clusters = 0; // clusters of the heap that lie inside the source
    std::vector<uint8_t> bitmap; // bit n: cluster n + 2 in use; empty when not loaded
    // FAT window.
    uint64_t window_first = UINT64_MAX; // first FAT entry held
    std::vector<uint8_t> window;

    bool cluster_valid(uint32_t c) const
    {
        return c >= 2 && uint64_t(c) < uint64_t(g.cluster_count) + 2;
    }
    // Inside the heap and inside the source: every cluster of an object is checked with this
    // before it is read, so no chain can make us read more than the source holds.
    bool cluster_readable(uint32_t c) const { return c >= 2 && c - 2 < readable_clusters; }
    uint64_t cluster_offset(uint32_t c) const { return g.heap_offset + uint64_t(c - 2) * g.cluster_bytes; }
    // Allocated in the bitmap; clusters outside the heap count as allocated.
    bool allocated(uint32_t c) const;
};

// Reads and checks the boot region (the backup when the main one fails), then loads the
// allocation bitmap from the root directory. exfat_ok, or the first failure.
int exfat_open(exfat_volume_s &vol, const source_c &source);

// FAT entry of cluster c; exfat_fat_bad for a cluster outside the FAT or a failed read.
uint32_t exfat_fat_entry(exfat_volume_s &vol, uint32_t c);

// How the clusters of an object are found.
enum exfat_layout_e : uint8_t {
    exfat_follow_chain,  // a live object with a FAT chain
    exfat_contiguous,    // NoFatChain: clusters follow one another
    exfat_skip_allocated // a deleted object whose chain was freed: onward, past clusters in use
};

// Up to max_clusters clusters of an object from first. exfat_ok with the full count, or a
// failure with the clusters found before it in out.
int exfat_clusters(exfat_volume_s &vol, uint32_t first, uint64_t max_clusters, exfat_layout_e layout,
                   std::vector<uint32_t> &out);

// Reads length bytes of the object whose clusters are given, from its start, calling sink with
// each piece in order (at most 1 MiB at a time). Bytes from valid_length on are zeros. exfat_ok,
// or the first failure (sink has then had what was read before it); sink returning false stops
// with exfat_err_io.
int exfat_read_clusters(const exfat_volume_s &vol, const std::vector<uint32_t> &clusters, uint64_t length,
                        uint64_t valid_length, const std::function<bool(const uint8_t *, size_t)> &sink);
