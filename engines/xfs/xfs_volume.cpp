/*
 * Reads an XFS volume's on-disk structures from a source without writing. open must succeed first,
 * because every other method uses the sb_ geometry and the source_ pointer it stores. From there,
 * AG-relative block and inode numbers become linear positions, and inodes, data forks, extent
 * records and block-map trees are parsed. Folder blocks are parsed into live entries and the names
 * left in their free regions. The per-AG inode and free-space trees are walked to hand each
 * inode's raw bytes to a callback and to list the free runs as sorted linear extents.
 */
#include "engines/xfs/xfs_volume.h"

#include "engines/ext/ext_layout.h"
#include "engines/xfs/xfs_layout.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

// CRC32C of the whole buffer as if the four bytes at crc_offset were zero: the bytes before the
// field and those after it are chained through four zero bytes, and the result is inverted. Needs
// crc_offset + 4 <= size, which xfs_checksum_ok checks before calling.
uint32_t xfs_checksum(const uint8_t *data, size_t size, size_t crc_offset)
{
    static const uint8_t zeros[4] = {};
    uint32_t crc = ext_crc32c(~0u, data, crc_offset);
    crc = ext_crc32c(crc, zeros, 4);
    crc = ext_crc32c(crc, data + crc_offset + 4, size - crc_offset - 4);
    return ~crc;
}

bool xfs_checksum_ok(const uint8_t *data, size_t size, size_t crc_offset)
{
    // A checksum field that would not fit in the buffer counts as a failed check rather than a
    // read past the end.
    if (crc_offset + 4 > size)
        return false;
    // The stored value is read with ext_le32, unlike the big-endian fields around it.
    return ext_le32(data + crc_offset) == xfs_checksum(data, size, crc_offset);
}

namespace {

// Zero is rejected explicitly, since 0 & (0 - 1) is also 0.
bool power_of_two(uint64_t v) { return v && !(v & (v - 1)); }

// log2 of a power of two
uint8_t log2_of(uint64_t v)
{
    // Counts right shifts until 1 is left: 4096 gives 12. For a value that is not a power of two
    // it gives the floor, so open checks power_of_two first in each condition.
    uint8_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Bits the block number inside an AG takes: the log of the AG size rounded up.
uint8_t log2_up(uint64_t v)
{
    // Smallest n with 2^n >= v: 1000 and 1024 both give 10. A v of 0 or 1 gives 0.
    uint8_t n = 0;
    while ((uint64_t(1) << n) < v)
        ++n;
    return n;
}

// With big set, the field is a 64-bit nanosecond count, turned into seconds and shifted by
// xfs_bigtime_epoch_offset. Otherwise only the first four bytes are read, as signed seconds, so
// times before the epoch stay negative.
int64_t timestamp_seconds(const uint8_t *p, bool big)
{
    if (big)
        return int64_t(xfs_be64(p) / 1000000000u) - xfs_bigtime_epoch_offset;
    return int32_t(xfs_be32(p));
}

// Rounds up to a multiple of 8, as folder entry lengths are: 17 gives 24, 24 stays 24.
uint64_t align8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

// Rejects empty names, names holding a NUL or a slash, and the . and .. entries, so no parser here
// returns them as names.
bool name_usable(const uint8_t *name, size_t n)
{
    if (n == 0)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] == 0 || name[i] == '/')
            return false;
    return !(n == 1 && name[0] == '.') && !(n == 2 && name[0] == '.' && name[1] == '.');
}

} // namespace

