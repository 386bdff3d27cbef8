/*
 * Opens an ext2/ext3/ext4 volume over a byte source and answers questions about it. open validates
 * a superblock: the primary first, then backups found by trying likely geometries, and last a
 * primary whose checksum failed. read_descriptors then fills the group table that every later
 * lookup goes through. With the superblock and groups in hand, the volume reads blocks and inodes
 * (times, checksums, inline data) and maps a file's logical blocks to physical runs through its
 * extent tree or indirect blocks. It also parses folder blocks, including removed entries left in
 * record slack, and answers block and inode bitmap queries from per-volume caches. open must
 * succeed before any other member is used.
 */
#include "engines/ext/ext_volume.h"

#include "engines/ext/ext_layout.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

// Zero is rejected explicitly, since 0 & (0 - 1) is also 0.
bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Rounds up to a multiple of 4, e.g. 13 becomes 16; folder records and attribute entries are laid
// out on that boundary.
uint32_t align4(uint32_t v) { return (v + 3) & ~3u; }

// Seconds since 1970 of a 32-bit time and its "extra" field (two epoch bits above 32 bits).
int64_t inode_time(const uint8_t *raw, int field, int extra_field, bool has_extra)
{
    // The 32-bit base is sign-extended, and the extra field's two low bits add whole multiples of
    // 2^32 seconds: a base of -1 with extra bits 1 gives 2^32 - 1.
    int64_t t = int32_t(ext_le32(raw + field));
    if (has_extra)
        t += int64_t(ext_le32(raw + extra_field) & 3) << 32;
    return t;
}

// Applied to names recovered from slack, where no live record vouches for them: a NUL or '/' byte
// anywhere, or a name of exactly "." or "..", rejects the candidate.
bool valid_name_bytes(const char *name, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (name[i] == '\0' || name[i] == '/')
            return false;
    return !(n == 1 && name[0] == '.') && !(n == 2 && name[0] == '.' && name[1] == '.');
}

} // namespace

// sb is cleared first, so fields this parse does not reach stay at their defaults. Any field out
// of range gives ext_err_format, which lets open probe arbitrary offsets with this function to
// find backups.
int ext_parse_super(const uint8_t *raw, uint64_t volume_bytes, ext_super_s &sb)
{
    (void)volume_bytes;
    sb = ext_super_s{};
    if (ext_le16(raw + ext_sb_magic) != ext_magic)
        return ext_err_format;
    const uint32_t log_block = ext_le32(raw + ext_sb_log_block_size);
    // Allows block sizes from 1 KiB (log 0) up to 64 KiB (log 6).
    if (log_block > 6)
        return ext_err_format;
    sb.block_size = 1024u << log_block;
    sb.compat = ext_le32(raw + ext_sb_feature_compat);
    sb.incompat = ext_le32(raw + ext_sb_feature_incompat);
    sb.ro_compat = ext_le32(raw + ext_sb_feature_ro_compat);
    // With bigalloc a bitmap bit stands for a cluster of blocks; extents still count blocks.
    if (sb.ro_compat & ext_ro_compat_bigalloc) {
        const uint32_t log_cluster = ext_le32(raw + ext_sb_log_cluster_size);
        // A cluster is at least one block and at most 2^16 blocks; cluster_bits then shifts block
        // offsets down to bitmap bit numbers.
        if (log_cluster < log_block || log_cluster - log_block > 16)
            return ext_err_format;
        sb.cluster_bits = log_cluster - log_block;
    }
    const bool wide = sb.incompat & ext_incompat_64bit;
    sb.blocks_count = ext_le32(raw + ext_sb_blocks_count_lo);
    if (wide)
        sb.blocks_count |= uint64_t(ext_le32(raw + ext_sb_blocks_count_hi)) << 32;
    sb.free_blocks = ext_le32(raw + ext_sb_free_blocks_lo);
    sb.inodes_count = ext_le32(raw + ext_sb_inodes_count);
    sb.first_data_block = ext_le32(raw + ext_sb_first_data_block);
    sb.blocks_per_group = ext_le32(raw + ext_sb_blocks_per_group);
    sb.inodes_per_group = ext_le32(raw + ext_sb_inodes_per_group);
    sb.group_nr = ext_le16(raw + ext_sb_block_group_nr);
    sb.first_meta_bg = ext_le32(raw + ext_sb_first_meta_bg);
    sb.reserved_gdt_blocks = ext_le16(raw + ext_sb_reserved_gdt_blocks);
    const uint32_t bits = sb.block_size * 8;
    // The first data block must be 1 for 1 KiB blocks without bigalloc and 0 in every other case.
    // A mismatch means these bytes are not a superblock of this geometry.
    if (sb.first_data_block != (sb.block_size == 1024 && !sb.cluster_bits ? 1u : 0u))
        return ext_err_format;
    if (sb.cluster_bits) {
        // The bitmap of a group has a bit per cluster.
        const uint32_t clusters = ext_le32(raw + ext_sb_clusters_per_group);
        // Each check keeps a group's bitmap inside one block. Example: 4 KiB blocks with
        // cluster_bits 4 and 32768 clusters per group need exactly 524288 blocks per group.
        if (clusters < 8 || clusters > bits || clusters % 8 || uint64_t(clusters) << sb.cluster_bits != sb.blocks_per_group)
            return ext_err_format;
    } else if (sb.blocks_per_group < 8 || sb.blocks_per_group > bits || sb.blocks_per_group % 8) {
        return ext_err_format;
    }
    if (sb.inodes_per_group == 0 || sb.inodes_per_group > bits)
        return ext_err_format;
    // The upper bound keeps the block count below 2^48, so products such as block * block_size
    // cannot overflow later.
    if (sb.blocks_count <= sb.first_data_block || sb.blocks_count >> 48)
        return ext_err_format;
    // Rounds up: 100001 blocks, first data block 1 and 8192 blocks per group give (100000 + 8191)
    // / 8192 = 13 groups, the last one partial.
    const uint64_t groups = (sb.blocks_count - sb.first_data_block + sb.blocks_per_group - 1) / sb.blocks_per_group;
    if (groups == 0 || groups > UINT32_MAX)
        return ext_err_format;
    sb.group_count = uint32_t(groups);
    if (sb.inodes_count == 0 || sb.inodes_count > groups * sb.inodes_per_group)
        return ext_err_format;
    // Revision 0 has no inode size field; its inodes are the fixed old size.
    if (ext_le32(raw + ext_sb_rev_level) == 0) {
        sb.inode_size = ext_good_old_inode_size;
    } else {
        sb.inode_size = ext_le16(raw + ext_sb_inode_size);
        if (sb.inode_size < ext_good_old_inode_size || sb.inode_size > sb.block_size || !is_power_of_two(sb.inode_size))
            return ext_err_format;
    }
    // Without the 64bit feature descriptors are 32 bytes; with it the size comes from the
    // superblock and must be a power of two between 64 and 1024.
    sb.desc_size = 32;
    if (wide) {
        sb.desc_size = ext_le16(raw + ext_sb_desc_size);
        if (sb.desc_size < 64 || sb.desc_size > 1024 || !is_power_of_two(sb.desc_size))
            return ext_err_format;
    }
    if (sb.compat & ext_compat_has_journal)
        sb.journal_inum = ext_le32(raw + ext_sb_journal_inum);
    // The seed for every metadata checksum is either stored in the superblock or derived from the
    // volume UUID.
    sb.csum_seed = (sb.incompat & ext_incompat_csum_seed) ? ext_le32(raw + ext_sb_checksum_seed)
                                                          : ext_crc32c(~0u, raw + ext_sb_uuid, 16);
    // checksum_ok is computed only under metadata_csum; otherwise it keeps the value ext_super_s
    // gives it.
    if (sb.metadata_csum())
        sb.checksum_ok = ext_crc32c(~0u, raw, ext_sb_checksum) == ext_le32(raw + ext_sb_checksum);
    return ext_ok;
}

