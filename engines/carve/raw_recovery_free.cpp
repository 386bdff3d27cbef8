/*
 * Reads a file system's allocation map into one flag per cluster or block, plus the byte offset
 * where unit 0 begins and the unit size, so a deep scan can ask whether a byte offset is in use.
 * read picks the volume engine by the file-system name. It commits first_, unit_bytes_ and used_
 * only after the whole map has been read. in_use and free_bytes answer from those three fields
 * alone.
 */
#include "engines/carve/raw_recovery_free.h"

#include "engines/exfat/exfat_volume.h"
#include "engines/ext/ext_volume.h"
#include "engines/fat/fat_volume.h"
#include "engines/ntfs/ntfs_volume.h"

#include <algorithm>

namespace {

bool is_fat(const QString &fs)
{
    return fs == QLatin1String("FAT12") || fs == QLatin1String("FAT16") || fs == QLatin1String("FAT32");
}

bool is_ext(const QString &fs)
{
    return fs == QLatin1String("ext2") || fs == QLatin1String("ext3") || fs == QLatin1String("ext4");
}

// More units than any map we hold in memory: 2^32 clusters or blocks (a bit each).
constexpr uint64_t max_units = uint64_t(1) << 32;

} // namespace

bool raw_used_map_c::known(const QString &file_system)
{
    return is_fat(file_system) || is_ext(file_system) || file_system == QLatin1String("exFAT") ||
           file_system == QLatin1String("NTFS");
}

void raw_used_map_c::clear()
{
    first_ = 0;
    unit_bytes_ = 0;
    used_.clear();
}

int raw_used_map_c::read(const QString &file_system, const std::shared_ptr<source_c> &source)
{
    // Clearing first means every early -1 leaves an empty map, which in_use reads as nothing in
    // use.
    clear();
    if (!source)
        return -1;
    uint64_t first = 0, unit = 0;
    std::vector<bool> used;
    if (is_fat(file_system)) {
        uint8_t bs[fat_sector_bytes];
        fat_volume_s vol;
        vol.binding.source = source;
        // Bounds the FAT engine's reads to the whole sectors the source holds.
        vol.binding.sector_limit = source->size() / fat_sector_bytes;
        if (!source->read_exact(0, bs, sizeof bs) || fat_parse_boot_sector(vol, bs, 0) != fr_ok ||
            vol.fat_entries < 2 || fat_read_usage(vol, used) != fr_ok)
            return -1;
        // The entries of clusters 0 and 1 stand for no cluster.
        used.erase(used.begin(), used.begin() + 2);
        // The data area's start in bytes; for example, data_start 2048 with 512-byte sectors gives
        // unit 0 at 1048576.
        first = vol.data_start * fat_sector_bytes;
        unit = uint64_t(vol.cluster_size) * fat_sector_bytes;
    } else if (file_system == QLatin1String("exFAT")) {
        exfat_volume_s vol;
        if (exfat_open(vol, *source) != exfat_ok || vol.bitmap.size() < (uint64_t(vol.g.cluster_count) + 7) / 8)
            return -1;
        used.resize(vol.g.cluster_count);
        for (uint32_t i = 0; i < vol.g.cluster_count; ++i)
            used[i] = vol.allocated(i + 2);
        first = vol.g.heap_offset;
        unit = vol.g.cluster_bytes;
    } else if (file_system == QLatin1String("NTFS")) {
        std::unique_ptr<ntfs::volume_c> volume;
        std::vector<uint8_t> bits;
        if (ntfs::volume_c::open(platform_share_source(source), volume) != 0 || volume->cluster_bitmap(bits) != 0)
            return -1;
        // Taking the smaller count keeps a short bitmap from being read past its end.
        const uint64_t clusters = std::min<uint64_t>(volume->geometry().total_clusters, uint64_t(bits.size()) * 8);
        if (clusters > max_units)
            return -1;
        used.resize(size_t(clusters));
        for (uint64_t c = 0; c < clusters; ++c)
            used[size_t(c)] = (bits[size_t(c / 8)] >> (c % 8)) & 1;
        unit = volume->geometry().cluster_size;
    } else if (is_ext(file_system)) {
        ext_volume_c volume;
        if (volume.open(*source) != ext_ok)
            return -1;
        const uint64_t blocks = volume.super().blocks_count;
        // A negative free count is taken as block bitmaps that cannot be read.
        if (blocks > max_units || volume.count_free_blocks() < 0)
            return -1;
        used.resize(size_t(blocks));
        for (uint64_t b = 0; b < blocks; ++b)
            used[size_t(b)] = volume.block_in_use(b);
        unit = volume.super().block_size;
    } else {
        return -1;
    }
    // Rejecting these cases keeps empty() meaning that no map was read.
    if (unit == 0 || used.empty())
        return -1;
    first_ = first;
    unit_bytes_ = unit;
    used_ = std::move(used);
    return 0;
}

bool raw_used_map_c::in_use(uint64_t offset) const
{
    if (unit_bytes_ == 0)
        return false;
    // Bytes ahead of unit 0 hold the file system's own structures.
    if (offset < first_)
        return true;
    const uint64_t unit = (offset - first_) / unit_bytes_;
    // Example: with first_ 1048576 and 4096-byte units, offset 1056768 is unit 2. Units past the
    // map's end count as in use.
    return unit >= used_.size() || used_[size_t(unit)];
}

uint64_t raw_used_map_c::free_bytes() const
{
    // Counts only units inside the map, so neither the area before first_ nor anything past the
    // last unit is included.
    return uint64_t(std::count(used_.begin(), used_.end(), false)) * unit_bytes_;
}