// Returns xfs_err_io when a read fails, xfs_err_format when any geometry field disagrees with the
// others, and xfs_ok otherwise. Callers use the object only after xfs_ok, since sb_ may hold a
// partial superblock after a failure.
int xfs_volume_c::open(const source_c &source)
{
    source_ = &source;
    sb_ = {};
    uint8_t s[512];
    if (!source.read_exact(0, s, sizeof s))
        return xfs_err_io;
    if (xfs_be32(s) != xfs_sb_magic)
        return xfs_err_format;
    const uint16_t version = xfs_be16(s + xfs_sb_versionnum);
    const unsigned number = version & xfs_version_mask;
    // Only version numbers 4 and 5 are accepted; sb.v5 then selects checksums, owner checks and v3
    // inodes in every parser below.
    if (number != 4 && number != 5)
        return xfs_err_format;
    xfs_super_s sb;
    sb.v5 = number == 5;
    sb.block_size = xfs_be32(s + xfs_sb_blocksize);
    sb.sector_size = xfs_be16(s + xfs_sb_sectsize);
    sb.inode_size = xfs_be16(s + xfs_sb_inodesize);
    sb.ag_blocks = xfs_be32(s + xfs_sb_agblocks);
    sb.ag_count = xfs_be32(s + xfs_sb_agcount);
    sb.data_blocks = xfs_be64(s + xfs_sb_dblocks);
    sb.root_inode = xfs_be64(s + xfs_sb_rootino);
    sb.log_start = xfs_be64(s + xfs_sb_logstart);
    sb.log_blocks = xfs_be32(s + xfs_sb_logblocks);
    sb.block_log = s[xfs_sb_blocklog];
    sb.inopb_log = s[xfs_sb_inopblog];
    sb.agblk_log = s[xfs_sb_agblklog];
    const uint8_t dirblklog = s[xfs_sb_dirblklog];
    const uint16_t inopblock = xfs_be16(s + xfs_sb_inopblock);
    // Each size must be a power of two within its range and agree with its stored log, so the
    // shifts and divisions by these sizes elsewhere are exact.
    if (!power_of_two(sb.block_size) || sb.block_size < 512 || sb.block_size > 65536 ||
        log2_of(sb.block_size) != sb.block_log)
        return xfs_err_format;
    if (!power_of_two(sb.sector_size) || sb.sector_size < 512 || sb.sector_size > 32768 ||
        sb.sector_size > sb.block_size || log2_of(sb.sector_size) != s[xfs_sb_sectlog])
        return xfs_err_format;
    // Inodes per block must equal block_size / inode_size, e.g. 4096 / 512 = 8 with inopb_log 3,
    // because inode_position splits inode numbers with inopb_log.
    if (!power_of_two(sb.inode_size) || sb.inode_size < 256 || sb.inode_size > 2048 ||
        sb.inode_size > sb.block_size || log2_of(sb.inode_size) != s[xfs_sb_inodelog] ||
        inopblock != sb.block_size / sb.inode_size || log2_of(inopblock) != sb.inopb_log)
        return xfs_err_format;
    if (sb.v5 && sb.inode_size < 512)
        return xfs_err_format;
    // agblk_log must be the rounded-up log of ag_blocks: 1000 blocks per AG need 10 bits, so AG
    // block numbers 1000 to 1023 exist as numbers but linear_block rejects them.
    if (sb.ag_blocks < 16 || sb.ag_blocks > (uint32_t(1) << 31) || sb.ag_count == 0 ||
        log2_up(sb.ag_blocks) != sb.agblk_log)
        return xfs_err_format;
    // Inode numbers and block numbers are 64 bits: AG number, block in the AG, inode in the block.
    if (unsigned(sb.agblk_log) + sb.inopb_log + log2_up(sb.ag_count) > xfs_max_inode_bits)
        return xfs_err_format;
    // data_blocks must end in the last AG: with 4 AGs of 1000 blocks the span is 4000, so
    // data_blocks must lie in 3001 to 4000. The last AG may be short but never empty.
    const uint64_t ag_span = uint64_t(sb.ag_count) * sb.ag_blocks;
    if (sb.data_blocks == 0 || sb.data_blocks > ag_span || sb.data_blocks <= ag_span - sb.ag_blocks)
        return xfs_err_format;
    // The folder block size is block_size << dirblklog and may not pass 64 KiB, e.g. 4096 << 2 =
    // 16384. The first test keeps the shift itself in range.
    if (dirblklog > 16 || uint64_t(sb.block_size) << dirblklog > 65536)
        return xfs_err_format;
    sb.dir_block_size = sb.block_size << dirblklog;
    // linear_block reads sb_ and source_, so both are set to the candidate superblock before the
    // log's start is checked against the data blocks.
    if (sb.log_start) {
        uint64_t linear = 0;
        source_ = &source;
        sb_ = sb;
        if (!linear_block(sb.log_start, linear) || sb.log_blocks == 0 || linear + sb.log_blocks > sb.data_blocks)
            return xfs_err_format;
    }
    const uint32_t incompat = sb.v5 ? xfs_be32(s + xfs_sb_features_incompat) : 0;
    // v5 volumes always record a file type in folder entries; older ones only with the features2
    // bit. This decides the extra type byte the folder parsers expect after each name.
    sb.ftype = sb.v5 ? true : (xfs_be32(s + xfs_sb_features2) & xfs_features2_ftype) != 0;
    sb.sparse_inodes = incompat & xfs_incompat_spinodes;
    std::memcpy(sb.uuid, s + ((incompat & xfs_incompat_meta_uuid) ? xfs_sb_meta_uuid : xfs_sb_uuid), 16);
    // The superblock checksum covers a whole sector, so the full sector is read again. A bad
    // checksum is only recorded, not fatal.
    if (sb.v5) {
        std::vector<uint8_t> sector(sb.sector_size);
        if (!source.read_exact(0, sector.data(), sector.size()))
            return xfs_err_io;
        sb.checksum_ok = xfs_checksum_ok(sector.data(), sector.size(), xfs_sb_crc);
    }
    source_ = &source;
    sb_ = sb;
    uint64_t root_pos = 0;
    // The volume is refused unless the root inode number maps to a position on it.
    if (!inode_position(sb.root_inode, root_pos))
        return xfs_err_format;
    return xfs_ok;
}

// An fsblock holds the AG number above agblk_log bits and the block within the AG below. On disk
// each AG is ag_blocks long, so with agblk_log 10 and 1000-block AGs, fsblock 2053 (AG 2, block 5)
// is linear 2005. Numbers in the gap up to the next power of two, and blocks past data_blocks, are
// rejected.
bool xfs_volume_c::linear_block(uint64_t fsblock, uint64_t &linear) const
{
    const uint64_t agno = fsblock >> sb_.agblk_log;
    const uint64_t agbno = fsblock & ((uint64_t(1) << sb_.agblk_log) - 1);
    if (agno >= sb_.ag_count || agbno >= sb_.ag_blocks)
        return false;
    linear = agno * sb_.ag_blocks + agbno;
    return linear < sb_.data_blocks;
}

