#pragma once
// What the XFS log (the internal one) still holds of earlier states, read without replaying
// anything: copies of inodes (with their extent lists or inline data, which the kernel clears on
// disk when a file is removed) and copies of folder blocks and short-form folders (whose entries
// often never reached their place on the disk before the folder was freed).
//
// The log is a ring of records, each a header sector and its data; the first four bytes of each
// data sector were swapped for the cycle number and are kept in the header. Records are read in
// the order of their sequence numbers (older cycles too, where later ones left them), their
// operations joined per transaction, and the inode and buffer items in them taken apart.

#include "engines/xfs/xfs_volume.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One logged copy of an inode in use.
struct xfs_log_inode_s {
    uint64_t lsn = 0; // the record that held it: larger is newer
    uint16_t mode = 0;
    uint8_t format = 0;
    uint32_t generation = 0;
    uint64_t size = 0;
    int64_t mtime = 0, crtime = 0;
    uint64_t nblocks = 0;
    std::vector<xfs_extent_s> extents; // the data fork as logged with it (extent format)
    // A block-map tree's root as logged with it (tree format): its children and their level.
    std::vector<uint64_t> root_children;
    uint16_t root_level = 0;
    QByteArray local;                  // the data fork as logged with it (local format)
};

// A folder entry seen in a logged folder block or short-form folder.
struct xfs_log_name_s {
    uint64_t folder = 0; // the folder's inode number; 0 when the copy does not tell
    uint64_t lsn = 0;
    xfs_dirent_s entry;
};

class xfs_log_c {
public:
    // Reads the log of volume: 0, or an xfs_result_e when it has none or it cannot be read.
    // damaged tells that some record failed a check. wanted, when given, names the inode numbers
    // worth keeping copies of and names for (those free now): the rest are passed over.
    int read(const xfs_volume_c &volume, bool &damaged, std::function<bool(uint64_t)> wanted = {});

    // For each inode, the newest logged copy in use that describes data (a size and extents, or
    // inline bytes).
    const std::unordered_map<uint64_t, xfs_log_inode_s> &with_data() const { return with_data_; }
    const std::vector<xfs_log_name_s> &names() const { return names_; }
    // The newest state of each logged block-map tree block (the logged parts of its copies laid
    // over each other in log order), by its place on the volume in 512-byte sectors.
    const std::unordered_map<uint64_t, std::vector<uint8_t>> &tree_blocks() const { return tree_blocks_; }
    size_t records() const { return records_; }

    // Takes apart the items of one transaction's regions (exposed for fuzzing): inode and buffer
    // log items; other items are skipped.
    void take_items(const std::vector<QByteArray> &regions, uint64_t lsn);

private:
    void take_inode(const std::vector<QByteArray> &regions, size_t at, uint64_t lsn);
    void take_buffer(const std::vector<QByteArray> &regions, size_t at);
    void add_name(uint64_t folder, uint64_t lsn, xfs_dirent_s entry);

    const xfs_volume_c *volume_ = nullptr;
    std::function<bool(uint64_t)> wanted_;
    std::unordered_map<uint64_t, xfs_log_inode_s> with_data_;
    std::vector<xfs_log_name_s> names_;
    std::unordered_set<std::string> name_keys_;
    std::unordered_map<uint64_t, std::vector<uint8_t>> tree_blocks_;
    size_t records_ = 0;
};
