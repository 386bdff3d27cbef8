/*
 * Opens an exFAT volume read-only over a source and answers cluster questions about it. exfat_open
 * checks the main boot region, falls back to the backup, counts the heap clusters the source
 * really holds, then loads the allocation bitmap from the root directory, which already needs FAT
 * lookups. exfat_fat_entry serves those lookups from a window of the active FAT kept inside the
 * volume, so the volume carries mutable state from call to call. exfat_clusters turns a first
 * cluster and a layout into a list of clusters, and exfat_read_clusters streams their bytes to a
 * sink in runs.
 */
#include "engines/exfat/exfat_volume.h"

#include "engines/exfat/exfat_layout.h"

#include <algorithm>
#include <cstring>

namespace {

// Four-byte entries per window. exfat_fat_entry reloads only when a lookup falls in another
// aligned block of this many entries.
constexpr uint32_t window_entries = 16384; // 64 KiB of FAT
// Longest run of consecutive clusters read in one call. A single cluster always forms a run of its
// own, whatever its size.
constexpr size_t read_piece = 1u << 20;

bool all_zero(const uint8_t *p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The bitmap whose flag matches the active FAT, read from the root directory's entries.
int load_bitmap(exfat_volume_s &vol)
{
    // The root records no length, so its chain is followed up to the directory limit plus one
    // cluster, and never past the clusters the source holds. A chain failure is not checked:
    // whatever clusters came before it are still searched.
    const uint64_t max_root = std::min<uint64_t>(exfat_max_directory_bytes / vol.g.cluster_bytes + 1,
                                                 vol.readable_clusters);
    std::vector<uint32_t> root;
    exfat_clusters(vol, vol.g.root_cluster, max_root, exfat_follow_chain, root);
    // With two FATs, bit 0 of the volume flags picks the active FAT, and only the bitmap entry
    // whose flag bit 0 matches it is taken. With one FAT, only a bitmap flagged 0 counts.
    const uint8_t wanted = vol.g.fat_count == 2 ? uint8_t(vol.g.volume_flags & 1) : 0;
    std::vector<uint8_t> cluster(vol.g.cluster_bytes);
    for (uint32_t c : root) {
        if (!vol.source->read_exact(vol.cluster_offset(c), cluster.data(), cluster.size()))
            return exfat_err_io;
        for (size_t at = 0; at + exfat_entry_bytes <= cluster.size(); at += exfat_entry_bytes) {
            const uint8_t *e = cluster.data() + at;
            // An end marker means no later root entry was ever used, so the search ends without a
            // bitmap.
            if (e[0] == exfat_type_end)
                return exfat_err_no_bitmap;
            if (e[0] != exfat_type_bitmap || (e[exfat_bitmap_flags] & 1) != wanted)
                continue;
            const uint32_t first = exfat_le32(e + exfat_bitmap_first_cluster);
            const uint64_t length = exfat_le64(e + exfat_bitmap_length);
            // One bit per cluster, rounded up: 1000 clusters need 125 bytes. A recorded length
            // shorter than that, or a need larger than the whole source, rejects the bitmap.
            const uint64_t needed = (uint64_t(vol.g.cluster_count) + 7) / 8;
            if (length < needed || needed > vol.source->size())
                return exfat_err_no_bitmap;
            std::vector<uint32_t> clusters;
            // Clusters the bitmap spans: 125 bytes in 4096-byte clusters is 1. A chain that breaks
            // or ends before that count rejects the bitmap.
            const uint64_t count = (needed + vol.g.cluster_bytes - 1) / vol.g.cluster_bytes;
            if (exfat_clusters(vol, first, count, exfat_follow_chain, clusters) != exfat_ok
                || clusters.size() != count)
                return exfat_err_no_bitmap;
            std::vector<uint8_t> bits;
            bits.reserve(needed);
            // Only the needed bytes are kept, so any tail the entry records beyond the cluster
            // count is dropped.
            const int r = exfat_read_clusters(vol, clusters, needed, needed, [&](const uint8_t *p, size_t n) {
                bits.insert(bits.end(), p, p + n);
                return true;
            });
            if (r != exfat_ok)
                return r;
            vol.bitmap = std::move(bits);
            return exfat_ok;
        }
    }
    return exfat_err_no_bitmap;
}

} // namespace

// Rotates the sum right by one bit and adds each byte. It skips the two volume flag bytes and the
// percent-in-use byte, so those fields can change without breaking the checksum.
uint32_t exfat_boot_checksum(const uint8_t *region, uint32_t sector_bytes)
{
    uint32_t sum = 0;
    const size_t n = size_t(sector_bytes) * exfat_checksum_sector;
    for (size_t i = 0; i < n; ++i) {
        if (i == exfat_bs_volume_flags || i == exfat_bs_volume_flags + 1 || i == exfat_bs_percent_in_use)
            continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    return sum;
}

int exfat_parse_boot_region(const uint8_t *b, size_t length, exfat_geometry_s &g)
{
    // These checks fit in the first 512 bytes, so they run before anything depends on the declared
    // sector size.
    if (length < 512 || b[exfat_bs_signature] != 0x55 || b[exfat_bs_signature + 1] != 0xAA
        || std::memcmp(b + exfat_bs_name, "EXFAT   ", 8) != 0 || !all_zero(b + exfat_bs_zero, exfat_bs_zero_length))
        return exfat_err_format;
    const uint8_t sector_shift = b[exfat_bs_sector_shift];
    const uint8_t cluster_shift = b[exfat_bs_cluster_shift];
    // Sectors of 512 to 4096 bytes, and clusters of at most 2^25 bytes.
    if (sector_shift < 9 || sector_shift > 12 || sector_shift + cluster_shift > 25)
        return exfat_err_format;
    const uint32_t sector = 1u << sector_shift;
    // A source too short for twelve sectors of the declared size is reported as exfat_err_io, not
    // as a format error.
    if (length < size_t(sector) * exfat_boot_region_sectors)
        return exfat_err_io;
    const uint32_t sum = exfat_boot_checksum(b, sector);
    const uint8_t *stored = b + size_t(sector) * exfat_checksum_sector;
    // The checksum sector repeats the sum in every four-byte word; one differing word rejects the
    // region.
    for (uint32_t i = 0; i < sector; i += 4)
        if (exfat_le32(stored + i) != sum)
            return exfat_err_checksum;

    const uint64_t volume_sectors = exfat_le64(b + exfat_bs_volume_length);
    const uint64_t fat_offset = exfat_le32(b + exfat_bs_fat_offset);
    const uint64_t fat_length = exfat_le32(b + exfat_bs_fat_length);
    const uint64_t heap_offset = exfat_le32(b + exfat_bs_heap_offset);
    const uint64_t clusters = exfat_le32(b + exfat_bs_cluster_count);
    const uint8_t fat_count = b[exfat_bs_fat_count];
    // Sector counts below 2^32 and shifts up to 25 keep every product below 2^64.
    if (fat_count < 1 || fat_count > 2 || fat_offset < 2 * exfat_boot_region_sectors || fat_length == 0
        || fat_offset + fat_length * fat_count > heap_offset || clusters == 0 || clusters > exfat_max_clusters
        || fat_length * sector / 4 < clusters + 2 || volume_sectors > (uint64_t(1) << 52)
        || heap_offset + (clusters << cluster_shift) > volume_sectors)
        return exfat_err_format;
    // Sector counts become byte counts from here on. The check above needs one FAT's entry count
    // (fat_length * sector / 4) to reach clusters + 2, because cluster numbers start at 2 and
    // index the FAT directly.
    g.sector_bytes = sector;
    // For example, 512-byte sectors with a cluster shift of 3 give 4096-byte clusters.
    g.cluster_bytes = sector << cluster_shift;
    g.volume_bytes = volume_sectors << sector_shift;
    g.fat_offset = fat_offset << sector_shift;
    g.fat_bytes = fat_length << sector_shift;
    g.heap_offset = heap_offset << sector_shift;
    g.cluster_count = uint32_t(clusters);
    g.root_cluster = exfat_le32(b + exfat_bs_root_cluster);
    g.fat_count = fat_count;
    g.volume_flags = exfat_le16(b + exfat_bs_volume_flags);
    // Cluster numbers run from 2 to clusters + 1, and the root must lie in that range.
    if (g.root_cluster < 2 || uint64_t(g.root_cluster) >= clusters + 2)
        return exfat_err_format;
    return exfat_ok;
}

// Clusters outside the heap answer true, so no caller treats them as free. A missing or short
// bitmap answers false. Bits are low first: cluster 11 is bit 1 of byte 1.
bool exfat_volume_s::allocated(uint32_t c) const
{
    if (!cluster_valid(c))
        return true;
    const uint32_t i = c - 2;
    if (bitmap.empty() || i / 8 >= bitmap.size())
        return false;
    return (bitmap[i / 8] >> (i % 8)) & 1;
}

int exfat_open(exfat_volume_s &vol, const source_c &source)
{
    // Cleared first, so a failed open keeps no geometry, bitmap or FAT window from an earlier
    // volume.
    vol = exfat_volume_s{};
    vol.source = &source;
    // Twelve sectors of the largest allowed size. A shorter read is passed on with its real
    // length, and the parser decides whether it is enough.
    constexpr size_t largest = 4096 * exfat_boot_region_sectors;
    std::vector<uint8_t> region(largest);
    const int64_t got = source.read_at(0, region.data(), region.size());
    if (got < 0)
        return exfat_err_io;
    int r = exfat_parse_boot_region(region.data(), size_t(got), vol.g);
    if (r != exfat_ok) {
        // The backup region starts at sector 12, in sectors of the size it declares itself.
        int first_failure = r;
        // A backup counts only when its own declared sector size equals the size used to place it.
        // This way a region read at the wrong offset is never taken.
        for (uint32_t sector = 512; sector <= 4096 && r != exfat_ok; sector *= 2) {
            const int64_t n = source.read_at(uint64_t(sector) * exfat_boot_region_sectors, region.data(),
                                             size_t(sector) * exfat_boot_region_sectors);
            // An offset the source cannot read, such as one past the end of a small image, moves
            // on to the next size.
            if (n < 0)
                continue;
            exfat_geometry_s g;
            if (exfat_parse_boot_region(region.data(), size_t(n), g) == exfat_ok && g.sector_bytes == sector) {
                vol.g = g;
                vol.from_backup = true;
                r = exfat_ok;
            }
        }
        // The main region's failure is reported, not any backup's.
        if (r != exfat_ok)
            return first_failure;
    }
    const uint64_t size = source.size();
    // Only whole clusters inside the source count. A heap at 1 MiB in a source of 1 MiB + 10000
    // bytes, with 4096-byte clusters, gives 2.
    vol.readable_clusters = size <= vol.g.heap_offset
        ? 0
        : uint32_t(std::min<uint64_t>(vol.g.cluster_count, (size - vol.g.heap_offset) / vol.g.cluster_bytes));
    load_bitmap(vol); // without one, every cluster counts as free
    return exfat_ok;
}

uint32_t exfat_fat_entry(exfat_volume_s &vol, uint32_t c)
{
    // Numbers past the last cluster would fall outside one FAT's entries.
    if (uint64_t(c) >= uint64_t(vol.g.cluster_count) + 2)
        return exfat_fat_bad;
    // The aligned block that holds c. Cluster 20000 lies in the block starting at 16384, at byte
    // 14464 of the window.
    const uint64_t first = uint64_t(c) / window_entries * window_entries;
    if (vol.window_first != first) {
        // The second FAT is the active one when the volume flags say so.
        const uint64_t fat = vol.g.fat_offset + ((vol.g.fat_count == 2 && (vol.g.volume_flags & 1)) ? vol.g.fat_bytes : 0);
        // The last block is shortened to what remains of the FAT. The boot checks made the FAT at
        // least (cluster_count + 2) * 4 bytes, so this difference stays positive for any c that
        // passed the check above.
        const uint64_t bytes = std::min<uint64_t>(uint64_t(window_entries) * 4, vol.g.fat_bytes - first * 4);
        vol.window.resize(bytes);
        // Marked empty before the read, so a failed read never leaves a half-filled window that
        // later lookups would trust.
        vol.window_first = UINT64_MAX;
        if (!vol.source->read_exact(fat + first * 4, vol.window.data(), bytes))
            return exfat_fat_bad;
        vol.window_first = first;
    }
    const uint64_t at = (uint64_t(c) - first) * 4;
    if (at + 4 > vol.window.size())
        return exfat_fat_bad;
    return exfat_le32(vol.window.data() + at);
}

int exfat_clusters(exfat_volume_s &vol, uint32_t first, uint64_t max_clusters, exfat_layout_e layout,
                   std::vector<uint32_t> &out)
{
    out.clear();
    // No object holds more clusters than the source: this also ends a looping chain.
    max_clusters = std::min<uint64_t>(max_clusters, vol.readable_clusters);
    uint32_t c = first;
    switch (layout) {
    case exfat_follow_chain:
        // Each FAT value becomes the next cluster. A free, bad or out-of-range value fails
        // cluster_readable on the next pass, which returns exfat_err_chain with the clusters found
        // so far. Reaching max_clusters without an end mark still returns exfat_ok.
        while (out.size() < max_clusters) {
            if (!vol.cluster_readable(c))
                return exfat_err_chain;
            out.push_back(c);
            c = exfat_fat_entry(vol, c);
            if (c == exfat_fat_end)
                return exfat_ok;
        }
        return exfat_ok;
    case exfat_contiguous:
        // Consecutive numbers, with no FAT lookups.
        for (uint64_t i = 0; i < max_clusters; ++i, ++c) {
            if (!vol.cluster_readable(c))
                return exfat_err_chain;
            out.push_back(c);
        }
        return exfat_ok;
    case exfat_skip_allocated:
        if (max_clusters == 0)
            return exfat_ok;
        // The first cluster is kept even when marked allocated, since the set names it. Later
        // clusters are taken only while free: first 10, count 3, with 11 in use and 12 and 13
        // free, gives 10, 12, 13.
        if (!vol.cluster_readable(first))
            return exfat_err_chain;
        out.push_back(first);
        for (c = first + 1; out.size() < max_clusters; ++c) {
            if (!vol.cluster_readable(c))
                return exfat_err_chain;
            if (!vol.allocated(c))
                out.push_back(c);
        }
        return exfat_ok;
    }
    return exfat_err_chain;
}

int exfat_read_clusters(const exfat_volume_s &vol, const std::vector<uint32_t> &clusters, uint64_t length,
                        uint64_t valid_length, const std::function<bool(const uint8_t *, size_t)> &sink)
{
    std::vector<uint8_t> buffer;
    uint64_t done = 0;
    size_t i = 0;
    const uint64_t cluster = vol.g.cluster_bytes;
    while (done < length) {
        // Too few clusters for the length is a chain failure, and the sink has already had the
        // earlier pieces.
        if (i >= clusters.size())
            return exfat_err_chain;
        // A run of consecutive clusters, at most one piece long.
        size_t n = 1;
        // A run breaks at a gap in the numbering, or when one more cluster would pass read_piece.
        while (i + n < clusters.size() && clusters[i + n] == clusters[i] + n && (n + 1) * cluster <= read_piece)
            ++n;
        // Example with 4096-byte clusters 5, 6, 7, 9, length 14000 and valid_length 9000. The run
        // 5 to 7 gives 12288 bytes: 9000 are read and 3288 zeroed. Cluster 9 then gives 1712
        // bytes, all zeros, with no read.
        const size_t bytes = size_t(std::min<uint64_t>(uint64_t(n) * cluster, length - done));
        buffer.resize(bytes);
        if (done >= valid_length) {
            std::fill(buffer.begin(), buffer.end(), 0);
        } else {
            const size_t data = size_t(std::min<uint64_t>(bytes, valid_length - done));
            if (!vol.source->read_exact(vol.cluster_offset(clusters[i]), buffer.data(), data))
                return exfat_err_io;
            std::fill(buffer.begin() + std::ptrdiff_t(data), buffer.end(), 0);
        }
        // The sink returning false ends the read as exfat_err_io.
        if (!sink(buffer.data(), bytes))
            return exfat_err_io;
        done += bytes;
        i += n;
    }
    return exfat_ok;
}