// Byte offset of an fsblock: its linear number times block_size.
bool xfs_volume_c::block_position(uint64_t fsblock, uint64_t &pos) const
{
    uint64_t linear = 0;
    if (!linear_block(fsblock, linear))
        return false;
    pos = linear * sb_.block_size;
    return true;
}

// Fails for a zero count and for a run past the data blocks. The count is compared with
// data_blocks - linear so that linear + count cannot overflow.
bool xfs_volume_c::read_blocks(uint64_t fsblock, uint64_t count, uint8_t *buffer) const
{
    uint64_t linear = 0;
    if (!linear_block(fsblock, linear) || count == 0 || count > sb_.data_blocks - linear)
        return false;
    // A run never crosses into the next AG's blocks.
    if ((fsblock & ((uint64_t(1) << sb_.agblk_log) - 1)) + count > sb_.ag_blocks)
        return false;
    return source_->read_exact(linear * sb_.block_size, buffer, size_t(count * sb_.block_size));
}

// An inode number holds the AG number, the block within the AG and the slot within the block, from
// the high bits down. With agblk_log 10, inopb_log 3 and 1000-block AGs, inode 8203 is AG 1, block
// 1, slot 3, so it sits at (1001 * block_size) + 3 * inode_size. AG block 0, where read_ag_header
// finds the AG headers, is refused.
bool xfs_volume_c::inode_position(uint64_t ino, uint64_t &pos) const
{
    const unsigned agino_bits = unsigned(sb_.agblk_log) + sb_.inopb_log;
    const uint64_t agno = ino >> agino_bits;
    const uint64_t agino = ino & ((uint64_t(1) << agino_bits) - 1);
    const uint64_t agbno = agino >> sb_.inopb_log;
    if (agno >= sb_.ag_count || agbno >= sb_.ag_blocks || agbno == 0)
        return false;
    const uint64_t linear = agno * sb_.ag_blocks + agbno;
    if (linear >= sb_.data_blocks)
        return false;
    pos = linear * sb_.block_size + (agino & ((uint64_t(1) << sb_.inopb_log) - 1)) * sb_.inode_size;
    return true;
}

// Fills inode from inode_size raw bytes already read, and returns false only when the magic or the
// version does not fit the volume (v3 exactly on v5). A bad checksum or a stored number other than
// ino only clears checksum_ok, so damaged inodes still reach the tree. keep_raw keeps the copy
// that data_fork needs.
bool xfs_volume_c::parse_inode(const uint8_t *raw, uint64_t ino, xfs_inode_s &inode, bool keep_raw) const
{
    inode = {};
    inode.number = ino;
    if (xfs_be16(raw) != xfs_inode_magic)
        return false;
    inode.version = raw[xfs_di_version];
    if (inode.version < 1 || inode.version > 3 || (inode.version == 3) != sb_.v5)
        return false;
    if (keep_raw)
        inode.raw = QByteArray(reinterpret_cast<const char *>(raw), qsizetype(sb_.inode_size));
    inode.mode = xfs_be16(raw + xfs_di_mode);
    inode.format = raw[xfs_di_format];
    // Version 1 inodes keep a 16-bit link count at offset 6; later versions keep a 32-bit one.
    inode.nlink = inode.version == 1 ? xfs_be16(raw + 6) : xfs_be32(raw + xfs_di_nlink);
    inode.generation = xfs_be32(raw + xfs_di_gen);
    inode.size = xfs_be64(raw + xfs_di_size);
    inode.nblocks = xfs_be64(raw + xfs_di_nblocks);
    if (inode.version == 3) {
        inode.flags2 = xfs_be64(raw + xfs_di_flags2);
        inode.checksum_ok = xfs_checksum_ok(raw, sb_.inode_size, xfs_di_crc) && xfs_be64(raw + xfs_di_ino) == ino;
    }
    // flags2 is read only from v3 inodes, so older inodes always take the 32-bit seconds form.
    const bool big = inode.flags2 & xfs_diflag2_bigtime;
    inode.atime = timestamp_seconds(raw + xfs_di_atime, big);
    inode.mtime = timestamp_seconds(raw + xfs_di_mtime, big);
    inode.ctime = timestamp_seconds(raw + xfs_di_ctime, big);
    if (inode.version == 3)
        inode.crtime = timestamp_seconds(raw + xfs_di_crtime, big);
    // With the large-extent-count flag the count comes from the 64-bit field, otherwise from the
    // 32-bit one.
    inode.nextents = (inode.flags2 & xfs_diflag2_nrext64) ? xfs_be64(raw + xfs_di_big_nextents)
                                                          : xfs_be32(raw + xfs_di_nextents);
    return true;
}

// Gives xfs_err_format when the number maps nowhere or the bytes are not an inode, and xfs_err_io
// when the read fails.
int xfs_volume_c::read_inode(uint64_t ino, xfs_inode_s &inode) const
{
    uint64_t pos = 0;
    if (!inode_position(ino, pos))
        return xfs_err_format;
    std::vector<uint8_t> raw(sb_.inode_size);
    if (!source_->read_exact(pos, raw.data(), raw.size()))
        return xfs_err_io;
    return parse_inode(raw.data(), ino, inode) ? xfs_ok : xfs_err_format;
}

