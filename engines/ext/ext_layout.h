#pragma once
// On-disk constants of ext2/ext3/ext4, little-endian field readers and the CRC32C the metadata
// checksums use.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

inline uint16_t ext_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ext_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// CRC32C (Castagnoli) without the final inversion, as the kernel's crc32c() chains it: the
// checksums stored on disk are ext_crc32c(seed, ...) with the seeds the format names. It uses the
// processor's crc32 instruction where there is one; ext_crc32c_portable is the same sum from
// tables on any processor.
uint32_t ext_crc32c(uint32_t crc, const void *data, size_t length);
uint32_t ext_crc32c_portable(uint32_t crc, const void *data, size_t length);

// The superblock: 1024 bytes at byte 1024 of the volume; backups at the start of the first
// block of some groups.
constexpr uint64_t ext_super_offset = 1024;
constexpr size_t ext_super_bytes = 1024;
// The most logical blocks a file can have: extents address 32 bits of them, and a block map with
// its three levels of indirection reaches fewer.
constexpr uint64_t ext_max_logical_blocks = uint64_t(1) << 32;
constexpr int ext_sb_inodes_count = 0x00;
constexpr int ext_sb_blocks_count_lo = 0x04;
constexpr int ext_sb_free_blocks_lo = 0x0C;
constexpr int ext_sb_first_data_block = 0x14;
constexpr int ext_sb_log_block_size = 0x18;
constexpr int ext_sb_log_cluster_size = 0x1C;
constexpr int ext_sb_clusters_per_group = 0x24;
constexpr int ext_sb_blocks_per_group = 0x20;
constexpr int ext_sb_inodes_per_group = 0x28;
constexpr int ext_sb_magic = 0x38;
constexpr int ext_sb_rev_level = 0x4C;
constexpr int ext_sb_first_ino = 0x54;
constexpr int ext_sb_inode_size = 0x58;
constexpr int ext_sb_block_group_nr = 0x5A;
constexpr int ext_sb_feature_compat = 0x5C;
constexpr int ext_sb_feature_incompat = 0x60;
constexpr int ext_sb_feature_ro_compat = 0x64;
constexpr int ext_sb_uuid = 0x68;
constexpr int ext_sb_reserved_gdt_blocks = 0xCE;
constexpr int ext_sb_journal_inum = 0xE0;
constexpr int ext_sb_desc_size = 0xFE;
constexpr int ext_sb_first_meta_bg = 0x104;
constexpr int ext_sb_blocks_count_hi = 0x150;
constexpr int ext_sb_checksum_seed = 0x270;
constexpr int ext_sb_checksum = 0x3FC;
constexpr uint16_t ext_magic = 0xEF53;

constexpr uint32_t ext_compat_has_journal = 0x0004;
constexpr uint32_t ext_incompat_filetype = 0x0002;
constexpr uint32_t ext_incompat_journal_dev = 0x0008;
constexpr uint32_t ext_incompat_meta_bg = 0x0010;
constexpr uint32_t ext_incompat_extents = 0x0040;
constexpr uint32_t ext_incompat_64bit = 0x0080;
constexpr uint32_t ext_incompat_flex_bg = 0x0200;
constexpr uint32_t ext_incompat_csum_seed = 0x2000;
constexpr uint32_t ext_incompat_inline_data = 0x8000;
constexpr uint32_t ext_ro_compat_sparse_super = 0x0001;
constexpr uint32_t ext_ro_compat_huge_file = 0x0008;
constexpr uint32_t ext_ro_compat_gdt_csum = 0x0010;
constexpr uint32_t ext_ro_compat_bigalloc = 0x0200;
constexpr uint32_t ext_ro_compat_metadata_csum = 0x0400;

// Group descriptors: 32 bytes, or desc_size (64 and up) with the 64bit feature.
constexpr int ext_gd_block_bitmap_lo = 0x00;
constexpr int ext_gd_inode_bitmap_lo = 0x04;
constexpr int ext_gd_inode_table_lo = 0x08;
constexpr int ext_gd_free_blocks_lo = 0x0C;
constexpr int ext_gd_flags = 0x12;
constexpr int ext_gd_itable_unused_lo = 0x1C;
constexpr int ext_gd_checksum = 0x1E;
constexpr int ext_gd_block_bitmap_hi = 0x20;
constexpr int ext_gd_inode_bitmap_hi = 0x24;
constexpr int ext_gd_inode_table_hi = 0x28;
constexpr int ext_gd_free_blocks_hi = 0x2C;
constexpr int ext_gd_itable_unused_hi = 0x32;
constexpr uint16_t ext_bg_inode_uninit = 0x0001;
constexpr uint16_t ext_bg_block_uninit = 0x0002;

// Inodes: 128 bytes, or the superblock's inode size with the extra fields after byte 128.
constexpr int ext_in_mode = 0x00;
constexpr int ext_in_size_lo = 0x04;
constexpr int ext_in_atime = 0x08;
constexpr int ext_in_ctime = 0x0C;
constexpr int ext_in_mtime = 0x10;
constexpr int ext_in_dtime = 0x14;
constexpr int ext_in_links = 0x1A;
constexpr int ext_in_flags = 0x20;
constexpr int ext_in_block = 0x28; // 60 bytes: extent root, block map or inline data
constexpr int ext_in_generation = 0x64;
constexpr int ext_in_size_hi = 0x6C;
constexpr int ext_in_checksum_lo = 0x7C;
constexpr int ext_in_extra_isize = 0x80;
constexpr int ext_in_checksum_hi = 0x82;
constexpr int ext_in_crtime = 0x90;
constexpr uint32_t ext_good_old_inode_size = 128;
constexpr uint32_t ext_flag_index = 0x00001000;       // hashed folder
constexpr uint32_t ext_flag_extents = 0x00080000;
constexpr uint32_t ext_flag_inline_data = 0x10000000;
constexpr uint32_t ext_root_inode = 2;
// The inodes below this one are reserved (journal, resize, ...); files are given the others.
constexpr uint32_t ext_first_plain_inode = 11;

// Under sparse_super, group g holds a superblock backup only when g is 0, 1 or a power of 3, 5
// or 7.
inline bool ext_sparse_group_has_super(uint64_t g)
{
    if (g <= 1)
        return true;
    for (uint64_t base : {3u, 5u, 7u}) {
        uint64_t p = base;
        while (p < g)
            p *= base;
        if (p == g)
            return true;
    }
    return false;
}

// Extent tree: a 12-byte header, then 12-byte index entries or extents; node blocks end with a
// checksum after eh_max entries.
constexpr uint16_t ext_extent_magic = 0xF30A;
constexpr uint16_t ext_extent_max_depth = 5;
constexpr uint16_t ext_extent_init_max = 32768; // longer ee_len: uninitialised, len - 32768

// Folder entries.
constexpr uint32_t ext_dirent_header = 8;
constexpr uint8_t ext_ft_regular = 1;
constexpr uint8_t ext_ft_directory = 2;
constexpr uint8_t ext_ft_symlink = 7;
constexpr uint8_t ext_ft_csum_tail = 0xDE; // the 12-byte checksum entry at a block's end
constexpr uint32_t ext_dirent_tail_bytes = 12;

// In-inode extended attributes (inline data keeps its rest in "system.data").
constexpr uint32_t ext_xattr_magic = 0xEA020000;
constexpr uint8_t ext_xattr_index_system = 7;
