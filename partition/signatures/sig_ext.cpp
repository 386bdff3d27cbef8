// ext2, ext3 and ext4: the superblock (magic 0xEF53) 1024 bytes into the file system, with backup
// copies at the start of block groups that record their group number.
#include "engines/ext/ext_layout.h"
#include "partition/signatures/fs_signature.h"

namespace {

constexpr uint32_t incompat_64bit = 0x80;
constexpr uint32_t ro_compat_sparse_super = 0x1;
constexpr uint32_t ro_compat_bigalloc = 0x200;

uint64_t block_size(const uint8_t *s) { return uint64_t{1024} << sig_le32(s + 0x18); }

uint64_t block_count(const uint8_t *s)
{
    uint64_t blocks = sig_le32(s + 0x04);
    if (sig_le32(s + 0x60) & incompat_64bit)
        blocks |= uint64_t{sig_le32(s + 0x150)} << 32;
    return blocks;
}

bool quick(const uint8_t *s)
{
    if (s[0x38] != 0x53 || s[0x39] != 0xEF)
        return false;
    const uint32_t log_block = sig_le32(s + 0x18);
    if (log_block > 6)
        return false;
    const uint64_t bs = block_size(s);
    const uint32_t per_group = sig_le32(s + 0x20), inodes_per_group = sig_le32(s + 0x28);
    const uint32_t first_data = sig_le32(s + 0x14);
    const uint32_t rev = sig_le32(s + 0x4C);
    const uint64_t blocks = block_count(s);
    // Under bigalloc a group's bitmap has a bit per cluster and the first group starts at block 0.
    uint64_t bitmap_bits = per_group;
    uint32_t first_expected = bs == 1024 ? 1u : 0u;
    if (sig_le32(s + 0x64) & ro_compat_bigalloc) {
        const uint32_t log_cluster = sig_le32(s + 0x1C);
        if (log_cluster < log_block || log_cluster - log_block > 16)
            return false;
        bitmap_bits = sig_le32(s + 0x24);
        if (bitmap_bits << (log_cluster - log_block) != per_group)
            return false;
        first_expected = 0;
    }
    return per_group > 0 && bitmap_bits <= bs * 8 && inodes_per_group > 0 && sig_le32(s + 0x00) > 0 &&
           first_data == first_expected && rev <= 1 && blocks > first_data && blocks < (UINT64_MAX >> 17);
}

bool examine(const source_c &, uint64_t at, const uint8_t *s, fs_match_s &m)
{
    const uint64_t bs = block_size(s);
    const uint64_t group = sig_le16(s + 0x5A);
    const uint64_t per_group = sig_le32(s + 0x20);
    const uint64_t blocks = block_count(s);
    uint64_t offset = 1024 / 512; // the primary, 1024 bytes in
    if (group > 0) {
        if (group * per_group >= blocks ||
            ((sig_le32(s + 0x64) & ro_compat_sparse_super) && !ext_sparse_group_has_super(group)))
            return false;
        offset = (sig_le32(s + 0x14) + group * per_group) * (bs / 512);
    }
    if (at < offset)
        return false;
    // The journal's presence and ext4's extents tell the generation; libblkid's name wins when it
    // confirms the find.
    const uint32_t incompat = sig_le32(s + 0x60);
    const bool ext4 = incompat & (0x40 | 0x80 | 0x200); // extents, 64-bit, flex_bg
    const bool journal = sig_le32(s + 0x5C) & 0x4;
    m.fs_name = ext4 ? QStringLiteral("ext4") : journal ? QStringLiteral("ext3") : QStringLiteral("ext2");
    m.mbr_type = 0x83;
    m.start_sector = at - offset;
    m.from_backup = group > 0;
    m.sectors = blocks * (bs / 512);
    m.identity = QByteArray(reinterpret_cast<const char *>(s + 0x68), 16);
    return true;
}

const char *const blkid_types[] = {"ext2", "ext3", "ext4", nullptr};

} // namespace

extern const fs_signature_s sig_ext{"ext", blkid_types, quick, examine};