// The data fork starts after the inode core, which is larger in v3. It runs to the inode's end, or
// to forkoff * 8 bytes when an attribute fork follows: forkoff 15 gives 120 bytes. It is empty
// unless inode.raw holds exactly inode_size bytes.
QByteArray xfs_volume_c::data_fork(const xfs_inode_s &inode) const
{
    const size_t literal = inode.version == 3 ? xfs_di_core_v3 : xfs_di_core_v2;
    if (size_t(inode.raw.size()) != sb_.inode_size || literal >= sb_.inode_size)
        return {};
    const uint8_t forkoff = uint8_t(inode.raw[xfs_di_forkoff]);
    size_t size = sb_.inode_size - literal;
    if (forkoff) {
        if (size_t(forkoff) * 8 > size)
            return {};
        size = size_t(forkoff) * 8;
    }
    return inode.raw.mid(qsizetype(literal), qsizetype(size));
}

// Each record is 16 big-endian bytes. The top bit marks an unwritten extent, the next 54 bits give
// the offset in the file, 52 bits split across both halves give the start fsblock, and the low 21
// bits give the block count. p must hold n * 16 bytes.
void xfs_unpack_extents(const uint8_t *p, uint64_t n, std::vector<xfs_extent_s> &out)
{
    for (uint64_t i = 0; i < n; ++i, p += 16) {
        const uint64_t l0 = xfs_be64(p), l1 = xfs_be64(p + 8);
        xfs_extent_s e;
        e.unwritten = l0 >> 63;
        e.logical = (l0 & ((uint64_t(1) << 63) - 1)) >> 9;
        e.physical = ((l0 & 0x1ff) << 43) | (l1 >> 21);
        e.count = l1 & ((uint64_t(1) << 21) - 1);
        out.push_back(e);
    }
}

// Builds the file's extent list sorted by file offset, from the records inside the inode or from
// its block-map tree. Any other format gives an empty list with xfs_ok. Extents that overlap an
// earlier one or fall off the volume are dropped and set damaged, so the result is ordered and
// never overlaps.
int xfs_volume_c::map_extents(const xfs_inode_s &inode, std::vector<xfs_extent_s> &extents, bool &damaged) const
{
    extents.clear();
    const QByteArray fork = data_fork(inode);
    const auto *f = reinterpret_cast<const uint8_t *>(fork.constData());
    const uint64_t fork_size = uint64_t(fork.size());
    std::vector<xfs_extent_s> found;
    if (inode.format == xfs_fmt_extents) {
        uint64_t n = inode.nextents;
        // A count too large for the fork is cut to what fits, and damaged is set: a 120-byte fork
        // holds at most 7 records.
        if (n > fork_size / 16) {
            damaged = true;
            n = fork_size / 16;
        }
        xfs_unpack_extents(f, n, found);
    } else if (inode.format == xfs_fmt_btree) {
        // The root in the fork has a 4-byte header (level, record count), then maxrecs keys of 8
        // bytes, then maxrecs child pointers of 8 bytes, with maxrecs = (fork_size - 4) / 16.
        // Child i therefore lies at 4 + maxrecs * 8 + i * 8.
        if (fork_size < 4 + 16)
            return xfs_err_format;
        const uint16_t level = xfs_be16(f), numrecs = xfs_be16(f + 2);
        const uint64_t maxrecs = (fork_size - 4) / 16;
        if (level == 0 || level > xfs_max_btree_levels || numrecs == 0 || numrecs > maxrecs)
            return xfs_err_format;
        std::vector<uint64_t> children;
        for (uint16_t i = 0; i < numrecs; ++i)
            children.push_back(xfs_be64(f + 4 + maxrecs * 8 + uint64_t(i) * 8));
        // The root's children are one level below it.
        read_bmbt(inode.number, uint16_t(level - 1), children, inode.nblocks, found, damaged);
    } else {
        return xfs_ok;
    }
    std::sort(found.begin(), found.end(), [](const xfs_extent_s &a, const xfs_extent_s &b) { return a.logical < b.logical; });
    uint64_t next = 0;
    for (const xfs_extent_s &e : found) {
        // Each extent must lie on the volume inside one AG and not overlap the one before it.
        if (e.logical < next || !extent_on_volume(e)) {
            damaged = true;
            continue;
        }
        extents.push_back(e);
        next = e.logical + e.count;
    }
    return xfs_ok;
}

