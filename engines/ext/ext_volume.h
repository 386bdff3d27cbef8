#pragma once
// Read-only ext2/ext3/ext4 volume over a source: the superblock (a backup when the first is
// damaged), the group descriptors, inodes, the blocks of a file through its extent tree or block
// map, inline data, folder blocks and the block and inode bitmaps. Checksums are verified where
// the volume has them; a failed one is reported, never a reason to stop.
//
// One volume object must not be used by two threads at once.

#include "platform/source.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

enum ext_result_e : int {
    ext_ok = 0,
    ext_err_io = -1,     // a read failed or fell outside the source
    ext_err_format = -2, // no superblock, or one whose geometry cannot be
    ext_err_broken = -3, // a structure failed its checks (an extent node, a block number)
};

struct ext_super_s {
    uint32_t block_size = 0;
    uint64_t blocks_count = 0;
    uint64_t free_blocks = 0; // as the superblock says (brought up to date at unmount only)
    uint32_t inodes_count = 0;
    uint32_t first_data_block = 0;
    uint32_t blocks_per_group = 0;
    uint32_t cluster_bits = 0; // log2 of the blocks one bitmap bit stands for (1 but with bigalloc)
    uint32_t inodes_per_group = 0;
    uint32_t inode_size = 0;
    uint32_t desc_size = 0;
    uint32_t first_meta_bg = 0;
    uint32_t reserved_gdt_blocks = 0;
    uint32_t group_count = 0;
    uint32_t compat = 0;
    uint32_t incompat = 0;
    uint32_t ro_compat = 0;
    uint32_t journal_inum = 0;
    uint32_t csum_seed = 0; // the seed every metadata checksum starts from
    uint16_t group_nr = 0;  // the group a backup copy says it sits in
    bool checksum_ok = true;

    bool metadata_csum() const { return ro_compat & 0x0400; }
    bool has_filetype() const { return incompat & 0x0002; }
    bool sparse_super() const { return ro_compat & 0x0001; }
};

// "ext4", "ext3" or "ext2" (after the features of the superblock in use) when source opens as an
// ext volume, through its superblock or a backup of it; null when it does not. blkid reads only
// the primary superblock: a volume whose primary is damaged is named by this alone.
const char *ext_volume_kind(const source_c &source);

// Checks one 1024-byte superblock copy against its own rules and a volume of volume_bytes
// (0: no size known). ext_ok and sb filled, or ext_err_format.
int ext_parse_super(const uint8_t *raw, uint64_t volume_bytes, ext_super_s &sb);
// True when group g holds a superblock backup (every group without sparse_super).
bool ext_group_has_super(const ext_super_s &sb, uint32_t g);

struct ext_group_s {
    uint64_t block_bitmap = 0;
    uint64_t inode_bitmap = 0;
    uint64_t inode_table = 0;
    uint32_t free_blocks = 0;
    uint32_t itable_unused = 0;
    uint16_t flags = 0;
    bool checksum_ok = true;
    bool usable = true; // its table and bitmaps lie inside the volume
};

// An inode as read from the table or from a journal copy of a table block.
struct ext_inode_s {
    uint32_t number = 0;
    uint16_t mode = 0;
    uint16_t links = 0;
    uint32_t flags = 0;
    uint32_t generation = 0;
    uint64_t size = 0;
    int64_t atime = 0, ctime = 0, mtime = 0, dtime = 0, crtime = 0;
    uint8_t block[60] = {};
    std::vector<uint8_t> inline_rest; // inline data beyond i_block ("system.data"), if any
    bool checksum_ok = true;

    bool is_directory() const { return (mode & 0xF000) == 0x4000; }
    bool is_regular() const { return (mode & 0xF000) == 0x8000; }
    bool is_symlink() const { return (mode & 0xF000) == 0xA000; }
    bool deleted() const { return links == 0 && dtime != 0; }
};

// Blocks [logical, logical + count) of a file at physical block physical. Logical blocks not
// covered by a run are holes.
struct ext_run_s {
    uint64_t logical = 0;
    uint64_t physical = 0;
    uint64_t count = 0;
    bool uninit = false; // allocated but never written: reads as zeros
};

