/*
 * Serves the format walkers' reads of one candidate file, always below limit(), from the scanner's
 * block in memory, else from a shared cache of up to cache_size bytes, else from a fresh read of
 * the source. get() does the fetching for span(), the typed loads and equals(), and crc32() and
 * find() walk span() chunk by chunk. A block map or a list of pieces, set before the first read,
 * makes positions count the file's own bytes: locate() turns each one into a disk position, and
 * mapped_fill() gathers the cache from the runs it finds. reach_ records the furthest byte any
 * request touched.
 */
#include "engines/carve/carve_cursor.h"

#include "platform/bad_sectors.h"
#include "platform/source.h"

#include <algorithm>
#include <zlib.h>

// The cache is borrowed by reference and only grown, to cache_size on first need; the cursor never
// shrinks it.
carve_cursor_c::carve_cursor_c(const source_c &source, uint64_t start, uint64_t limit,
                               std::vector<uint8_t> &cache, const std::atomic<int32_t> *stop)
    : source_(source), start_(start), limit_(limit), cache_(cache), stop_(stop)
{
}

// Only the pointer is kept, not the bytes, so the caller's block must stay valid while reads may
// be served from it.
void carve_cursor_c::set_window(const uint8_t *data, uint64_t pos, size_t len)
{
    window_ = data;
    window_pos_ = pos;
    window_len_ = len;
}

const uint8_t *carve_cursor_c::get(uint64_t pos, size_t n)
{
    // The last test uses a subtraction so pos + n cannot overflow: with limit 100, pos 98 and n 4
    // it fails because 4 > 2.
    if (n == 0 || n > cache_size || pos >= limit_ || n > limit_ - pos)
        return nullptr;
    // reach_ grows even when the read then fails, since the caller's answer still depended on
    // those bytes.
    reach_ = std::max(reach_, pos + n);
    const uint64_t abs = start_ + pos;
    // With a block map, the scanner's block shows the file as it is only up to the first map block.
    const bool as_stored = pieces_.empty() ? !map_block_ || pos + n <= 12ull * map_block_ : pos + n <= pieces_[0].len;
    // With 4096-byte map blocks, a request that ends at or below 12 * 4096 = 49152 may come from
    // the window; past that, the disk holds a map block where the file's 13th block would be, so
    // the bytes go through mapped_fill() instead.
    if (as_stored && window_ && abs >= window_pos_ && abs - window_pos_ + n <= window_len_)
        return window_ + (abs - window_pos_);
    // In mapped mode cache_pos_ is start_ plus a file position, not a disk position, so the same
    // test holds in both modes.
    if (cache_len_ && abs >= cache_pos_ && abs - cache_pos_ + n <= cache_len_)
        return cache_.data() + (abs - cache_pos_);
    // The stop flag is checked only before a real read: bytes already in memory are still served
    // after a stop.
    if (stop_ && stop_->load(std::memory_order_relaxed))
        return nullptr;
    // The cache is allocated on the first read that falls outside the window: most candidates
    // are decided inside the scanner's block and never need it.
    if (cache_.size() < cache_size)
        cache_.resize(cache_size);
    // The cache then holds the file's bytes from pos on; fewer than n of them, after a failed map
    // check or a short read, gives null.
    if (map_block_ || !pieces_.empty()) {
        mapped_fill(pos);
        return cache_len_ >= n ? cache_.data() : nullptr;
    }
    // A plain read refills the whole cache from pos, up to cache_size or limit_, so reads that
    // move forward hit it.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(cache_size, limit_ - pos));
    const int64_t got = source_.read_at(abs, cache_.data(), want);
    // A failed read empties the cache; a short one keeps what came in and gives null only when it
    // falls short of n.
    if (got < 0) {
        cache_len_ = 0;
        return nullptr;
    }
    cache_pos_ = abs;
    cache_len_ = static_cast<size_t>(got);
    return cache_len_ >= n ? cache_.data() : nullptr;
}

const uint8_t *carve_cursor_c::preceding(size_t n)
{
    if (n == 0 || n > sizeof before_ || start_ < n)
        return nullptr;
    // With the window at 1000, 512 bytes long, start_ 1100 and n 64: 1100 >= 1064 and 1100 <=
    // 1512, so the bytes come from window offset 36.
    if (window_ && start_ >= window_pos_ + n && start_ <= window_pos_ + window_len_)
        return window_ + (start_ - window_pos_ - n);
    // A candidate at the start of the scanner's block: without the look back, every block that
    // starts inside a long text would start a text candidate of its own.
    return source_.read_at(start_ - n, before_, n) == int64_t(n) ? before_ : nullptr;
}

