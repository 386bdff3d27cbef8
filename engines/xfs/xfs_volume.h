#pragma once
// Reads an XFS volume (v4 and v5) without writing: the superblock, the allocation groups' inode
// and free-space trees, inodes, data forks (inline, extent lists, block-map trees) and folders in
// every format. Every length, offset and count read from the disk is checked before use; a walk of
// a tree visits each block at most once and reads no more than the structure can hold.

#include "platform/source.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <vector>

enum xfs_result_e : int {
    xfs_ok = 0,
    xfs_err_io = -1,
    xfs_err_format = -2, // not an XFS volume, or a field out of range
    xfs_err_checksum = -3,
};

// Inode numbers take at most this many bits here (real volumes take far fewer), which leaves the
// ids above them free for the scan's own rows.
constexpr unsigned xfs_max_inode_bits = 56;

struct xfs_super_s {
    uint32_t block_size = 0;
    uint32_t sector_size = 0;
    uint32_t inode_size = 0;
    uint32_t ag_blocks = 0;
    uint32_t ag_count = 0;
    uint32_t dir_block_size = 0;
    uint8_t block_log = 0, inopb_log = 0, agblk_log = 0;
    uint64_t data_blocks = 0;
    uint64_t root_inode = 0;
    uint64_t log_start = 0; // a file-system block number
    uint32_t log_blocks = 0;
    bool v5 = false;
    bool ftype = false;      // folder entries carry a file type byte
    bool sparse_inodes = false;
    bool checksum_ok = true; // the superblock's own CRC (v5)
    uint8_t uuid[16] = {};   // the one metadata blocks carry (meta_uuid where the feature says so)
};

struct xfs_extent_s {
    uint64_t logical = 0;  // file block
    uint64_t physical = 0; // file-system block number (AG number in its top bits)
    uint64_t count = 0;
    bool unwritten = false; // reads as zeros
};

struct xfs_inode_s {
    uint64_t number = 0;
    uint16_t mode = 0;
    uint8_t version = 0;
    uint8_t format = 0;
    uint32_t nlink = 0;
    uint32_t generation = 0;
    uint64_t size = 0;
    uint64_t nblocks = 0;
    uint64_t nextents = 0;
    uint64_t flags2 = 0;
    int64_t atime = 0, mtime = 0, ctime = 0, crtime = 0; // seconds since 1970 UTC
    bool checksum_ok = true;
    QByteArray raw; // the whole inode

    bool is_directory() const { return (mode & 0xF000) == 0x4000; }
    bool is_regular() const { return (mode & 0xF000) == 0x8000; }
    bool is_symlink() const { return (mode & 0xF000) == 0xA000; }
};

struct xfs_dirent_s {
    uint64_t inode = 0;
    QByteArray name;
    uint8_t ftype = 0;
};

// What a folder data block holds: its live entries and the entries left in its free space.
struct xfs_dir_block_s {
    std::vector<xfs_dirent_s> live;
    std::vector<xfs_dirent_s> removed;
    uint64_t owner = 0; // v5: the folder's inode number; 0 where the block does not tell
    bool checksum_ok = true;
};

class xfs_volume_c {
public:
    // Reads and checks the primary superblock: 0, or an xfs_result_e.
    int open(const source_c &source);
    const xfs_super_s &super() const { return sb_; }
    const source_c &source() const { return *source_; }

    // Byte position of a file-system block number; false when it lies outside the volume.
    bool block_position(uint64_t fsblock, uint64_t &pos) const;
    // The block's place counted from the start of the volume (AG number times AG size plus the
    // block in its AG); false when out of range.
    bool linear_block(uint64_t fsblock, uint64_t &linear) const;
    bool read_blocks(uint64_t fsblock, uint64_t count, uint8_t *buffer) const;
    // An inode number's byte position; false when it cannot be on this volume.
    bool inode_position(uint64_t ino, uint64_t &pos) const;

    int read_inode(uint64_t ino, xfs_inode_s &inode) const;
    // Fills an inode from its bytes (the inode's number given); false when the magic or the
    // version is wrong. The checksum is checked, its result kept in checksum_ok. keep_raw: the
    // bytes are kept in raw (data_fork and map_extents need them).
    bool parse_inode(const uint8_t *raw, uint64_t ino, xfs_inode_s &inode, bool keep_raw = true) const;
    // The data fork's bytes inside the inode; empty when the fork offset is out of range.
    QByteArray data_fork(const xfs_inode_s &inode) const;
    // The data fork's extents in file order (local and device forks have none). damaged tells that
    // part of the map could not be read or failed a check: what was read is returned.
    int map_extents(const xfs_inode_s &inode, std::vector<xfs_extent_s> &extents, bool &damaged) const;

    // The extents below a block-map tree's root (its children at level, the file's owner inode
    // and the blocks it owns bound the walk), appended to found in tree order.
    // logged, when given, gives a block's copy from elsewhere (the log) where the disk's fails its
    // checks; such a copy's checksum is not checked (it is set when the block is written).
    void read_bmbt(uint64_t owner, uint16_t level, const std::vector<uint64_t> &children, uint64_t nblocks,
                   std::vector<xfs_extent_s> &found, bool &damaged,
                   const std::function<bool(uint64_t, uint8_t *)> &logged = {}) const;
    // Whether an extent lies on the volume inside one AG.
    bool extent_on_volume(const xfs_extent_s &e) const;

    // The entries of a folder (without "." and ".."), and those left in its blocks' free space.
    int read_directory(const xfs_inode_s &inode, xfs_dir_block_s &out, bool &damaged) const;
    // Parses one folder data block (or the single block of a block-format folder); false when it
    // is not one. Every entry's tag and length are checked against the block.
    bool parse_dir_block(const uint8_t *block, size_t size, xfs_dir_block_s &out) const;
    // The entries of a short-form folder's bytes (its inline data fork, size bytes long).
    bool parse_short_form(const uint8_t *data, size_t size, xfs_dir_block_s &out) const;
    // Every entry whose tag and length check out anywhere in a folder block of which only parts
    // are known (the rest zeros): live ones and those left in free space alike, into found.
    void scan_dir_entries(const uint8_t *block, size_t size, std::vector<xfs_dirent_s> &found) const;

    // Every inode of every allocated inode chunk in inode order, allocated or free, as the AG's
    // inode tree lists them: visit(ino, raw bytes, allocated). false from visit ends the walk.
    int walk_inodes(const std::function<bool(uint64_t, const uint8_t *, bool)> &visit, bool &damaged) const;

    // The free extents of every AG as its free-space tree (by block) lists them, as linear
    // blocks (start, count), sorted.
    int free_extents(std::vector<std::pair<uint64_t, uint64_t>> &free, bool &damaged) const;

private:
    // Walks a short-form AG tree from root down, calling leaf(record) for each leaf record.
    bool walk_ag_tree(uint32_t agno, uint32_t root, uint32_t levels, uint32_t magic_v4, uint32_t magic_v5,
                      size_t record_size, size_t key_size, const std::function<bool(const uint8_t *)> &leaf,
                      bool &damaged) const;
    bool read_ag_header(uint32_t agno, int sector, uint32_t magic, int crc_offset, std::vector<uint8_t> &out) const;

    const source_c *source_ = nullptr;
    xfs_super_s sb_;
};

// Unpacks n packed 16-byte extent records.
void xfs_unpack_extents(const uint8_t *records, uint64_t n, std::vector<xfs_extent_s> &out);

// The superblock check alone (the volume probe): true when source starts with a usable XFS
// superblock.
bool xfs_volume_found(const source_c &source);