// Returns nullptr when no volume opens. Any of extents, 64bit or flex_bg counts as ext4; otherwise
// a journal decides between ext3 and ext2.
const char *ext_volume_kind(const source_c &source)
{
    ext_volume_c volume;
    if (volume.open(source) != ext_ok)
        return nullptr;
    const ext_super_s &sb = volume.super();
    if (sb.incompat & (ext_incompat_extents | ext_incompat_64bit | ext_incompat_flex_bg))
        return "ext4";
    return (sb.compat & ext_compat_has_journal) ? "ext3" : "ext2";
}

// Without sparse_super every group carries a superblock copy.
bool ext_group_has_super(const ext_super_s &sb, uint32_t g)
{
    return !sb.sparse_super() || ext_sparse_group_has_super(g);
}

// A failed read is ext_err_io and kept apart from ext_err_format, so open can report which one
// stopped it.
int ext_volume_c::try_super(const source_c &source, uint64_t offset, ext_super_s &sb) const
{
    uint8_t raw[ext_super_bytes];
    if (!source.read_exact(offset, raw, sizeof raw))
        return ext_err_io;
    return ext_parse_super(raw, source.size(), sb);
}

// Resetting *this first drops the groups, cached bitmaps and used_backup_ left by any earlier
// open. The order of preference is a primary with a good checksum and readable descriptors, then
// any matching backup, then the primary with a failed checksum.
int ext_volume_c::open(const source_c &source)
{
    *this = ext_volume_c{};
    source_ = &source;
    ext_super_s primary;
    const int first = try_super(source, ext_super_offset, primary);
    if (first == ext_ok && primary.checksum_ok) {
        sb_ = primary;
        super_block_ = ext_super_offset / primary.block_size;
        if (read_descriptors() == ext_ok)
            return ext_ok;
    }
    // Backups sit at the first block of group 1 and of the groups that are powers of 3, 5 and 7.
    // Without a usable primary the geometry is not known: each block size is tried with the
    // blocks per group mkfs gives it, and a backup counts only when its own fields put it there.
    // With 1 KiB blocks the first group starts at block 1, but at block 0 under bigalloc.
    struct geometry_s {
        uint32_t block_size, blocks_per_group, first_data_block;
    };
    std::vector<geometry_s> geometries;
    // A primary that parsed gives its own geometry first; only this entry (k == 0) may go past
    // group 1 with a non-standard group size.
    if (first == ext_ok)
        geometries.push_back({primary.block_size, primary.blocks_per_group, primary.first_data_block});
    // With 1 KiB blocks both first data block 1 and 0 (the bigalloc case) are queued.
    auto add = [&](uint32_t bs, uint32_t bpg) {
        geometries.push_back({bs, bpg, bs == 1024 ? 1u : 0u});
        if (bs == 1024)
            geometries.push_back({bs, bpg, 0});
    };
    for (uint32_t bs : {1024u, 2048u, 4096u, 65536u})
        add(bs, bs * 8);
    // Smaller groups (mke2fs -g) and the larger ones of bigalloc are tried at group 1 only.
    for (uint32_t bs : {1024u, 2048u, 4096u})
        for (uint32_t bpg = bs * 4; bpg >= 256; bpg /= 2)
            add(bs, bpg);
    // Bigalloc groups span clusters: 4 KiB blocks with cluster_bits 2 give 4096 * 8 << 2 = 131072
    // blocks per group.
    for (uint32_t bs : {1024u, 4096u})
        for (uint32_t cluster_bits = 1; cluster_bits <= 6; ++cluster_bits)
            geometries.push_back({bs, bs * 8 << cluster_bits, 0});
    // Group 1 and the powers of 3, 5 and 7 up to 343, in ascending order.
    static constexpr uint32_t backup_groups[] = {1, 3, 5, 7, 9, 25, 27, 49, 81, 125, 243, 343};
    for (size_t k = 0; k < geometries.size(); ++k) {
        const auto [bs, bpg, fdb] = geometries[k];
        for (uint32_t g : backup_groups) {
            // Non-standard group sizes are tried at group 1 only, unless they came from the
            // primary. For example, 1024-byte blocks with 4096 blocks per group stop after group
            // 1.
            if (g > 1 && bpg != bs * 8 && k > 0)
                break;
            // Example: 4 KiB blocks, 32768 blocks per group and group 3 give block 98304 at byte
            // offset 402653184.
            const uint64_t block = uint64_t(g) * bpg + fdb;
            const uint64_t offset = block * bs;
            // Groups ascend, so once one lies past the source's end every later one of this
            // geometry does too.
            if (offset + ext_super_bytes > source.size())
                break;
            ext_super_s sb;
            // A candidate counts only if it parses, its checksum holds, and its own group number,
            // block size, group size and first data block all agree with where it was found, and
            // its group exists.
            if (try_super(source, offset, sb) != ext_ok || !sb.checksum_ok || sb.group_nr != g ||
                sb.block_size != bs || sb.blocks_per_group != bpg || sb.first_data_block != fdb || g >= sb.group_count)
                continue;
            sb_ = sb;
            super_block_ = block;
            used_backup_ = true;
            // If its descriptors fail, sb_ and super_block_ are simply overwritten by the next
            // candidate.
            if (read_descriptors() == ext_ok)
                return ext_ok;
        }
    }
    // No backup was kept, so this flag must not linger; it decides whether descriptor "uninit"
    // flags are trusted.
    used_backup_ = false;
    if (first == ext_ok) { // a primary whose checksum failed is better than nothing
        sb_ = primary;
        super_block_ = ext_super_offset / primary.block_size;
        return read_descriptors();
    }
    // An I/O error is reported only when the primary itself could not be read; every other failure
    // is a format error.
    return first == ext_err_io ? ext_err_io : ext_err_format;
}

