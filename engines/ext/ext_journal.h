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
    bool revoked = false;       // a revoke record of the same or a later transaction names the block
    bool checksum_ok = true;    // its descriptor, data and commit checksums (where the journal has
                                // them) all match; a copy that fails is kept as evidence
    int64_t commit_time = 0;    // seconds since 1970 UTC from the commit block; 0 when unknown
};

class ext_journal_c {
public:
    // Reads journal block index (0 = the journal superblock) into buffer (block_size bytes): 0
    // or negative on an error. The caller maps the journal inode's blocks.
    using read_fn = std::function<int(uint64_t index, uint8_t *buffer)>;

    // The largest journal area walked, in blocks (the format allows no more than 2^32; real
    // journals hold up to a few million).
    static constexpr uint64_t max_area_blocks = uint64_t(1) << 24;

    // Reads the journal superblock and walks the whole journal area. 0, or negative when there
    // is no valid journal superblock. Bounded by the journal's length whatever the blocks hold:
    // every block of the area is read once, and in a journal with checksums once more for each
    // descriptor tag that claims it (at most four claims per block).
    int open(uint32_t block_size, uint64_t journal_blocks, read_fn read);

    // Copies of file-system block fs_block, newest transaction first; null when none.
    const std::vector<ext_journal_copy_s> *copies_of(uint64_t fs_block) const;
    // The bytes of a copy (block_size bytes), the escaped magic put back. 0 or negative.
    int read_copy(const ext_journal_copy_s &copy, uint8_t *buffer) const;

    const std::unordered_map<uint64_t, std::vector<ext_journal_copy_s>> &all() const { return map_; }
    uint32_t block_size() const { return block_size_; }
    // Distinct transactions seen in descriptor, commit or revoke blocks.
    uint64_t transactions() const { return transactions_; }
    // The newest transaction seen (0 with none), and the superblock's features.
    uint32_t newest_sequence() const { return newest_; }
    uint32_t incompat_features() const { return incompat_; }
    bool has_checksums() const;
    // The journal superblock's own checksum (true where the journal has none).
    bool superblock_checksum_ok() const { return superblock_checksum_ok_; }
    // The log holds transactions not yet written back to their places (the volume was not
    // unmounted cleanly): a mount would replay them, from transaction replay_from() on.
    bool needs_replay() const { return start_ != 0; }
    uint32_t replay_from() const { return sequence_; }

    // Newer-first ordering of two sequences: 32-bit sequences that wrap are compared by their
    // distance back from the newest one seen.
    bool newer(uint32_t a, uint32_t b) const { return uint32_t(newest_ - a) < uint32_t(newest_ - b); }

private:
    struct descriptor_s;
    struct tag_s;
    struct walk_s;

    bool csum_v2_or_v3() const;
    uint32_t tag_bytes() const;
    int read_superblock(std::vector<uint8_t> &block, uint64_t journal_blocks);
    void scan_block(walk_s &walk, uint64_t position, std::vector<uint8_t> &block);
    void parse_descriptor(walk_s &walk, uint64_t position, uint32_t sequence, const std::vector<uint8_t> &block);
    void parse_revoke(walk_s &walk, uint32_t sequence, const std::vector<uint8_t> &block);
    void check_copy(const walk_s &walk, tag_s &tag, const std::vector<uint8_t> &block) const;
    std::vector<uint32_t> choose_owners(walk_s &walk, std::vector<uint8_t> &block) const;
    void build_map(walk_s &walk, std::vector<uint8_t> &block);
    uint64_t advance(uint64_t position, uint64_t steps) const;
    bool tail_checksum_ok(const std::vector<uint8_t> &block, int offset) const;

    std::unordered_map<uint64_t, std::vector<ext_journal_copy_s>> map_;
    read_fn read_;
    uint32_t block_size_ = 0;
    uint64_t journal_blocks_ = 0;
    uint64_t transactions_ = 0;
    uint64_t first_ = 0;      // first block of the log
    uint64_t end_ = 0;        // one past the last block of the log (the log wraps back to first_)
    uint32_t sequence_ = 0;   // the superblock's s_sequence
    uint64_t start_ = 0;      // the superblock's s_start: 0 when nothing waits to be replayed
    uint32_t newest_ = 0;
    uint32_t incompat_ = 0;
    uint32_t csum_seed_ = 0;
    bool superblock_checksum_ok_ = true;
};