const uint8_t *carve_cursor_c::span(uint64_t pos, size_t max, size_t &avail)
{
    avail = 0;
    if (pos >= limit_ || max == 0)
        return nullptr;
    // avail may still come out smaller than max, down to one byte, where the window or the cache
    // ends.
    max = static_cast<size_t>(std::min<uint64_t>({max, limit_ - pos, cache_size}));
    reach_ = std::max(reach_, pos + max);
    const uint64_t abs = start_ + pos;
    // stored counts the file's bytes that sit unmoved from start_, and only those may come from
    // the window: all of them for a plain candidate, 12 blocks with a map, the first piece with
    // pieces.
    const uint64_t stored = pieces_.empty() ? (map_block_ ? 12ull * map_block_ : UINT64_MAX) : pieces_[0].len;
    if (pos < stored && window_ && abs >= window_pos_ && abs < window_pos_ + window_len_) {
        avail = std::min<size_t>(max, window_len_ - size_t(abs - window_pos_));
        avail = size_t(std::min<uint64_t>(avail, stored - pos));
        return window_ + (abs - window_pos_);
    }
    if (cache_len_ && abs >= cache_pos_ && abs < cache_pos_ + cache_len_) {
        avail = std::min<size_t>(max, cache_len_ - size_t(abs - cache_pos_));
        return cache_.data() + (abs - cache_pos_);
    }
    // Nothing is in memory, so get() loads the cache from pos; the second call then takes the
    // cache branch, which keeps the recursion one level deep.
    const uint8_t *p = get(pos, 1);
    if (!p)
        return nullptr;
    return span(pos, max, avail);
}

bool carve_cursor_c::u8(uint64_t pos, uint8_t &v)
{
    const uint8_t *p = get(pos, 1);
    return p ? (v = *p, true) : false;
}
bool carve_cursor_c::le16(uint64_t pos, uint16_t &v)
{
    const uint8_t *p = get(pos, 2);
    return p ? (v = load_le16(p), true) : false;
}
bool carve_cursor_c::le32(uint64_t pos, uint32_t &v)
{
    const uint8_t *p = get(pos, 4);
    return p ? (v = load_le32(p), true) : false;
}
bool carve_cursor_c::le64(uint64_t pos, uint64_t &v)
{
    const uint8_t *p = get(pos, 8);
    return p ? (v = load_le64(p), true) : false;
}
bool carve_cursor_c::be16(uint64_t pos, uint16_t &v)
{
    const uint8_t *p = get(pos, 2);
    return p ? (v = load_be16(p), true) : false;
}
bool carve_cursor_c::be32(uint64_t pos, uint32_t &v)
{
    const uint8_t *p = get(pos, 4);
    return p ? (v = load_be32(p), true) : false;
}
bool carve_cursor_c::be64(uint64_t pos, uint64_t &v)
{
    const uint8_t *p = get(pos, 8);
    return p ? (v = load_be64(p), true) : false;
}

bool carve_cursor_c::equals(uint64_t pos, std::string_view bytes)
{
    const uint8_t *p = get(pos, bytes.size());
    return p && std::memcmp(p, bytes.data(), bytes.size()) == 0;
}

bool carve_cursor_c::crc32(uint64_t pos, uint64_t len, uint32_t &crc)
{
    // Written without pos + len so a huge len cannot wrap; pos equal to limit_ with len 0 passes
    // and gives the CRC of no bytes.
    if (pos > limit_ || len > limit_ - pos)
        return false;
    // The CRC is fed span by span, so a range far larger than the cache is checked without holding
    // all of it.
    uLong value = ::crc32(0L, Z_NULL, 0);
    while (len > 0) {
        size_t avail = 0;
        const uint8_t *p = span(pos, static_cast<size_t>(std::min<uint64_t>(len, cache_size)), avail);
        if (!p)
            return false;
        value = ::crc32(value, p, static_cast<uInt>(avail));
        pos += avail;
        len -= avail;
    }
    crc = uint32_t(value);
    return true;
}