// Fills groups_ from the descriptor table. A group whose descriptor block cannot be read, or whose
// fields point outside the volume, is marked unusable rather than failing the whole open.
int ext_volume_c::read_descriptors()
{
    const ext_super_s &sb = sb_;
    // Example: 4 KiB blocks with 64-byte descriptors hold 64 per block, so 1000 groups need 16
    // descriptor blocks.
    const uint32_t per_block = sb.block_size / sb.desc_size;
    const uint64_t table_blocks = (uint64_t(sb.group_count) + per_block - 1) / per_block;
    // Every descriptor block must lie inside the source before anything is sized by the count.
    if ((super_block_ + 1 + table_blocks) * sb.block_size > source_->size() + sb.block_size)
        return ext_err_format;
    const bool meta_bg = sb.incompat & ext_incompat_meta_bg;
    groups_.assign(sb.group_count, ext_group_s{});
    std::vector<uint8_t> block(sb.block_size);
    const bool wide = sb.desc_size >= 64;
    // Blocks one group's inode table covers: 8192 inodes of 256 bytes at 4 KiB blocks span 512
    // blocks.
    const uint64_t table_span = (uint64_t(sb.inodes_per_group) * sb.inode_size + sb.block_size - 1) / sb.block_size;
    uint32_t readable = 0;
    for (uint64_t i = 0; i < table_blocks; ++i) {
        uint64_t where = super_block_ + 1 + i;
        // Under meta_bg, descriptor block i from first_meta_bg on lies at the start of group i *
        // per_block, after that group's superblock copy if it has one. With 64 per block, block 3
        // sits in group 192.
        if (meta_bg && i >= sb.first_meta_bg) {
            const uint64_t g = i * per_block;
            where = g * sb.blocks_per_group + sb.first_data_block + (ext_group_has_super(sb, uint32_t(g)) ? 1 : 0);
            if (g == 0 && sb.block_size == 1024 && sb.first_data_block == 0)
                ++where; // the superblock is block 1 there, after the boot block

        }
        // The groups this block describes become unusable, and the loop continues with the next
        // descriptor block.
        if (read_block(where, block.data()) != ext_ok) {
            for (uint32_t k = 0; k < per_block && i * per_block + k < sb.group_count; ++k)
                groups_[i * per_block + k].usable = false;
            continue;
        }
        for (uint32_t k = 0; k < per_block && i * per_block + k < sb.group_count; ++k) {
            const uint32_t g = uint32_t(i * per_block + k);
            const uint8_t *d = block.data() + size_t(k) * sb.desc_size;
            ext_group_s &group = groups_[g];
            group.block_bitmap = ext_le32(d + ext_gd_block_bitmap_lo);
            group.inode_bitmap = ext_le32(d + ext_gd_inode_bitmap_lo);
            group.inode_table = ext_le32(d + ext_gd_inode_table_lo);
            group.free_blocks = ext_le16(d + ext_gd_free_blocks_lo);
            group.itable_unused = ext_le16(d + ext_gd_itable_unused_lo);
            group.flags = ext_le16(d + ext_gd_flags);
            if (wide) {
                group.block_bitmap |= uint64_t(ext_le32(d + ext_gd_block_bitmap_hi)) << 32;
                group.inode_bitmap |= uint64_t(ext_le32(d + ext_gd_inode_bitmap_hi)) << 32;
                group.inode_table |= uint64_t(ext_le32(d + ext_gd_inode_table_hi)) << 32;
                group.free_blocks |= uint32_t(ext_le16(d + ext_gd_free_blocks_hi)) << 16;
                group.itable_unused |= uint32_t(ext_le16(d + ext_gd_itable_unused_hi)) << 16;
            }
            // The checksum covers the little-endian group number and the descriptor with its own
            // checksum field read as zero; only the low 16 bits are compared.
            if (sb.metadata_csum()) {
                uint8_t le_group[4] = {uint8_t(g), uint8_t(g >> 8), uint8_t(g >> 16), uint8_t(g >> 24)};
                const uint8_t zero[2] = {0, 0};
                uint32_t crc = ext_crc32c(sb.csum_seed, le_group, 4);
                crc = ext_crc32c(crc, d, ext_gd_checksum);
                crc = ext_crc32c(crc, zero, 2);
                crc = ext_crc32c(crc, d + ext_gd_checksum + 2, sb.desc_size - ext_gd_checksum - 2);
                group.checksum_ok = (crc & 0xFFFF) == ext_le16(d + ext_gd_checksum);
            }
            // A bad checksum only sets checksum_ok to false. Usability depends solely on the
            // bitmaps and the whole inode table lying inside the volume.
            group.usable = block_valid(group.block_bitmap) && block_valid(group.inode_bitmap) &&
                block_valid(group.inode_table) && group.inode_table + table_span <= sb.blocks_count;
            if (group.usable)
                ++readable;
        }
    }
    // A table of nothing but impossible descriptors is not this volume's.
    return readable ? ext_ok : ext_err_format;
}

