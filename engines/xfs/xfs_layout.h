#pragma once
// On-disk constants of XFS (v4 and v5 volumes) and big-endian field readers. Every structure is
// big-endian but for the CRC32C fields, which are stored little-endian.

#include <cstddef>
#include <cstdint>

inline uint16_t xfs_be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t xfs_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t xfs_be64(const uint8_t *p) { return uint64_t(xfs_be32(p)) << 32 | xfs_be32(p + 4); }

// The CRC32C of size bytes with the 4 bytes at crc_offset read as zeros, as v5 metadata stores it.
uint32_t xfs_checksum(const uint8_t *data, size_t size, size_t crc_offset);
// Whether the stored checksum at crc_offset matches.
bool xfs_checksum_ok(const uint8_t *data, size_t size, size_t crc_offset);

// Superblock: sector 0 of every allocation group.
constexpr uint32_t xfs_sb_magic = 0x58465342; // "XFSB"
constexpr int xfs_sb_blocksize = 4;
constexpr int xfs_sb_dblocks = 8;
constexpr int xfs_sb_logstart = 48;
constexpr int xfs_sb_rootino = 56;
constexpr int xfs_sb_agblocks = 84;
constexpr int xfs_sb_agcount = 88;
constexpr int xfs_sb_logblocks = 96;
constexpr int xfs_sb_versionnum = 100;
constexpr int xfs_sb_sectsize = 102;
constexpr int xfs_sb_inodesize = 104;
constexpr int xfs_sb_inopblock = 106;
constexpr int xfs_sb_blocklog = 120;
constexpr int xfs_sb_sectlog = 121;
constexpr int xfs_sb_inodelog = 122;
constexpr int xfs_sb_inopblog = 123;
constexpr int xfs_sb_agblklog = 124;
constexpr int xfs_sb_inoalignmt = 180;
constexpr int xfs_sb_dirblklog = 192;
constexpr int xfs_sb_features2 = 200;
constexpr int xfs_sb_features_ro_compat = 212;
constexpr int xfs_sb_features_incompat = 216;
constexpr int xfs_sb_crc = 224;
constexpr int xfs_sb_meta_uuid = 248;
constexpr int xfs_sb_uuid = 32;
constexpr size_t xfs_sb_bytes = 264;

constexpr uint16_t xfs_version_mask = 0x000f;
constexpr uint16_t xfs_version_dirv2 = 0x2000;
constexpr uint32_t xfs_features2_ftype = 0x00000200;
constexpr uint32_t xfs_incompat_ftype = 0x01;
constexpr uint32_t xfs_incompat_spinodes = 0x02;
constexpr uint32_t xfs_incompat_meta_uuid = 0x04;
constexpr uint32_t xfs_incompat_bigtime = 0x08;
constexpr uint32_t xfs_incompat_nrext64 = 0x20;

// Allocation group headers: the AGF in sector 1, the AGI in sector 2.
constexpr uint32_t xfs_agf_magic = 0x58414746; // "XAGF"
constexpr int xfs_agf_seqno = 8;
constexpr int xfs_agf_length = 12;
constexpr int xfs_agf_bno_root = 16;
constexpr int xfs_agf_bno_level = 28;
constexpr int xfs_agf_crc = 216;
constexpr uint32_t xfs_agi_magic = 0x58414749; // "XAGI"
constexpr int xfs_agi_seqno = 8;
constexpr int xfs_agi_length = 12;
constexpr int xfs_agi_root = 20;
constexpr int xfs_agi_level = 24;
constexpr int xfs_agi_crc = 312;

// Short-form B+tree blocks (the AG's free-space and inode trees).
constexpr uint32_t xfs_bnobt_magic = 0x41425442;    // "ABTB"
constexpr uint32_t xfs_bnobt_magic_v5 = 0x41423342; // "AB3B"
constexpr uint32_t xfs_inobt_magic = 0x49414254;    // "IABT"
constexpr uint32_t xfs_inobt_magic_v5 = 0x49414233; // "IAB3"
constexpr size_t xfs_sbtree_header = 16;
constexpr size_t xfs_sbtree_header_v5 = 56;
constexpr size_t xfs_sbtree_crc = 52;
// Long-form B+tree blocks (a file's block map).
constexpr uint32_t xfs_bmbt_magic = 0x424d4150;    // "BMAP"
constexpr uint32_t xfs_bmbt_magic_v5 = 0x424d4133; // "BMA3"
constexpr size_t xfs_lbtree_header = 24;
constexpr size_t xfs_lbtree_header_v5 = 72;
constexpr size_t xfs_lbtree_crc = 64;
constexpr size_t xfs_lbtree_owner = 56;
constexpr unsigned xfs_max_btree_levels = 9;

// Inodes: 64 to a chunk; the inode tree's records are 16 bytes.
constexpr uint16_t xfs_inode_magic = 0x494e; // "IN"
constexpr unsigned xfs_inodes_per_chunk = 64;
constexpr int xfs_di_mode = 2;
constexpr int xfs_di_version = 4;
constexpr int xfs_di_format = 5;
constexpr int xfs_di_nlink = 16;
constexpr int xfs_di_big_nextents = 24;
constexpr int xfs_di_atime = 32;
constexpr int xfs_di_mtime = 40;
constexpr int xfs_di_ctime = 48;
constexpr int xfs_di_size = 56;
constexpr int xfs_di_nblocks = 64;
constexpr int xfs_di_nextents = 76;
constexpr int xfs_di_forkoff = 82;
constexpr int xfs_di_gen = 92;
constexpr int xfs_di_crc = 100;
constexpr int xfs_di_flags2 = 120;
constexpr int xfs_di_crtime = 144;
constexpr int xfs_di_ino = 152;
constexpr size_t xfs_di_core_v2 = 100;
constexpr size_t xfs_di_core_v3 = 176;
constexpr uint64_t xfs_diflag2_bigtime = 1u << 3;
constexpr uint64_t xfs_diflag2_nrext64 = 1u << 4;
// Big timestamps count nanoseconds from this many seconds before 1970.
constexpr int64_t xfs_bigtime_epoch_offset = int64_t(1) << 31;

enum xfs_fork_format_e : uint8_t { xfs_fmt_dev = 0, xfs_fmt_local = 1, xfs_fmt_extents = 2, xfs_fmt_btree = 3 };

// Directories: data blocks below 32 GiB of the folder's offsets, leaf and free-index blocks above.
constexpr uint64_t xfs_dir_leaf_offset = uint64_t(1) << 35;
constexpr uint32_t xfs_dir_block_magic = 0x58443242;    // "XD2B": a folder of one block
constexpr uint32_t xfs_dir_data_magic = 0x58443244;     // "XD2D"
constexpr uint32_t xfs_dir_block_magic_v5 = 0x58444233; // "XDB3"
constexpr uint32_t xfs_dir_data_magic_v5 = 0x58444433;  // "XDD3"
constexpr size_t xfs_dir_header = 16;
constexpr size_t xfs_dir_header_v5 = 64;
constexpr size_t xfs_dir_crc = 4;
constexpr size_t xfs_dir_owner = 40;
constexpr uint16_t xfs_dir_freetag = 0xffff;

// The file type byte of a folder entry.
enum xfs_ftype_e : uint8_t {
    xfs_ftype_unknown = 0,
    xfs_ftype_regular = 1,
    xfs_ftype_directory = 2,
    xfs_ftype_symlink = 7,
};
