#pragma once
// On-disk constants of the JBD2 journal (every field big-endian) and the CRC32C the journal
// checksums use.

#include "engines/ext/ext_layout.h"

#include <cstddef>
#include <cstdint>

inline uint16_t jbd_be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t jbd_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t jbd_be64(const uint8_t *p) { return uint64_t(jbd_be32(p)) << 32 | jbd_be32(p + 4); }
inline void jbd_put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Every journal block that is not a logged copy starts with this header.
constexpr uint32_t jbd_magic = 0xC03B3998;
constexpr int jbd_h_magic = 0;
constexpr int jbd_h_blocktype = 4;
constexpr int jbd_h_sequence = 8;
constexpr int jbd_header_bytes = 12;

constexpr uint32_t jbd_descriptor_block = 1;
constexpr uint32_t jbd_commit_block = 2;
constexpr uint32_t jbd_superblock_v1 = 3;
constexpr uint32_t jbd_superblock_v2 = 4;
constexpr uint32_t jbd_revoke_block = 5;

// Journal superblock (block 0 of the journal).
constexpr int jbd_sb_blocksize = 0x0C;
constexpr int jbd_sb_maxlen = 0x10;       // blocks in the journal, the superblock included
constexpr int jbd_sb_first = 0x14;        // first block of the log
constexpr int jbd_sb_sequence = 0x18;     // first transaction a replay would expect
constexpr int jbd_sb_start = 0x1C;        // where a replay would begin; 0 after a clean unmount
constexpr int jbd_sb_compat = 0x24;       // v2 only, as are the fields below
constexpr int jbd_sb_incompat = 0x28;
constexpr int jbd_sb_uuid = 0x30;         // 16 bytes; seeds the v2/v3 checksums
constexpr int jbd_sb_num_fc_blocks = 0x54; // fast-commit blocks at the end of the journal
constexpr int jbd_sb_checksum = 0xFC;     // crc32c of the first 1024 bytes, this field zeroed
constexpr int jbd_sb_bytes = 1024;

constexpr uint32_t jbd_compat_checksum = 0x1; // v1: a crc32 of the transaction in the commit block
constexpr uint32_t jbd_incompat_revoke = 0x1;
constexpr uint32_t jbd_incompat_64bit = 0x2;
constexpr uint32_t jbd_incompat_async_commit = 0x4;
constexpr uint32_t jbd_incompat_csum_v2 = 0x8;
constexpr uint32_t jbd_incompat_csum_v3 = 0x10;
constexpr uint32_t jbd_incompat_fast_commit = 0x20;
constexpr uint32_t jbd_default_fc_blocks = 256;

// Descriptor block tags. Without checksum v3: blocknr (be32), checksum (be16, v2 only),
// flags (be16), blocknr_high (be32, 64bit only). With v3: blocknr, flags (be32), blocknr_high,
// checksum (be32), always 16 bytes. In both the flags' low 16 bits sit at byte 6. A tag
// without SAME_UUID is followed by a 16-byte UUID.
constexpr int jbd_tag_blocknr = 0;
constexpr int jbd_tag_flags16 = 6;
constexpr int jbd_tag_blocknr_high = 8;
constexpr int jbd_tag2_checksum = 4;
constexpr int jbd_tag3_checksum = 12;
constexpr int jbd_tag_uuid_bytes = 16;
constexpr uint16_t jbd_flag_escape = 0x1;
constexpr uint16_t jbd_flag_same_uuid = 0x2;
constexpr uint16_t jbd_flag_last_tag = 0x8;

// Descriptor and revoke blocks end with a be32 checksum when v2 or v3 is on.
constexpr int jbd_tail_bytes = 4;

// Commit block.
constexpr int jbd_commit_checksum = 0x10; // h_chksum[0]: crc32c of the block with it zeroed (v2/v3)
constexpr int jbd_commit_sec = 0x30;      // be64
constexpr int jbd_commit_bytes = 0x3C;

// Revoke block: r_count (be32) is the bytes used, this 16-byte header included; then block
// numbers of 4 bytes, or 8 with 64bit.
constexpr int jbd_revoke_count = 0x0C;
constexpr int jbd_revoke_header_bytes = 16;

// CRC32C without the final inversion, chained the way the journal does: the seed is
// crc32c(~0, uuid), a block's checksum crc32c(seed, block).
inline uint32_t jbd_crc32c(uint32_t crc, const uint8_t *data, size_t length) { return ext_crc32c(crc, data, length); }