// A block past the volume is ext_err_broken, a failed read ext_err_io, so callers can tell bad
// pointers from bad media.
int ext_volume_c::read_block(uint64_t b, uint8_t *buffer) const
{
    if (b >= sb_.blocks_count)
        return ext_err_broken;
    return source_->read_exact(b * sb_.block_size, buffer, sb_.block_size) ? ext_ok : ext_err_io;
}

// count is compared against blocks_count - b rather than testing b + count, so a huge count cannot
// wrap around and pass.
int ext_volume_c::read_blocks(uint64_t b, uint64_t count, uint8_t *buffer) const
{
    if (b >= sb_.blocks_count || count > sb_.blocks_count - b)
        return ext_err_broken;
    return source_->read_exact(b * sb_.block_size, buffer, count * sb_.block_size) ? ext_ok : ext_err_io;
}

// Inode numbers start at 1. Example: 8192 inodes per group, 256-byte inodes, 4 KiB blocks and
// inode 8195 give group 1, byte 512, hence the table's first block at offset 512.
bool ext_volume_c::inode_place(uint32_t ino, uint64_t &block, uint32_t &offset) const
{
    if (ino == 0 || ino > sb_.inodes_count)
        return false;
    const uint32_t g = (ino - 1) / sb_.inodes_per_group;
    if (g >= groups_.size() || !groups_[g].usable)
        return false;
    const uint64_t byte = uint64_t((ino - 1) % sb_.inodes_per_group) * sb_.inode_size;
    block = groups_[g].inode_table + byte / sb_.block_size;
    offset = uint32_t(byte % sb_.block_size);
    return true;
}

// Reads only the inode's own bytes, not its whole table block.
int ext_volume_c::read_inode(uint32_t ino, ext_inode_s &inode) const
{
    uint64_t block = 0;
    uint32_t offset = 0;
    if (!inode_place(ino, block, offset))
        return ext_err_broken;
    std::vector<uint8_t> raw(sb_.inode_size);
    if (!source_->read_exact(block * sb_.block_size + offset, raw.data(), raw.size()))
        return ext_err_io;
    parse_inode(ino, raw.data(), inode);
    return ext_ok;
}

// A per-inode seed chained from the volume seed, the little-endian inode number and the
// generation; inode, extent-node and folder-block checksums all start from it.
uint32_t ext_volume_c::inode_seed(uint32_t ino, uint32_t generation) const
{
    const uint8_t n[4] = {uint8_t(ino), uint8_t(ino >> 8), uint8_t(ino >> 16), uint8_t(ino >> 24)};
    const uint8_t gen[4] = {uint8_t(generation), uint8_t(generation >> 8), uint8_t(generation >> 16),
                            uint8_t(generation >> 24)};
    return ext_crc32c(ext_crc32c(sb_.csum_seed, n, 4), gen, 4);
}

// Every field of inode is reset first. inline_rest is filled only when an inline-data attribute is
// found.
void ext_volume_c::parse_inode(uint32_t ino, const uint8_t *raw, ext_inode_s &inode) const
{
    inode = ext_inode_s{};
    inode.number = ino;
    inode.mode = ext_le16(raw + ext_in_mode);
    inode.links = ext_le16(raw + ext_in_links);
    inode.flags = ext_le32(raw + ext_in_flags);
    inode.generation = ext_le32(raw + ext_in_generation);
    inode.size = ext_le32(raw + ext_in_size_lo);
    // The high size word is taken for every type except folders.
    if (!inode.is_directory())
        inode.size |= uint64_t(ext_le32(raw + ext_in_size_hi)) << 32;
    const uint32_t isize = sb_.inode_size;
    // extra_end is the end of the extended area. It is 0 when the stated extra size overruns the
    // inode, and then no extended field is read.
    const uint32_t extra = isize > ext_good_old_inode_size ? ext_le16(raw + ext_in_extra_isize) : 0;
    const uint32_t extra_end = ext_good_old_inode_size + extra <= isize ? ext_good_old_inode_size + extra : 0;
    // A field counts as present only if all 4 of its bytes lie inside the extended area.
    auto has = [&](int field) { return extra_end >= uint32_t(field) + 4; };
    inode.atime = inode_time(raw, ext_in_atime, 0x8C, has(0x8C));
    inode.ctime = inode_time(raw, ext_in_ctime, 0x84, has(0x84));
    inode.mtime = inode_time(raw, ext_in_mtime, 0x88, has(0x88));
    inode.dtime = ext_le32(raw + ext_in_dtime);
    if (has(ext_in_crtime))
        inode.crtime = inode_time(raw, ext_in_crtime, 0x94, has(0x94));
    std::memcpy(inode.block, raw + ext_in_block, sizeof inode.block);

    // The checksum runs over the inode with checksum_lo read as zero, then over the extended part
    // with checksum_hi read as zero when the area holds it. 32 bits are compared when the high
    // half exists, otherwise only the low 16.
    if (sb_.metadata_csum()) {
        const uint8_t zero[2] = {0, 0};
        uint32_t crc = inode_seed(ino, inode.generation);
        crc = ext_crc32c(crc, raw, ext_in_checksum_lo);
        crc = ext_crc32c(crc, zero, 2);
        crc = ext_crc32c(crc, raw + ext_in_checksum_lo + 2, ext_good_old_inode_size - ext_in_checksum_lo - 2);
        uint32_t stored = ext_le16(raw + ext_in_checksum_lo);
        bool wide = false;
        if (isize > ext_good_old_inode_size) {
            crc = ext_crc32c(crc, raw + ext_good_old_inode_size, ext_in_checksum_hi - ext_good_old_inode_size);
            uint32_t rest = ext_in_checksum_hi;
            if (extra_end >= uint32_t(ext_in_checksum_hi) + 2) {
                crc = ext_crc32c(crc, zero, 2);
                rest += 2;
                stored |= uint32_t(ext_le16(raw + ext_in_checksum_hi)) << 16;
                wide = true;
            }
            crc = ext_crc32c(crc, raw + rest, isize - rest);
        }
        inode.checksum_ok = wide ? crc == stored : (crc & 0xFFFF) == stored;
    }

    // The rest of inline data: the in-inode attribute "system.data".
    if ((inode.flags & ext_flag_inline_data) && extra_end && extra_end + 4 <= isize &&
        ext_le32(raw + extra_end) == ext_xattr_magic) {
        const uint32_t first = extra_end + 4;
        uint32_t pos = first;
        while (pos + 16 <= isize && ext_le32(raw + pos) != 0) {
            const uint8_t name_len = raw[pos];
            const uint8_t index = raw[pos + 1];
            const uint32_t value_offs = ext_le16(raw + pos + 2);
            const uint32_t value_inum = ext_le32(raw + pos + 4);
            const uint32_t value_size = ext_le32(raw + pos + 8);
            if (pos + 16 + name_len > isize)
                break;
            if (index == ext_xattr_index_system && name_len == 4 && std::memcmp(raw + pos + 16, "data", 4) == 0 &&
                value_inum == 0 && value_offs <= isize - first && value_size <= isize - first - value_offs) {
                inode.inline_rest.assign(raw + first + value_offs, raw + first + value_offs + value_size);
                break;
            }
            pos += align4(16 + name_len);
        }
    }
}

