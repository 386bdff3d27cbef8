#pragma once
// Bounded reads through the source for the format walkers. Positions are relative to the start
// of the candidate file; nothing at or beyond limit() is ever returned, so a length read from
// the disk can never take a walker outside the volume or past its size cap. Reads that fall in
// the scanner's current block are served from memory.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

class source_c;

class carve_cursor_c {
public:
    static constexpr size_t cache_size = 256 * 1024;

    carve_cursor_c(const source_c &source, uint64_t start, uint64_t limit,
                   std::vector<uint8_t> &cache, const std::atomic<int32_t> *stop = nullptr);
    // The scanner's block in memory: len bytes that sit at absolute position pos.
    void set_window(const uint8_t *data, uint64_t pos, size_t len);

    uint64_t start() const { return start_; }
    uint64_t limit() const { return limit_; }

    // Reads the candidate as a file of an ext2/ext3 file system with block_size-byte blocks,
    // stored in one run: the block-map blocks the file system puts between its data blocks (one
    // after the first 12 data blocks, then one before each further block_size / 4 of them, with
    // the double and triple ones before theirs) are left out, so positions count the file's own
    // bytes. Each left-out block must hold the block numbers that follow it; where one does not,
    // the data ends. Call before any read.
    void set_block_map(uint32_t block_size);
    uint32_t block_map() const { return map_block_; }
    // With a block map: where the first size bytes of the file end on the disk (relative to
    // start()), and the left-out blocks among them as [from, to) ranges, in order.
    uint64_t mapped_end(uint64_t size) const;
    std::vector<std::pair<uint64_t, uint64_t>> mapped_skips(uint64_t size) const;

    // Reads the candidate as the given pieces of the source, one after the other: (absolute
    // position, length) each, the first starting at start(). Positions count the file's own
    // bytes; limit() stays what it was. Call before any read.
    void set_pieces(std::vector<std::pair<uint64_t, uint64_t>> pieces);

    // n contiguous bytes at pos (n <= cache_size), or null when they do not all lie below limit()
    // or cannot be read (or the scan was stopped).
    const uint8_t *get(uint64_t pos, size_t n);
    // The end of the furthest bytes asked for so far (what a reader's result depends on).
    uint64_t reach() const { return reach_; }
    // The n bytes (n <= 512) just before the candidate's start, from the scanner's block in
    // memory or else read from the source; null at the start of the source or when unreadable.
    const uint8_t *preceding(size_t n);
    // Up to max contiguous bytes at pos, at least one; avail receives the count. Null at the end.
    const uint8_t *span(uint64_t pos, size_t max, size_t &avail);

    bool u8(uint64_t pos, uint8_t &v);
    bool le16(uint64_t pos, uint16_t &v);
    bool le32(uint64_t pos, uint32_t &v);
    bool le64(uint64_t pos, uint64_t &v);
    bool be16(uint64_t pos, uint16_t &v);
    bool be32(uint64_t pos, uint32_t &v);
    bool be64(uint64_t pos, uint64_t &v);
    bool equals(uint64_t pos, std::string_view bytes);

    // CRC-32 (zlib's) of len bytes at pos; false when they cannot all be read below limit().
    bool crc32(uint64_t pos, uint64_t len, uint32_t &crc);

    // First position in [from, to) where needle starts (entirely below to and limit()), or -1.
    int64_t find(uint64_t from, uint64_t to, std::string_view needle);

    // Where the run of unreadable sectors that holds pos ends (at most limit()), or pos itself
    // when pos was read. Unreadable sectors reach a walker as zeros; a walker that meets zeros
    // where its structure cannot have them asks here before it calls the file cut. Only sectors
    // already read are known, so ask about bytes that were asked for first.
    uint64_t unreadable_end(uint64_t pos) const;

private:
    const source_c &source_;
    uint64_t start_;
    uint64_t limit_;
    std::vector<uint8_t> &cache_;
    const std::atomic<int32_t> *stop_;
    uint64_t cache_pos_ = 0; // absolute
    size_t cache_len_ = 0;
    const uint8_t *window_ = nullptr;
    uint64_t window_pos_ = 0;
    size_t window_len_ = 0;
    uint8_t before_[512];

    // Block map (0: none): the number of map blocks before data block i, the first data block
    // after i where that number changes, the check of the map blocks before data block i.
    uint64_t map_blocks_before(uint64_t i) const;
    uint64_t map_next_change(uint64_t i) const;
    bool map_check_to(uint64_t i);
    // With a block map or pieces: where the file's byte at lies on the source and how many of
    // its bytes follow it there (false: none), and the cache filled with its bytes from pos on.
    bool locate(uint64_t at, uint64_t &abs, uint64_t &run);
    void mapped_fill(uint64_t pos);
    // With pieces: each one's (position in the file, absolute position, length), in file order.
    struct piece_s {
        uint64_t at, abs, len;
    };
    std::vector<piece_s> pieces_;
    uint64_t reach_ = 0;
    uint32_t map_block_ = 0;
    uint64_t map_next_check_ = 12; // the next data block whose map blocks are not checked yet
    uint64_t map_end_ = UINT64_MAX; // the first data block behind a map block that failed
    bool map_base_known_ = false;
    int64_t map_base_ = 0; // the file system's number of the source's first block
};

// Big- and little-endian loads from memory that is known to be long enough.
inline uint16_t load_be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t load_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t load_le16(const uint8_t *p) { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t load_le32(const uint8_t *p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint64_t load_le64(const uint8_t *p) { return uint64_t(load_le32(p + 4)) << 32 | load_le32(p); }
inline uint64_t load_be64(const uint8_t *p) { return uint64_t(load_be32(p)) << 32 | load_be32(p + 4); }