int64_t carve_cursor_c::find(uint64_t from, uint64_t to, std::string_view needle)
{
    const size_t n = needle.size();
    if (n == 0 || n > 4096)
        return -1;
    to = std::min(to, limit_);
    uint64_t pos = from;
    while (pos < to && to - pos >= n) {
        size_t avail = 0;
        // Ask for a chunk that overlaps the next one by n - 1 bytes so matches across chunks are seen.
        const uint8_t *p = span(pos, static_cast<size_t>(std::min<uint64_t>(to - pos, cache_size)), avail);
        if (!p)
            return -1;
        // A span that stops at the end of the window or the cache can return fewer than n bytes;
        // get() then fetches n contiguous bytes at pos, so a match that starts there is still
        // tested.
        if (avail < n) {
            p = get(pos, n);
            if (!p)
                return -1;
            avail = n;
        }
        const void *hit = memmem(p, avail, needle.data(), n);
        if (hit)
            return static_cast<int64_t>(pos + uint64_t(static_cast<const uint8_t *>(hit) - p));
        // With n 4 and avail 1000, pos moves by 997, so the last three bytes are searched again
        // along with what follows; avail is at least n here, so pos always moves forward.
        pos += avail - (n - 1);
    }
    return -1;
}

void carve_cursor_c::set_block_map(uint32_t block_size)
{
    // Sizes outside 1024..65536 turn the map off; cached bytes were read under the old layout and
    // are dropped.
    map_block_ = block_size >= 1024 && block_size <= 65536 ? block_size : 0;
    cache_len_ = 0;
}

// With 1024-byte blocks (per 256): i 11 gives 0; i 12 gives 1, the single indirect block; i 268
// gives 3 (the single, the double and the first single under it), so data block 268 lies at block
// 271 of the run.
uint64_t carve_cursor_c::map_blocks_before(uint64_t i) const
{
    const uint64_t per = map_block_ / 4; // block numbers in one map block
    if (i < 12)
        return 0;
    i -= 12;
    if (i < per)
        return 1; // the single indirect block
    i -= per;
    if (i < per * per)
        return 1 + 1 + (1 + i / per); // and the double one, with its single ones
    i -= per * per;
    // and the triple one, with its double and single ones
    return 1 + (1 + per) + 1 + (1 + i / (per * per)) + (1 + i / per);
}

uint64_t carve_cursor_c::map_next_change(uint64_t i) const
{
    const uint64_t per = map_block_ / 4;
    // With per 256: i 0..11 give 12, i 12..267 give 268, and i 268 gives 524.
    return i < 12 ? 12 : 12 + per * ((i - 12) / per + 1);
}

bool carve_cursor_c::map_check_to(uint64_t i)
{
    // Groups are checked only up to i, so a walker that stops early never reads the rest; a
    // failure stays in map_end_, and every later request at or past it fails at once.
    while (map_next_check_ <= i) {
        if (map_next_check_ >= map_end_)
            return false;
        // The map blocks in front of data block b: each starts with the number of the block
        // right behind it (its first data block, or its first lower map block).
        const uint64_t b = map_next_check_;
        // With 1024-byte blocks: b 12 gives first 12 and last 12, the single indirect block; b 268
        // gives 269 and 270, the double block and the first single block under it.
        const uint64_t first = b - 1 + map_blocks_before(b - 1) + 1, last = b + map_blocks_before(b) - 1;
        for (uint64_t q = first; q <= last; ++q) {
            uint8_t entries[8];
            const uint64_t at = start_ + q * map_block_;
            const int64_t own = int64_t(at / map_block_);
            // at is block-aligned only when start_ is, so a misaligned candidate fails here and
            // its data ends at b.
            bool ok = at % map_block_ == 0 && source_.read_at(at, entries, sizeof entries) == int64_t(sizeof entries);
            const uint32_t e0 = ok ? load_le32(entries) : 0, e1 = ok ? load_le32(entries + 4) : 0;
            ok = ok && e0 != 0;
            // Block numbers count from the file system's start, which the source may not share.
            if (ok && !map_base_known_) {
                // The first good block fixes the offset between the source's block numbers and the
                // file system's: own 100 holding 5101 gives base 5000, and each later block must
                // then hold its own number + 1 + 5000.
                map_base_ = int64_t(e0) - (own + 1);
                map_base_known_ = true;
            }
            ok = ok && int64_t(e0) == own + 1 + map_base_;
            // A single indirect block lists data blocks one after the other (or ends the file).
            if (ok && q == last)
                ok = e1 == 0 || e1 == e0 + 1;
            if (!ok) {
                // Data blocks from b on are no longer readable: locate() fails for them.
                map_end_ = b;
                return false;
            }
        }
        map_next_check_ = map_next_change(b);
    }
    return true;
}