// i_block's bytes then inline_rest, cut to the file size. A file smaller than i_block keeps only
// its first size bytes.
std::vector<uint8_t> ext_volume_c::inline_bytes(const ext_inode_s &inode) const
{
    std::vector<uint8_t> bytes(inode.block, inode.block + sizeof inode.block);
    bytes.insert(bytes.end(), inode.inline_rest.begin(), inode.inline_rest.end());
    if (bytes.size() > inode.size)
        bytes.resize(size_t(inode.size));
    return bytes;
}

namespace {

// State of one mapping: the runs so far, the nodes met, and the budget of node reads.
struct mapper_s {
    // The mapper borrows the volume, inode, reader and output runs for the span of one map_blocks
    // call.
    const ext_volume_c &vol;
    const ext_inode_s &inode;
    const ext_volume_c::node_reader_fn &reader;
    std::vector<ext_run_s> &runs;
    // Blocks past this count are ignored, so stale pointers beyond the file's end never become
    // runs.
    uint64_t needed = 0; // logical blocks the size covers
    // Starts at the volume's block count, so a cyclic or absurdly wide tree still ends.
    uint64_t budget = 0; // node reads left
    // A node met a second time marks the map broken and is not entered again.
    std::unordered_set<uint64_t> seen;
    // damaged only records a checksum mismatch and the runs are still kept; broken records a
    // missing, unreadable or malformed part.
    bool damaged = false;
    bool broken = false;

    // Clips each run at needed and extends the last run when the new one continues it both
    // logically and physically with the same uninit flag: {0,100,4} followed by add(4,104,2)
    // becomes {0,100,6}.
    void add(uint64_t logical, uint64_t physical, uint64_t count, bool uninit)
    {
        if (logical >= needed || count == 0)
            return;
        count = std::min(count, needed - logical);
        if (!runs.empty()) {
            ext_run_s &last = runs.back();
            if (last.uninit == uninit && last.logical + last.count == logical && last.physical + last.count == physical) {
                last.count += count;
                return;
            }
        }
        runs.push_back({logical, physical, count, uninit});
    }

    // A given reader supplies node bytes (a caller's own view of the node) instead of read_node. A
    // failed read, an invalid block, a repeat or an exhausted budget all mark the map broken.
    bool enter(uint64_t b, bool extent_node, std::vector<uint8_t> &buffer)
    {
        if (!vol.block_valid(b) || budget == 0 || !seen.insert(b).second) {
            broken = true;
            return false;
        }
        --budget;
        buffer.resize(vol.super().block_size);
        const int r = reader ? reader(b, extent_node, buffer.data()) : vol.read_node(b, buffer.data());
        if (r != ext_ok) {
            broken = true;
            return false;
        }
        return true;
    }