// One entry of a folder block. in_slack: found in the unused tail of another entry (a removed
// entry the kernel merged into the one before it).
struct ext_dirent_s {
    uint32_t inode = 0;
    uint8_t file_type = 0;
    bool in_slack = false;
    uint16_t offset = 0;
    uint8_t name_length = 0;
    char name[256] = {};
};

class ext_volume_c {
public:
    // Reads the superblock (backups when the first is damaged) and the group descriptors.
    int open(const source_c &source);

    const ext_super_s &super() const { return sb_; }
    const std::vector<ext_group_s> &groups() const { return groups_; }
    bool used_backup() const { return used_backup_; }
    const source_c *source() const { return source_; }

    bool block_valid(uint64_t b) const { return b >= sb_.first_data_block && b < sb_.blocks_count; }
    // Reads block b (block_size bytes): ext_ok, ext_err_io or ext_err_broken for a block outside
    // the volume.
    int read_block(uint64_t b, uint8_t *buffer) const;
    // Reads count blocks from b into buffer; short runs past the source are ext_err_io.
    int read_blocks(uint64_t b, uint64_t count, uint8_t *buffer) const;

    // Where inode ino sits: its table block and the byte offset in it. False for an inode out of
    // range or in an unusable group.
    bool inode_place(uint32_t ino, uint64_t &block, uint32_t &offset) const;
    int read_inode(uint32_t ino, ext_inode_s &inode) const;
    // Decodes an inode from inode_size raw bytes (the table, or a journal copy of it).
    void parse_inode(uint32_t ino, const uint8_t *raw, ext_inode_s &inode) const;

    // A node of a tree (extent node or indirect block) as the mapping reads it: the bytes of
    // block b, or a better copy the caller knows of (the journal's, for a deleted file). Returns
    // ext_ok with block_size bytes in buffer.
    using node_reader_fn = std::function<int(uint64_t b, bool extent_node, uint8_t *buffer)>;
    // The runs of a file, up to its size. Every node is checked, a node met twice is refused,
    // and the work is bounded by the volume's block count. ext_ok, or ext_err_broken with the
    // runs found before the fault (damaged flags a bad node checksum).
    int map_blocks(const ext_inode_s &inode, std::vector<ext_run_s> &runs, bool &damaged,
                   const node_reader_fn &reader = {}) const;
    // The default node reader: read_block.
    int read_node(uint64_t b, uint8_t *buffer) const { return read_block(b, buffer); }

    // Inline data of an inode (i_block, then "system.data"), size bytes at most.
    std::vector<uint8_t> inline_bytes(const ext_inode_s &inode) const;

    // Every entry of one folder block. Removed entries in the slack of others are reported
    // when slack is set, with strict checks. tail_ok is false when the block has a checksum
    // tail that does not match (dir_inode/generation seed it); the entries are still given.
    void parse_folder_block(const uint8_t *block, size_t length, bool slack,
                            const std::function<void(const ext_dirent_s &)> &on_entry) const;
    bool folder_block_checksum_ok(const uint8_t *block, uint32_t dir_inode, uint32_t generation) const;

    // Bitmaps, read on first use. Blocks outside the volume and of unreadable bitmaps count as
    // in use; inodes of unreadable bitmaps count as in use.
    bool block_in_use(uint64_t b);
    bool inode_in_use(uint32_t ino);
    // Free blocks counted from the block bitmaps; -1 when no bitmap could be read.
    int64_t count_free_blocks();

    uint32_t inode_seed(uint32_t ino, uint32_t generation) const;

private:
    int try_super(const source_c &source, uint64_t offset, ext_super_s &sb) const;
    int read_descriptors();
    const std::vector<uint8_t> *block_bitmap(uint32_t g);
    void mark_group_metadata(uint32_t g, std::vector<uint8_t> &bits);

    const source_c *source_ = nullptr;
    ext_super_s sb_;
    uint64_t super_block_ = 0; // block of the superblock copy in use
    bool used_backup_ = false;
    std::vector<ext_group_s> groups_;
    std::vector<std::vector<uint8_t>> block_bitmaps_; // empty: not read yet
    std::vector<uint8_t> block_bitmap_state_;          // 0 not read, 1 read, 2 unreadable
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> metadata_; // per group: bitmaps and tables in it
    std::vector<uint8_t> inode_bitmap_;
    uint32_t inode_bitmap_group_ = UINT32_MAX;
    bool inode_bitmap_ok_ = false;
};
