/*
 * Names an ext2/3/4 volume from a backup superblock alone. For each block size from 1 KiB to 64
 * KiB it assumes 8 × block_size blocks per group and reads the copy at the start of groups 1, 3,
 * 5, 7 and 9. backup_fits accepts a copy only when it agrees with the layout that put it there,
 * and the first copy accepted decides the answer from its feature bits.
 */
#include "cli/cli_ext_probe.h"

#include <QtEndian>
#include <array>
#include <cstdint>

namespace {

// Superblock fields (all little endian).
constexpr size_t sb_size = 1024;
constexpr size_t sb_blocks_count = 0x04;
constexpr size_t sb_first_data_block = 0x14;
constexpr size_t sb_log_block_size = 0x18;
constexpr size_t sb_blocks_per_group = 0x20;
constexpr size_t sb_inodes_per_group = 0x28;
constexpr size_t sb_magic = 0x38;
constexpr size_t sb_block_group_nr = 0x5A;
constexpr size_t sb_feature_compat = 0x5C;
constexpr size_t sb_feature_incompat = 0x60;
constexpr size_t sb_blocks_count_hi = 0x150;
constexpr uint16_t ext_magic = 0xEF53;
constexpr uint32_t compat_has_journal = 0x4;
constexpr uint32_t incompat_extents = 0x40;
constexpr uint32_t incompat_64bit = 0x80;
constexpr uint32_t incompat_flex_bg = 0x200;

uint32_t le32(const uint8_t *sb, size_t at) { return qFromLittleEndian<uint32_t>(sb + at); }

uint64_t blocks_count(const uint8_t *sb)
{
    // The high half counts only when the 64-bit feature is set; otherwise the block count is the
    // low 32 bits alone.
    const uint64_t high = (le32(sb, sb_feature_incompat) & incompat_64bit) ? le32(sb, sb_blocks_count_hi) : 0;
    return high << 32 | le32(sb, sb_blocks_count);
}

// A backup of group `group` for a volume of block_size-byte blocks, read where that group starts.
bool backup_fits(const uint8_t *sb, uint32_t block_size, uint32_t group, uint64_t block)
{
    if (qFromLittleEndian<uint16_t>(sb + sb_magic) != ext_magic)
        return false;
    // Capping the exponent at 6 keeps 1024 << n within the probed sizes (at most 65536) and keeps
    // the shift from running past 32 bits.
    if (le32(sb, sb_log_block_size) > 6 || (1024u << le32(sb, sb_log_block_size)) != block_size)
        return false;
    // The copy must describe a volume with the group layout that placed it here, and say which
    // group it is: a superblock inside a stored image file does neither by chance.
    return le32(sb, sb_blocks_per_group) == 8 * block_size && le32(sb, sb_inodes_per_group) != 0 &&
           le32(sb, sb_first_data_block) == (block_size == 1024 ? 1u : 0u) &&
           qFromLittleEndian<uint16_t>(sb + sb_block_group_nr) == group && blocks_count(sb) > block;
}

} // namespace

QString cli_ext_backup_probe(const source_c &source)
{
    for (const uint32_t block_size : {1024u, 2048u, 4096u, 8192u, 16384u, 32768u, 65536u}) {
        // With 1024-byte blocks the first data block is 1, so group 1 starts at block 1 + 8192 =
        // 8193, byte 8389632. With 4096-byte blocks it starts at block 32768, byte 134217728.
        const uint64_t first_data_block = block_size == 1024 ? 1 : 0;
        const uint64_t per_group = 8ull * block_size;
        for (const uint32_t group : {1u, 3u, 5u, 7u, 9u}) {
            const uint64_t block = first_data_block + per_group * group;
            const uint64_t at = block * block_size;
            // Later groups lie further out, so none of them fit either; the loop moves on to the
            // next block size.
            if (at + sb_size > source.size())
                break;
            std::array<uint8_t, sb_size> sb{};
            // A failed read or a copy that does not fit skips only this group; the other groups
            // and sizes are still tried.
            if (!source.read_exact(at, sb.data(), sb.size()) || !backup_fits(sb.data(), block_size, group, block))
                continue;
            const uint32_t incompat = le32(sb.data(), sb_feature_incompat);
            // Any one of extents, 64-bit or flex_bg makes it ext4. Without them, a journal makes
            // it ext3, else ext2.
            if (incompat & (incompat_extents | incompat_64bit | incompat_flex_bg))
                return QStringLiteral("ext4");
            return (le32(sb.data(), sb_feature_compat) & compat_has_journal) ? QStringLiteral("ext3")
                                                                               : QStringLiteral("ext2");
        }
    }
    // No copy fitted at any size or group.
    return {};
}