    // Validates the 12-byte header and that the entries fit the node; a child's depth must be
    // exactly one less than its parent's. The root lives in i_block and has no checksum, but other
    // nodes do, stored after the slot for the last entry.
    void extent_node(const uint8_t *node, size_t length, int expected_depth, bool root)
    {
        if (length < 12 || ext_le16(node) != ext_extent_magic) {
            broken = true;
            return;
        }
        const uint32_t entries = ext_le16(node + 2);
        const uint32_t max = ext_le16(node + 4);
        const uint32_t depth = ext_le16(node + 6);
        if (entries > max || 12 + size_t(max) * 12 > length || depth > ext_extent_max_depth ||
            (expected_depth >= 0 && depth != uint32_t(expected_depth))) {
            broken = true;
            return;
        }
        if (!root && vol.super().metadata_csum() && 12 + size_t(max) * 12 + 4 <= length) {
            const size_t tail = 12 + size_t(max) * 12;
            if (ext_crc32c(vol.inode_seed(inode.number, inode.generation), node, tail) != ext_le32(node + tail))
                damaged = true;
        }
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t *e = node + 12 + size_t(i) * 12;
            const uint64_t logical = ext_le32(e);
            // Entries are visited in stored order and the walk stops at the first one starting
            // past the size.
            if (logical >= needed)
                break;
            if (depth == 0) {
                uint32_t len = ext_le16(e + 4);
                // Lengths above ext_extent_init_max mark an uninitialised extent whose real length
                // is the excess.
                const bool uninit = len > ext_extent_init_max;
                if (uninit)
                    len -= ext_extent_init_max;
                const uint64_t start = uint64_t(ext_le16(e + 6)) << 32 | ext_le32(e + 8);
                // An extent running outside the volume marks the map broken, but the remaining
                // entries are still mapped.
                if (!vol.block_valid(start) || len > vol.super().blocks_count - start) {
                    broken = true;
                    continue;
                }
                add(logical, start, len, uninit);
            } else {
                // An index entry's child block: the high 16 bits at +8, the low 32 at +4.
                const uint64_t child = uint64_t(ext_le16(e + 8)) << 32 | ext_le32(e + 4);
                std::vector<uint8_t> buffer;
                if (enter(child, true, buffer))
                    extent_node(buffer.data(), buffer.size(), int(depth) - 1, false);
            }
        }
    }

    // An indirect block of level (1: pointers to data) covering logical blocks from first.
    void indirect(uint64_t b, int level, uint64_t first)
    {
        std::vector<uint8_t> buffer;
        if (!enter(b, false, buffer))
            return;
        const uint32_t per = vol.super().block_size / 4;
        uint64_t span = 1;
        for (int i = 1; i < level; ++i)
            span *= per;
        for (uint32_t i = 0; i < per; ++i) {
            const uint64_t logical = first + i * span;
            if (logical >= needed)
                break;
            const uint32_t p = ext_le32(buffer.data() + size_t(i) * 4);
            // A zero pointer is a hole and leaves a gap in the runs.
            if (p == 0)
                continue;
            if (level == 1) {
                if (vol.block_valid(p))
                    add(logical, p, 1, false);
                else
                    broken = true;
            } else {
                indirect(p, level - 1, logical);
            }
        }
    }
};

} // namespace

// Rebuilds runs from scratch and returns ext_err_broken when any part could not be mapped; the
// runs found so far are still returned, sorted by logical block.
int ext_volume_c::map_blocks(const ext_inode_s &inode, std::vector<ext_run_s> &runs, bool &damaged,
                             const node_reader_fn &reader) const
{
    runs.clear();
    damaged = false;
    // Inline data has no blocks; its bytes come from inline_bytes.
    if (inode.flags & ext_flag_inline_data)
        return ext_ok;
    const uint64_t bs = sb_.block_size;
    mapper_s m{*this, inode, reader, runs};
    // Logical blocks reach as far as the size says, up to the most either mapping can address
    // (2^32 blocks): a sparse file may be far larger than its volume. Physical blocks are checked
    // against the volume one by one.
    m.needed = std::min<uint64_t>(inode.size / bs + (inode.size % bs ? 1 : 0), ext_max_logical_blocks);
    m.budget = sb_.blocks_count;
    if (m.needed == 0)
        return ext_ok;
    if (inode.flags & ext_flag_extents) {
        m.extent_node(inode.block, sizeof inode.block, -1, true);
    } else {
        // A symlink of under 60 bytes keeps its target in i_block.
        if (inode.is_symlink() && inode.size < sizeof inode.block)
            return ext_ok;
        const uint64_t per = bs / 4;
        // The first 12 pointers map logical blocks 0 to 11 directly.
        for (uint32_t i = 0; i < 12; ++i) {
            const uint32_t p = ext_le32(inode.block + i * 4);
            if (p == 0)
                continue;
            if (block_valid(p))
                m.add(i, p, 1, false);
            else
                m.broken = true;
        }
        uint64_t first = 12;
        uint64_t span = per;
        // Single, double and triple indirect pointers follow the direct ones, each covering span
        // blocks from first. first advances even when a pointer is zero, so later levels keep
        // their logical positions.
        for (int level = 1; level <= 3 && first < m.needed; ++level) {
            const uint32_t p = ext_le32(inode.block + (11 + level) * 4);
            if (p != 0)
                m.indirect(p, level, first);
            first += span;
            span *= per;
        }
    }
    // Runs are sorted because extent entries may come in any order; merging in add only joins runs
    // that arrive one after the other.
    std::sort(runs.begin(), runs.end(), [](const ext_run_s &a, const ext_run_s &b) { return a.logical < b.logical; });
    damaged = m.damaged;
    return m.broken ? ext_err_broken : ext_ok;
}

