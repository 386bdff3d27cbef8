#pragma once
// Files of ext2 and ext3 file systems whose data does not lie in one run. The kernel's driver
// puts a file's block-map blocks (its single and double indirect blocks) away from its data, and
// its data in pieces; the map blocks keep their block numbers after the file is deleted. So a
// carved file that stops being its own after its first blocks is followed through them: the map
// block whose first number is the block right behind the file's 12 direct blocks lists its next
// data blocks; each later single map block is the one whose first number continues the data, or
// the one the double map block (found as the block that lists the second single one) names next.
// The scan collects every block that looks like a map block and every ext superblock it passes;
// the files are followed once the whole source has been seen.

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

class source_c;

// A file system whose superblock the scan passed: where it starts, its block size and count,
// and whether its files are mapped by extent trees (ext4) rather than map blocks.
struct ext_volume_s {
    uint64_t start = 0;
    uint32_t block_size = 0;
    uint64_t blocks = 0;
    bool extents = false;
};

// What a stretch of the scan saw: blocks that look like map blocks (by their first number) and
// superblocks.
struct ext_seen_s {
    std::vector<std::pair<uint32_t, uint64_t>> maps; // (first block number, absolute position)
    std::vector<ext_volume_s> volumes;
};

// Looks at the 1 KiB at pos (a multiple of 1 KiB; data holds at least 1 KiB). source_size bounds
// the block numbers a map block may hold.
void ext_chase_look(const uint8_t *data, uint64_t pos, uint64_t source_size, ext_seen_s &seen);

// The pieces of a file, as (absolute position, length) in file order.
using ext_pieces_t = std::vector<std::pair<uint64_t, uint64_t>>;

// What a scan gathered, as bytes to carry a stopped scan on with (little-endian counts, then
// each map's first number and position, then each volume), and back. decode gives false for
// bytes that are not such a state (nothing is taken from them then).
QByteArray ext_seen_encode(const ext_seen_s &seen, size_t maps, size_t volumes);
bool ext_seen_decode(const uint8_t *bytes, size_t count, ext_seen_s &seen);

class ext_chase_c {
public:
    void add(const ext_seen_s &seen);
    // Whether the scan has passed the superblock of an ext2 or ext3 file system (or an ext4 one
    // without extents): only then are files followed.
    bool follows_files() const { return block_mapped_; }
    // How much it holds: what it held at some moment is the first maps and volumes of it.
    std::pair<size_t, size_t> counts() const { return {kept_.maps.size(), kept_.volumes.size()}; }
    // What it held when counts() gave these, as bytes; restore() puts that back into an empty one
    // (false, and nothing taken, for bytes that are no such state).
    QByteArray state(std::pair<size_t, size_t> at) const { return ext_seen_encode(kept_, at.first, at.second); }
    bool restore(const uint8_t *bytes, size_t count);
    // Offers walk the layouts the map blocks give for a file that starts at pos, at most
    // max_bytes long, until walk accepts one (true); a few at most. Work per layout is a few
    // lookups and block reads for each map block the file has.
    bool follow(const source_c &source, uint64_t pos, uint64_t max_bytes,
                const std::function<bool(const ext_pieces_t &)> &walk) const;

private:
    // The map block of block_size bytes at fs block number `block` of vol: its numbers up to the
    // first zero (none when it is not one).
    std::vector<uint32_t> read_map(const source_c &source, const ext_volume_s &vol, uint64_t block) const;
    // The numbers of the map block among blocks that lists the most.
    std::vector<uint32_t> fullest(const source_c &source, const ext_volume_s &vol, const std::vector<uint64_t> &blocks) const;
    // Positions of blocks of vol whose first number is first.
    std::vector<uint64_t> maps_starting(const ext_volume_s &vol, uint64_t first) const;

    std::unordered_multimap<uint32_t, uint64_t> by_first_;
    ext_seen_s kept_; // what was added and kept, in order (volumes_ is kept_.volumes' copy)
    std::vector<ext_volume_s> volumes_;
    bool block_mapped_ = false;
};