// Walks tree blocks depth-first from the given children, pushed in reverse so leaves come left to
// right, and appends leaf records to found unsorted. A block read from the volume must fit: right
// magic, level and record count, and on v5 a good checksum and the right owner. Failing that,
// logged (when given) may supply a copy, which must fit everything but the checksum. Blocks that
// fail both, repeated blocks, and any block beyond nblocks + 1 distinct ones set damaged and are
// skipped.
void xfs_volume_c::read_bmbt(uint64_t owner, uint16_t level, const std::vector<uint64_t> &children, uint64_t nblocks,
                             std::vector<xfs_extent_s> &found, bool &damaged,
                             const std::function<bool(uint64_t, uint8_t *)> &logged) const
{
    struct node_s {
        uint64_t block;
        uint16_t level;
    };
    std::vector<node_s> stack;
    for (size_t i = children.size(); i-- > 0;)
        stack.push_back({children[i], level});
    const size_t hdr = sb_.v5 ? xfs_lbtree_header_v5 : xfs_lbtree_header;
    const uint32_t magic = sb_.v5 ? xfs_bmbt_magic_v5 : xfs_bmbt_magic;
    // Leaf records and key-plus-pointer pairs both take 16 bytes, so one count bounds both; in a
    // node the pointers start after block_maxrecs keys of 8 bytes.
    const uint64_t block_maxrecs = (sb_.block_size - hdr) / 16;
    std::vector<uint8_t> block(sb_.block_size);
    std::unordered_set<uint64_t> visited;
    // A file's map takes at most the blocks it owns; a map that claims more has a loop or lies.
    const uint64_t most_blocks = std::min<uint64_t>(nblocks + 1, sb_.data_blocks);
    while (!stack.empty()) {
        const node_s node = stack.back();
        stack.pop_back();
        if (!visited.insert(node.block).second || visited.size() > most_blocks) {
            damaged = true;
            continue;
        }
        const uint8_t *b = block.data();
        auto fits = [&](bool checksum) {
            return xfs_be32(b) == magic && xfs_be16(b + 4) == node.level && xfs_be16(b + 6) <= block_maxrecs &&
                (!sb_.v5 || ((!checksum || xfs_checksum_ok(b, sb_.block_size, xfs_lbtree_crc)) &&
                             xfs_be64(b + xfs_lbtree_owner) == owner));
        };
        if (!(read_blocks(node.block, 1, block.data()) && fits(true)) &&
            !(logged && logged(node.block, block.data()) && fits(false))) {
            damaged = true;
            continue;
        }
        const uint16_t n = xfs_be16(b + 6);
        if (node.level == 0) {
            xfs_unpack_extents(b + hdr, n, found);
            continue;
        }
        for (uint16_t i = n; i-- > 0;)
            stack.push_back({xfs_be64(b + hdr + block_maxrecs * 8 + uint64_t(i) * 8), uint16_t(node.level - 1)});
    }
}

// An extent is usable when it is non-empty, its start maps to a linear block, it ends within its
// AG and within the data blocks, and logical + count does not wrap.
bool xfs_volume_c::extent_on_volume(const xfs_extent_s &e) const
{
    uint64_t linear = 0;
    return e.count != 0 && linear_block(e.physical, linear) &&
        (e.physical & ((uint64_t(1) << sb_.agblk_log) - 1)) + e.count <= sb_.ag_blocks &&
        linear + e.count <= sb_.data_blocks && e.logical + e.count > e.logical;
}

// Appends to out and never clears it: entries in use go to live, names found in free regions go to
// removed. On v5 the checksum result is ANDed into out.checksum_ok, so one bad block marks the
// whole folder, and owner is taken from the header. It returns false only for a magic not of this
// volume's version; damage further in ends the walk but still returns true.
bool xfs_volume_c::parse_dir_block(const uint8_t *block, size_t size, xfs_dir_block_s &out) const
{
    const uint32_t magic = xfs_be32(block);
    const bool single = magic == (sb_.v5 ? xfs_dir_block_magic_v5 : xfs_dir_block_magic);
    if (!single && magic != (sb_.v5 ? xfs_dir_data_magic_v5 : xfs_dir_data_magic))
        return false;
    const size_t hdr = sb_.v5 ? xfs_dir_header_v5 : xfs_dir_header;
    if (sb_.v5) {
        out.checksum_ok = xfs_checksum_ok(block, size, xfs_dir_crc) && out.checksum_ok;
        out.owner = xfs_be64(block + xfs_dir_owner);
    }
    size_t end = size;
    // With a block size of 4096 and a hash count of 10, the entries end at 4096 - 8 - 80 = 4008.
    if (single) {
        // The hash index and its tail close a single-block folder.
        const uint64_t count = xfs_be32(block + size - 8);
        if (count * 8 + 8 > size - hdr)
            return false;
        end = size_t(size - 8 - count * 8);
    }
    // With file types on, each entry carries one type byte after its name.
    const size_t extra = sb_.ftype ? 1 : 0;
    // An entry at pos: inode number, name length, name, [type], tag. whole: its inode number's
    // first four bytes are intact (they are not where a free region starts).
    auto entry_at = [&](size_t pos, size_t limit, bool whole, size_t region_start, xfs_dirent_s &d, size_t &length) {
        if (pos + 16 > limit)
            return false;
        const uint8_t namelen = block[pos + 8];
        length = size_t(align8(8 + 1 + namelen + extra + 2));
        if (namelen == 0 || pos + length > limit || !name_usable(block + pos + 9, namelen))
            return false;
        const uint16_t tag = xfs_be16(block + pos + length - 2);
        if (tag != pos && !(region_start != pos && pos + length == limit && tag == region_start))
            return false;
        d.inode = whole ? xfs_be64(block + pos) : xfs_be32(block + pos + 4);
        d.name = QByteArray(reinterpret_cast<const char *>(block + pos + 9), namelen);
        d.ftype = extra ? block[pos + 9 + namelen] : 0;
        uint64_t ipos = 0;
        // A recovered number is kept only when it is nonzero, has a type of 0 to 7 and maps to an
        // inode position.
        return d.inode != 0 && (!extra || d.ftype <= 7) && inode_position(d.inode, ipos);
    };
    size_t pos = hdr;
    // Walks entries and free regions in order. A free region starts with the free tag and its
    // length, which must be a positive multiple of 8 ending within end.
    while (pos + 8 <= end) {
        if (xfs_be16(block + pos) == xfs_dir_freetag) {
            const uint16_t length = xfs_be16(block + pos + 2);
            if (length < 8 || length % 8 || pos + length > end)
                return true; // what came before stands
            // What was here before: entries removed in turn leave their names, merged into one
            // region; the region's start lost the high half of its first entry's inode number.
            for (size_t q = pos; q + 16 <= pos + length;) {
                xfs_dirent_s d;
                size_t n = 0;
                // Where no entry fits at q, the next 8-byte step is tried, since entries start on
                // multiples of 8.
                if (entry_at(q, pos + length, q != pos, pos, d, n)) {
                    out.removed.push_back(std::move(d));
                    q += n;
                } else {
                    q += 8;
                }
            }
            pos += length;
            continue;
        }
        if (pos + 16 > end)
            return true;
        const uint8_t namelen = block[pos + 8];
        const size_t length = size_t(align8(8 + 1 + namelen + extra + 2));
        // An entry in use whose tag does not equal its offset ends the walk, keeping the entries
        // before it.
        if (namelen == 0 || pos + length > end || xfs_be16(block + pos + length - 2) != pos)
            return true;
        const uint8_t *name = block + pos + 9;
        // Names that fail name_usable, such as . and .., are stepped over but not listed.
        if (name_usable(name, namelen)) {
            xfs_dirent_s d;
            d.inode = xfs_be64(block + pos);
            d.name = QByteArray(reinterpret_cast<const char *>(name), namelen);
            d.ftype = extra ? name[namelen] : 0;
            out.live.push_back(std::move(d));
        }
        pos += length;
    }
    return true;
}

