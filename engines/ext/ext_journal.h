#pragma once
// The JBD2 journal of an ext3/ext4 volume read as evidence, never replayed: every transaction
// still in the journal area (checkpointed ones included) is walked, and each file-system block
// that a transaction logged is mapped to its copies, newest first.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

struct ext_journal_copy_s {
    uint64_t journal_block = 0; // index of the copy's block inside the journal
    uint32_t sequence = 0;      // the transaction that logged it
    bool escaped = false;       // its first four bytes were the journal magic and were zeroed
    bool committed = false;     // a commit block for its transaction was found
    bool revoked = false;       // a later transaction revoked the block
};

class ext_journal_c {
public:
    // Reads journal block index (0 = the journal superblock) into buffer (block_size bytes): 0
    // or negative on an error. The caller maps the journal inode's blocks.
    using read_fn = std::function<int(uint64_t index, uint8_t *buffer)>;

    // Reads the journal superblock and walks the whole journal area. 0, or negative when there
    // is no valid journal superblock. Bounded by the journal's length whatever the blocks hold.
    int open(uint32_t block_size, uint64_t journal_blocks, read_fn read);

    // Copies of file-system block fs_block, newest transaction first; null when none.
    const std::vector<ext_journal_copy_s> *copies_of(uint64_t fs_block) const;
    // The bytes of a copy (block_size bytes), the escaped magic put back. 0 or negative.
    int read_copy(const ext_journal_copy_s &copy, uint8_t *buffer) const;

    const std::unordered_map<uint64_t, std::vector<ext_journal_copy_s>> &all() const { return map_; }
    uint32_t block_size() const { return block_size_; }
    uint64_t transactions() const { return transactions_; }

private:
    std::unordered_map<uint64_t, std::vector<ext_journal_copy_s>> map_;
    read_fn read_;
    uint32_t block_size_ = 0;
    uint64_t journal_blocks_ = 0;
    uint64_t transactions_ = 0;
};