// Walks the chain of records, calling on_entry for live names. With slack set, it also probes the
// gap after each record's name for removed entries that still keep their own headers.
void ext_volume_c::parse_folder_block(const uint8_t *block, size_t length, bool slack,
                                      const std::function<void(const ext_dirent_s &)> &on_entry) const
{
    const bool filetype = sb_.has_filetype();
    const uint32_t bs = sb_.block_size;
    auto rec_len_of = [bs](const uint8_t *p) {
        const uint32_t v = ext_le16(p + 4);
        // With 64 KiB blocks, a record length of 65535 or 0 stands for the whole 65536-byte block.
        return (bs >= 65536 && (v == 65535 || v == 0)) ? 65536u : v;
    };
    // An hashed folder's index blocks hold one empty entry over the whole block, and its root
    // block keeps the index in the slack of "..": no names in either.
    if (length >= 12 && ext_le32(block) == 0 && rec_len_of(block) == length && block[6] == 0)
        slack = false;
    // The root of a hashed folder: "." in a 12-byte record, then ".." spanning the rest. The index
    // lies in that slack, so it is not probed either.
    if (length >= 32 && ext_le16(block + 4) == 12 && rec_len_of(block + 12) == length - 12 && block[8] == '.' &&
        ext_le32(block + 24) == 0 && block[29] == 8)
        slack = false;
    // Returns the record length, or 0 when the header would run past end or the length is too
    // short, unaligned or too long.
    auto try_entry = [&](size_t at, size_t end, bool in_slack, ext_dirent_s &d) {
        if (at + ext_dirent_header > end)
            return uint32_t(0);
        const uint8_t *p = block + at;
        const uint32_t rec_len = rec_len_of(p);
        const uint32_t name_len = p[6];
        const uint8_t type = filetype ? p[7] : 0;
        // These bounds keep every later read inside the block and guarantee the walk advances by
        // at least a header each step.
        if (rec_len < ext_dirent_header || rec_len % 4 || rec_len > end - at)
            return uint32_t(0);
        d.inode = ext_le32(p);
        d.file_type = type;
        d.in_slack = in_slack;
        d.offset = uint16_t(at);
        d.name_length = uint8_t(name_len);
        // Only the name's bytes are set (zeros for a name its record cannot hold), not the whole
        // buffer: this runs for every entry and every slack position tried.
        if (ext_dirent_header + name_len <= rec_len)
            std::memcpy(d.name, p + ext_dirent_header, name_len);
        else
            std::memset(d.name, 0, name_len);
        d.name[name_len] = '\0';
        return rec_len;
    };
    // Slack candidates have no chain to vouch for them, so they must pass stricter tests: an inode
    // in range, a name that fits, a known file type when the feature is on, and clean name bytes.
    auto plausible = [&](const ext_dirent_s &d, uint32_t rec_len) {
        return d.inode != 0 && d.inode <= sb_.inodes_count && d.name_length > 0 &&
            align4(ext_dirent_header + d.name_length) <= rec_len && (!filetype || (d.file_type >= 1 && d.file_type <= 7)) &&
            (filetype || d.name_length == ext_le16(block + d.offset + 6)) && valid_name_bytes(d.name, d.name_length);
    };
    size_t pos = 0;
    ext_dirent_s d;
    while (pos + ext_dirent_header <= length) {
        const uint32_t rec_len = try_entry(pos, length, false, d);
        if (rec_len == 0)
            break;
        // A checksum tail record ends the entries; what follows it is not names.
        if (d.inode == 0 && d.name_length == 0 && d.file_type == ext_ft_csum_tail && rec_len == ext_dirent_tail_bytes)
            break;
        // A record with inode 0 is an emptied slot, but its slack may still hold removed entries.
        const bool live = d.inode != 0 && d.name_length > 0 && ext_dirent_header + d.name_length <= rec_len;
        if (live && d.inode <= sb_.inodes_count)
            on_entry(d);
        if (slack) {
            // What lies after this entry's name and before the next entry: removed entries keep
            // their own rec_len, so a valid one is followed by the rest of its own slack.
            const size_t end = pos + rec_len;
            // Probing starts after the live name rounded up to 4, or right after the header of an
            // empty record.
            size_t s = pos + (live ? align4(ext_dirent_header + d.name_length) : ext_dirent_header);
            while (s + ext_dirent_header < end) {
                ext_dirent_s old;
                const uint32_t old_len = try_entry(s, end, true, old);
                if (old_len && plausible(old, old_len)) {
                    on_entry(old);
                    s += align4(ext_dirent_header + old.name_length);
                } else {
                    // Records sit on 4-byte boundaries, so a failed probe steps by 4.
                    s += 4;
                }
            }
        }
        pos += rec_len;
    }
}

// Returns true whenever there is nothing to check: no metadata_csum, or no tail record at the
// block's end.
bool ext_volume_c::folder_block_checksum_ok(const uint8_t *block, uint32_t dir_inode, uint32_t generation) const
{
    const uint32_t bs = sb_.block_size;
    if (!sb_.metadata_csum() || bs < ext_dirent_tail_bytes)
        return true;
    const uint8_t *tail = block + bs - ext_dirent_tail_bytes;
    if (ext_le32(tail) != 0 || ext_le16(tail + 4) != ext_dirent_tail_bytes || tail[7] != ext_ft_csum_tail)
        return true; // no tail: an index block, checked by its own rules
    return ext_crc32c(inode_seed(dir_inode, generation), block, bs - ext_dirent_tail_bytes) == ext_le32(tail + 8);
}

// Builds the bitmap that a group flagged block-uninit would have: its superblock copy, descriptor
// and reserved descriptor blocks, plus any group's bitmaps and inode table that flex_bg placed
// inside this group.
void ext_volume_c::mark_group_metadata(uint32_t g, std::vector<uint8_t> &bits)
{
    const uint64_t start = uint64_t(g) * sb_.blocks_per_group + sb_.first_data_block;
    const uint64_t end = std::min<uint64_t>(start + sb_.blocks_per_group, sb_.blocks_count);
    auto mark = [&](uint64_t b, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i)
            if (b + i >= start && b + i < end) {
                const uint64_t bit = (b + i - start) >> sb_.cluster_bits;
                bits[bit / 8] |= uint8_t(1u << (bit % 8));
            }
    };
    if (ext_group_has_super(sb_, g)) {
        const uint32_t per_block = sb_.block_size / sb_.desc_size;
        const uint64_t table_blocks = (uint64_t(sb_.group_count) + per_block - 1) / per_block;
        // Group 0's superblock is at byte 1024 whatever the first data block (0 with bigalloc).
        const uint64_t super_at = g == 0 ? ext_super_offset / sb_.block_size : start;
        mark(start, super_at - start + 1 + table_blocks + sb_.reserved_gdt_blocks);
    }
    // With flex_bg any group's tables may sit here: where each lies is sorted by group once.
    if (metadata_.empty()) {
        metadata_.resize(groups_.size());
        const uint64_t table_span = (uint64_t(sb_.inodes_per_group) * sb_.inode_size + sb_.block_size - 1) / sb_.block_size;
        auto place = [&](uint64_t b, uint64_t count) {
            for (uint64_t at = b; at < b + count;) {
                // An inode table crossing a group boundary is split so each piece is recorded
                // under the group holding it.
                const uint64_t group = (at - sb_.first_data_block) / sb_.blocks_per_group;
                if (group >= metadata_.size())
                    break;
                const uint64_t group_end = (group + 1) * sb_.blocks_per_group + sb_.first_data_block;
                const uint64_t n = std::min(b + count, group_end) - at;
                metadata_[group].emplace_back(at, n);
                at += n;
            }
        };
        for (const ext_group_s &other : groups_) {
            if (!other.usable)
                continue;
            place(other.block_bitmap, 1);
            place(other.inode_bitmap, 1);
            place(other.inode_table, table_span);
        }
    }
    for (const auto &[b, count] : metadata_[g])
        mark(b, count);
}