// A folder stored inside the inode: an entry count, a nonzero count when inode numbers take 8
// bytes, the parent's inode number (4 or 8 bytes), then per entry a name length, two offset bytes,
// the name, an optional type byte and the inode number. Returns false when fewer than count
// entries fit in size, keeping those that did.
bool xfs_volume_c::parse_short_form(const uint8_t *f, size_t size, xfs_dir_block_s &out) const
{
    // Six bytes hold the two counts and the shortest parent number.
    if (size < 6)
        return false;
    const uint8_t count = f[0], i8count = f[1];
    const size_t ino_size = i8count ? 8 : 4;
    const size_t extra = sb_.ftype ? 1 : 0;
    size_t pos = 2 + ino_size;
    unsigned parsed = 0;
    for (; parsed < count; ++parsed) {
        if (pos + 3 > size)
            break;
        const uint8_t namelen = f[pos];
        if (namelen == 0 || pos + 3 + namelen + extra + ino_size > size)
            break;
        xfs_dirent_s d;
        d.name = QByteArray(reinterpret_cast<const char *>(f + pos + 3), namelen);
        d.ftype = extra ? f[pos + 3 + namelen] : 0;
        const uint8_t *ip = f + pos + 3 + namelen + extra;
        d.inode = ino_size == 8 ? xfs_be64(ip) : xfs_be32(ip);
        if (name_usable(f + pos + 3, namelen))
            out.live.push_back(std::move(d));
        pos += 3 + namelen + extra + ino_size;
    }
    return parsed == count;
}

// Looks for entry-shaped records anywhere after the header, stepping 8 bytes where nothing fits,
// without needing a valid chain of free regions as parse_dir_block does. A record that starts with
// the free tag has lost the high half of its inode number, so only the low four bytes are taken.
void xfs_volume_c::scan_dir_entries(const uint8_t *block, size_t size, std::vector<xfs_dirent_s> &found) const
{
    const size_t hdr = sb_.v5 ? xfs_dir_header_v5 : xfs_dir_header;
    const size_t extra = sb_.ftype ? 1 : 0;
    for (size_t pos = hdr; pos + 16 <= size;) {
        const uint8_t namelen = block[pos + 8];
        const size_t length = size_t(align8(8 + 1 + namelen + extra + 2));
        const bool freed = xfs_be16(block + pos) == xfs_dir_freetag;
        if (namelen == 0 || pos + length > size || xfs_be16(block + pos + length - 2) != pos ||
            !name_usable(block + pos + 9, namelen)) {
            pos += 8;
            continue;
        }
        xfs_dirent_s d;
        d.inode = freed ? xfs_be32(block + pos + 4) : xfs_be64(block + pos);
        d.name = QByteArray(reinterpret_cast<const char *>(block + pos + 9), namelen);
        d.ftype = extra ? block[pos + 9 + namelen] : 0;
        uint64_t ipos = 0;
        if (d.inode == 0 || (extra && d.ftype > 7) || !inode_position(d.inode, ipos)) {
            pos += 8;
            continue;
        }
        found.push_back(std::move(d));
        pos += length;
    }
}