bool carve_cursor_c::locate(uint64_t at, uint64_t &abs, uint64_t &run)
{
    if (map_block_) {
        const uint64_t i = at / map_block_;
        if (!map_check_to(i))
            return false;
        // With 1024-byte blocks, at 12300 is data block 12 at offset 12; one map block lies before
        // it, so abs is start_ + 13 * 1024 + 12, and run is 268 * 1024 - 12300 = 262132 bytes, up
        // to the next map block.
        abs = start_ + (i + map_blocks_before(i)) * map_block_ + at % map_block_;
        run = map_next_change(i) * map_block_ - at;
        return true;
    }
    // upper_bound finds the first piece that starts after at, so the one before it is the only
    // piece that can hold at; at past its end lies past the last piece.
    auto p = std::upper_bound(pieces_.begin(), pieces_.end(), at, [](uint64_t v, const piece_s &q) { return v < q.at; });
    if (p == pieces_.begin() || at >= (p - 1)->at + (p - 1)->len)
        return false;
    --p;
    abs = p->abs + (at - p->at);
    run = p->at + p->len - at;
    return true;
}

void carve_cursor_c::mapped_fill(uint64_t pos)
{
    const uint64_t want = std::min<uint64_t>(cache_size, limit_ - pos);
    uint64_t got = 0;
    uint64_t abs = 0, run = 0;
    // Goes run by run until the cache's worth is in or locate() fails, so the cache may end up
    // shorter than want, or empty when the first byte cannot be placed.
    while (got < want && locate(pos + got, abs, run)) {
        run = std::min(run, want - got);
        const int64_t read = source_.read_at(abs, cache_.data() + got, size_t(run));
        if (read <= 0)
            break;
        got += uint64_t(read);
        if (uint64_t(read) < run)
            break;
    }
    // cache_pos_ holds start_ plus the file position, matching the abs that get() and span()
    // compute, not where the bytes were read.
    cache_pos_ = start_ + pos;
    cache_len_ = size_t(got);
}

void carve_cursor_c::set_pieces(std::vector<std::pair<uint64_t, uint64_t>> pieces)
{
    pieces_.clear();
    uint64_t at = 0;
    // Zero-length pieces are dropped, so no two pieces share a start and locate() lands on the one
    // that holds the byte.
    for (const auto &[abs, len] : pieces)
        if (len) {
            pieces_.push_back({at, abs, len});
            at += len;
        }
    // Pieces turn the block map off, and the cache is dropped because it holds bytes in the old
    // layout.
    map_block_ = 0;
    cache_len_ = 0;
}

uint64_t carve_cursor_c::mapped_end(uint64_t size) const
{
    if (!map_block_ || size == 0)
        return size;
    // With 1024-byte blocks and size 12289, the last byte is data block 12 at offset 0 with one
    // map block before it, so the file ends at 13 * 1024 + 1 = 13313 on the disk.
    const uint64_t last = size - 1, i = last / map_block_;
    return (i + map_blocks_before(i)) * map_block_ + last % map_block_ + 1;
}

std::vector<std::pair<uint64_t, uint64_t>> carve_cursor_c::mapped_skips(uint64_t size) const
{
    std::vector<std::pair<uint64_t, uint64_t>> skips;
    if (!map_block_)
        return skips;
    // One range per change point below size: with 1024-byte blocks and size 12289, b 12 gives
    // [12288, 13312), the single indirect block, and the loop stops at b 268.
    for (uint64_t b = 12; b * map_block_ < size; b = map_next_change(b)) {
        const uint64_t first = b - 1 + map_blocks_before(b - 1) + 1, end = b + map_blocks_before(b);
        skips.emplace_back(first * map_block_, end * map_block_);
    }
    return skips;
}

uint64_t carve_cursor_c::unreadable_end(uint64_t pos) const
{
    // Files read as pieces are not looked up, and with no recorded bad sectors there is nothing to
    // find.
    if (pos >= limit_ || bad_sector_count() == 0 || !pieces_.empty())
        return pos;
    // With a block map the file's bytes are not where they lie; the map's own blocks are not its.
    const uint64_t at = map_block_ ? mapped_end(pos + 1) - 1 : pos;
    // A one-byte query first tells whether the byte itself was unreadable, before the wider query
    // that finds where its run ends.
    const QList<byte_range_s> bad = bad_sectors_within(source_.medium_key(), start_ + at, 1);
    if (bad.isEmpty())
        return pos;
    const QList<byte_range_s> run = bad_sectors_within(source_.medium_key(), start_ + at, limit_ - at);
    // The first range reported from at is taken as the run that holds it; its distance past at is
    // added to pos. For example, at 4096 with the run ending at start_ + 8192 gives pos + 4096,
    // capped at limit_.
    const uint64_t run_end = run.first().offset + run.first().length - start_;
    return std::min(limit_, pos + (run_end - at));
}
