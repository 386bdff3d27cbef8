#include "engines/fat/fat_free_space.h"

#include "engines/fat/fat_bytes.h"
#include "engines/fat/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// FAT bytes read at a time; a multiple of the entry sizes, so an entry never straddles two
// pieces (FAT12 pieces hold whole pairs of entries: 3 bytes each).
constexpr uint64_t piece_bytes = 3u << 18;

uint32_t entry_at(const uint8_t *fat, uint8_t type, uint64_t index)
{
    if (type == fat_32)
        return fat_le32(fat + index * 4) & 0x0FFFFFFF;
    if (type == fat_16)
        return fat_le16(fat + index * 2);
    const uint16_t pair = fat_le16(fat + index * 3 / 2);
    return index & 1 ? pair >> 4 : pair & 0x0FFF;
}

} // namespace

int fat_free_bytes(const source_c &source, uint64_t &free_bytes)
{
    free_bytes = 0;
    uint8_t bs[fat_sector_bytes];
    if (!source.read_exact(0, bs, sizeof bs) || bs[510] != 0x55 || bs[511] != 0xAA ||
        (std::memcmp(bs + 54, "FAT", 3) != 0 && std::memcmp(bs + 82, "FAT", 3) != 0))
        return -1;
    fat_volume_s vol;
    vol.binding.sector_limit = source.size() / fat_sector_bytes;
    if (vol.binding.sector_limit == 0 || fat_parse_boot_sector(vol, bs, 0) != fr_ok)
        return -1;
    // The parse checked that the FAT holds an entry for every cluster; it must also lie inside
    // the source.
    const uint64_t entry_bits = vol.fat_type == fat_32 ? 32 : vol.fat_type == fat_16 ? 16 : 12;
    const uint64_t fat_bytes = (uint64_t(vol.fat_entries) * entry_bits + 7) / 8;
    const uint64_t fat_offset = vol.fat_start * fat_sector_bytes;
    if (fat_offset > source.size() || fat_bytes > source.size() - fat_offset)
        return -1;

    const uint64_t entries_per_piece = piece_bytes * 8 / entry_bits;
    std::vector<uint8_t> piece;
    uint64_t free_clusters = 0;
    for (uint64_t first = 0; first < vol.fat_entries; first += entries_per_piece) {
        const uint64_t count = std::min<uint64_t>(entries_per_piece, vol.fat_entries - first);
        const uint64_t offset = first * entry_bits / 8;
        // One spare byte for the last FAT12 pair, when the FAT has it.
        const uint64_t length = std::min<uint64_t>((count * entry_bits + 7) / 8 + 1, fat_bytes - offset);
        piece.assign(size_t(length) + 1, 0);
        if (!source.read_exact(fat_offset + offset, piece.data(), size_t(length)))
            return -1;
        for (uint64_t i = first < 2 ? 2 - first : 0; i < count; ++i)
            if (entry_at(piece.data(), vol.fat_type, i) == 0)
                ++free_clusters;
    }
    free_bytes = free_clusters * vol.cluster_size * fat_sector_bytes;
    return 0;
}