// Inline folders are parsed from the data fork up to the inode's size. Others are read one folder
// block at a time through the extent map, stopping at xfs_dir_leaf_offset, where data blocks end.
// Read and parse failures set damaged and move on, so the result is xfs_ok unless the extent map
// cannot be built.
int xfs_volume_c::read_directory(const xfs_inode_s &inode, xfs_dir_block_s &out, bool &damaged) const
{
    if (inode.format == xfs_fmt_local) {
        const QByteArray fork = data_fork(inode);
        const uint64_t size = std::min<uint64_t>(inode.size, uint64_t(fork.size()));
        if (!parse_short_form(reinterpret_cast<const uint8_t *>(fork.constData()), size_t(size), out))
            damaged = true;
        return xfs_ok;
    }
    std::vector<xfs_extent_s> extents;
    if (const int r = map_extents(inode, extents, damaged); r != xfs_ok)
        return r;
    // per is blocks per folder block: a 16 KiB folder block on 4 KiB blocks gives 4.
    const uint32_t per = sb_.dir_block_size / sb_.block_size;
    const uint64_t data_end = xfs_dir_leaf_offset >> sb_.block_log;
    std::vector<uint8_t> block(sb_.dir_block_size);
    for (const xfs_extent_s &e : extents) {
        if (e.logical >= data_end)
            break;
        // Folder blocks start on a multiple of the folder block size in the file.
        uint64_t first = (e.logical + per - 1) / per * per;
        // With per 4, an extent starting at file block 5 has its first whole folder block at 8;
        // blocks 5 to 7 are skipped.
        for (uint64_t b = first; b + per <= e.logical + e.count && b < data_end; b += per) {
            if (!read_blocks(e.physical + (b - e.logical), per, block.data())) {
                damaged = true;
                continue;
            }
            if (!parse_dir_block(block.data(), block.size(), out))
                damaged = true;
        }
    }
    return xfs_ok;
}

// Reads the sector at the given index within the AG's first block, whose byte start is agno *
// ag_blocks * block_size. The sector is accepted only with the right magic, its own AG number at
// byte 8, and on v5 a good checksum.
bool xfs_volume_c::read_ag_header(uint32_t agno, int sector, uint32_t magic, int crc_offset, std::vector<uint8_t> &out) const
{
    out.assign(sb_.sector_size, 0);
    const uint64_t pos = uint64_t(agno) * sb_.ag_blocks * sb_.block_size + uint64_t(sector) * sb_.sector_size;
    if (!source_->read_exact(pos, out.data(), out.size()))
        return false;
    if (xfs_be32(out.data()) != magic || xfs_be32(out.data() + 8) != agno)
        return false;
    return !sb_.v5 || xfs_checksum_ok(out.data(), out.size(), size_t(crc_offset));
}

// Walks a per-AG btree depth-first; levels gives the root's level as levels - 1. Leaf records go
// to leaf in key order, and a false from leaf ends the walk at once. A bad root or level count,
// out-of-range or repeated pointers, and unreadable or ill-formed blocks set damaged and are
// skipped. The result is false only when leaf asked to stop.
bool xfs_volume_c::walk_ag_tree(uint32_t agno, uint32_t root, uint32_t levels, uint32_t magic_v4, uint32_t magic_v5,
                                size_t record_size, size_t key_size, const std::function<bool(const uint8_t *)> &leaf,
                                bool &damaged) const
{
    if (levels == 0 || levels > xfs_max_btree_levels || root == 0 || root >= sb_.ag_blocks) {
        damaged = true;
        return true;
    }
    const size_t hdr = sb_.v5 ? xfs_sbtree_header_v5 : xfs_sbtree_header;
    const uint32_t magic = sb_.v5 ? magic_v5 : magic_v4;
    // A node holds node_max keys, then node_max 4-byte pointers, so pointer i lies at hdr +
    // node_max * key_size + i * 4.
    const uint64_t leaf_max = (sb_.block_size - hdr) / record_size;
    const uint64_t node_max = (sb_.block_size - hdr) / (key_size + 4);
    // ag_first | block forms the fsblock, because the AG number sits above agblk_log bits and
    // block < ag_blocks <= 2^agblk_log.
    const uint64_t ag_first = uint64_t(agno) << sb_.agblk_log;
    struct node_s {
        uint32_t block;
        uint32_t level;
    };
    std::vector<node_s> stack{{root, levels - 1}};
    std::unordered_set<uint32_t> visited;
    std::vector<uint8_t> block(sb_.block_size);
    while (!stack.empty()) {
        const node_s node = stack.back();
        stack.pop_back();
        if (node.block == 0 || node.block >= sb_.ag_blocks || !visited.insert(node.block).second ||
            !read_blocks(ag_first | node.block, 1, block.data())) {
            damaged = true;
            continue;
        }
        const uint8_t *b = block.data();
        const uint16_t n = xfs_be16(b + 6);
        if (xfs_be32(b) != magic || xfs_be16(b + 4) != node.level || n > (node.level ? node_max : leaf_max) ||
            (sb_.v5 && !xfs_checksum_ok(b, sb_.block_size, xfs_sbtree_crc))) {
            damaged = true;
            continue;
        }
        if (node.level == 0) {
            for (uint16_t i = 0; i < n; ++i)
                if (!leaf(b + hdr + size_t(i) * record_size))
                    return false;
            continue;
        }
        for (uint16_t i = n; i-- > 0;)
            stack.push_back({xfs_be32(b + hdr + node_max * key_size + size_t(i) * 4), node.level - 1});
    }
    return true;
}