// The state byte caches each group's outcome: 0 not tried, 1 ready, 2 failed. A failed group is
// never re-read, and nullptr is returned for it or for an out-of-range group.
const std::vector<uint8_t> *ext_volume_c::block_bitmap(uint32_t g)
{
    if (block_bitmap_state_.empty()) {
        block_bitmap_state_.assign(groups_.size(), 0);
        block_bitmaps_.resize(groups_.size());
    }
    if (g >= groups_.size())
        return nullptr;
    if (block_bitmap_state_[g] == 0) {
        block_bitmap_state_[g] = 2;
        const ext_group_s &group = groups_[g];
        std::vector<uint8_t> bits(sb_.block_size);
        // A backup's descriptors are as old as mkfs: their "uninitialised" flags are not trusted.
        if ((group.flags & ext_bg_block_uninit) && !used_backup_) {
            std::fill(bits.begin(), bits.end(), 0);
            mark_group_metadata(g, bits);
            block_bitmap_state_[g] = 1;
        } else if (group.usable && read_block(group.block_bitmap, bits.data()) == ext_ok) {
            block_bitmap_state_[g] = 1;
        }
        if (block_bitmap_state_[g] == 1)
            block_bitmaps_[g] = std::move(bits);
    }
    return block_bitmap_state_[g] == 1 ? &block_bitmaps_[g] : nullptr;
}

// Anything unknown, such as a block outside the volume or a group without a bitmap, counts as in
// use, so no block is wrongly taken for free.
bool ext_volume_c::block_in_use(uint64_t b)
{
    if (!block_valid(b))
        return true;
    const uint64_t rel = b - sb_.first_data_block;
    const auto *bits = block_bitmap(uint32_t(rel / sb_.blocks_per_group));
    if (!bits)
        return true;
    // Under bigalloc one bit covers a whole cluster: with cluster_bits 4, blocks 0 to 15 of a
    // group share bit 0.
    const uint64_t bit = (rel % sb_.blocks_per_group) >> sb_.cluster_bits;
    return (*bits)[bit / 8] & (1u << (bit % 8));
}

// Only the last group's inode bitmap is kept. Numbers out of range and unreadable bitmaps count as
// in use.
bool ext_volume_c::inode_in_use(uint32_t ino)
{
    if (ino == 0 || ino > sb_.inodes_count)
        return true;
    // One group's bitmap at a time: the scan asks group by group.
    const uint32_t g = (ino - 1) / sb_.inodes_per_group;
    if (inode_bitmap_group_ != g) {
        inode_bitmap_group_ = g;
        inode_bitmap_.assign(sb_.block_size, 0);
        const ext_group_s &group = groups_[g];
        inode_bitmap_ok_ = ((group.flags & ext_bg_inode_uninit) && !used_backup_) ||
            (group.usable && read_block(group.inode_bitmap, inode_bitmap_.data()) == ext_ok);
    }
    if (!inode_bitmap_ok_)
        return true;
    const uint32_t bit = (ino - 1) % sb_.inodes_per_group;
    return inode_bitmap_[bit / 8] & (1u << (bit % 8));
}

// Counts free blocks group by group from the bitmaps, falling back to a descriptor's free count
// when its bitmap cannot be had. Returns -1 when no group's bitmap was available.
int64_t ext_volume_c::count_free_blocks()
{
    int64_t total = 0;
    bool any = false;
    std::vector<uint8_t> bits(sb_.block_size);
    for (uint32_t g = 0; g < groups_.size(); ++g) {
        const uint64_t start = uint64_t(g) * sb_.blocks_per_group + sb_.first_data_block;
        const uint64_t count = std::min<uint64_t>(sb_.blocks_per_group, sb_.blocks_count - start);
        // Read here without keeping them: a large volume's bitmaps would fill the memory.
        const ext_group_s &group = groups_[g];
        std::fill(bits.begin(), bits.end(), uint8_t(0));
        bool have = false;
        if ((group.flags & ext_bg_block_uninit) && !used_backup_) {
            mark_group_metadata(g, bits);
            have = true;
        } else {
            have = group.usable && read_block(group.block_bitmap, bits.data()) == ext_ok;
        }
        // Bits and the descriptors' free counts are clusters; the last one may be cut short.
        const uint64_t clusters = (count + (uint64_t(1) << sb_.cluster_bits) - 1) >> sb_.cluster_bits;
        if (!have) {
            total += int64_t(std::min<uint64_t>(uint64_t(group.free_blocks) << sb_.cluster_bits, count));
            continue;
        }
        any = true;
        uint64_t used = 0;
        for (uint64_t i = 0; i < clusters / 8; ++i)
            used += uint64_t(__builtin_popcount(bits[i]));
        for (uint64_t i = clusters / 8 * 8; i < clusters; ++i)
            used += (bits[i / 8] >> (i % 8)) & 1;
        // Free clusters are turned back into blocks and clamped to the group's length, since a
        // partial last cluster would otherwise count extra blocks.
        total += int64_t(std::min<uint64_t>((clusters - used) << sb_.cluster_bits, count));
    }
    return any ? total : -1;
}