// For each AG whose inode header reads, walks its inode tree and calls visit for every inode of
// every chunk with its number, its raw bytes and whether the chunk's free mask marks it in use.
// raw points into a reused buffer, so it is valid only during the call. A false from visit ends
// the whole walk, yet the result is still xfs_ok.
int xfs_volume_c::walk_inodes(const std::function<bool(uint64_t, const uint8_t *, bool)> &visit, bool &damaged) const
{
    std::vector<uint8_t> agi, chunk(size_t(xfs_inodes_per_chunk) * sb_.inode_size);
    // Inode slots an AG's blocks hold: 1000 blocks at 8 per block give 8000.
    const uint64_t ag_inodes = uint64_t(sb_.ag_blocks) << sb_.inopb_log;
    for (uint32_t agno = 0; agno < sb_.ag_count; ++agno) {
        if (!read_ag_header(agno, 2, xfs_agi_magic, xfs_agi_crc, agi)) {
            damaged = true;
            continue;
        }
        const uint64_t ag_byte = uint64_t(agno) * sb_.ag_blocks * sb_.block_size;
        const uint64_t ino_base = uint64_t(agno) << (sb_.agblk_log + sb_.inopb_log);
        bool going = true;
        const bool walked = walk_ag_tree(agno, xfs_be32(agi.data() + xfs_agi_root), xfs_be32(agi.data() + xfs_agi_level),
                                         xfs_inobt_magic, xfs_inobt_magic_v5, 16, 4, [&](const uint8_t *r) {
            // A record holds the chunk's first AG-relative inode, a hole mask (read only with
            // sparse inodes) and a free mask in which bit i set means slot i is free.
            const uint32_t start = xfs_be32(r);
            const uint16_t holes = sb_.sparse_inodes ? xfs_be16(r + 4) : 0;
            const uint64_t free = xfs_be64(r + 8);
            // A chunk starts on a block (chunks of large inodes are aligned to blocks, not to 64).
            if (start % std::min<uint32_t>(xfs_inodes_per_chunk, uint32_t(1) << sb_.inopb_log) != 0) {
                damaged = true;
                return true;
            }
            // The chunk must fit among the AG's inode slots and end within the data blocks.
            if (uint64_t(start) + xfs_inodes_per_chunk > ag_inodes ||
                ag_byte / sb_.block_size + ((uint64_t(start) + xfs_inodes_per_chunk) >> sb_.inopb_log) > sb_.data_blocks) {
                damaged = true;
                return true;
            }
            // A sparse chunk reads only the parts it has (each hole bit covers 4 inodes).
            bool read_ok = false;
            // A full chunk is read in one request. A sparse one is read inode by inode, skipping
            // each group of 4 whose hole bit is set: mask 0x0003 skips inodes 0 to 7.
            if (!holes)
                read_ok = source_->read_exact(ag_byte + uint64_t(start) * sb_.inode_size, chunk.data(), chunk.size());
            for (unsigned i = 0; i < xfs_inodes_per_chunk; ++i) {
                if (holes & (1u << (i / 4)))
                    continue;
                uint8_t *raw = chunk.data() + size_t(i) * sb_.inode_size;
                if (holes && !source_->read_exact(ag_byte + (uint64_t(start) + i) * sb_.inode_size, raw, sb_.inode_size)) {
                    damaged = true;
                    continue;
                }
                // When the one read of a full chunk fails, none of its inodes are visited.
                if (!holes && !read_ok) {
                    damaged = true;
                    break;
                }
                // start is AG-relative, so ORing in ino_base's AG bits gives the full inode
                // number.
                if (!visit(ino_base | (start + i), raw, !((free >> i) & 1))) {
                    going = false;
                    return false;
                }
            }
            return true;
        }, damaged);
        if (!walked || !going)
            return xfs_ok;
    }
    return xfs_ok;
}

// Collects every AG's free-space-by-block tree records as (linear start, count) pairs. AGs whose
// header fails are skipped and set damaged.
int xfs_volume_c::free_extents(std::vector<std::pair<uint64_t, uint64_t>> &free, bool &damaged) const
{
    free.clear();
    std::vector<uint8_t> agf;
    for (uint32_t agno = 0; agno < sb_.ag_count; ++agno) {
        if (!read_ag_header(agno, 1, xfs_agf_magic, xfs_agf_crc, agf)) {
            damaged = true;
            continue;
        }
        const uint64_t base = uint64_t(agno) * sb_.ag_blocks;
        walk_ag_tree(agno, xfs_be32(agf.data() + xfs_agf_bno_root), xfs_be32(agf.data() + xfs_agf_bno_level),
                     xfs_bnobt_magic, xfs_bnobt_magic_v5, 8, 8, [&](const uint8_t *r) {
            const uint32_t start = xfs_be32(r), count = xfs_be32(r + 4);
            // A record of zero length, or one running past its AG, is skipped.
            if (count == 0 || uint64_t(start) + count > sb_.ag_blocks) {
                damaged = true;
                return true;
            }
            // base + start turns the AG-relative start into a linear block: AG 2, start 40 with
            // 1000-block AGs gives 2040.
            free.emplace_back(base + start, count);
            return true;
        }, damaged);
    }
    // Sorting puts the per-AG lists into one order by start, which callers that search by start
    // with upper_bound rely on.
    std::sort(free.begin(), free.end());
    return xfs_ok;
}

// True when the source starts with a superblock that open accepts; the temporary volume is
// discarded.
bool xfs_volume_found(const source_c &source)
{
    xfs_volume_c volume;
    return volume.open(source) == xfs_ok;
}
