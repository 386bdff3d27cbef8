#include "engines/carve/carve_inflate.h"

#include <algorithm>
#include <cstring>

// The stream is walked symbol by symbol without producing its output: a back-reference costs
// the same whatever it copies, so the work is bounded by the compressed bits, and a stream that
// decodes to a thousand times its size (a deflate bomb) costs no more than any other. The
// checks are those a decoder makes (block types, stored lengths, complete codes, an end-of-block
// code, distances within the output so far), so data that is not deflate fails within a few
// bytes as it would with a decoder.

namespace {

class bit_reader_c {
public:
    bit_reader_c(carve_cursor_c &cur, uint64_t pos) : cur_(cur), pos_(pos) {}

    // Makes k (<= 32) bits available; past the data they read as zeros, which used() tells.
    void fill(int k)
    {
        while (count_ < k) {
            if (next_ == end_ && !refill()) {
                count_ += 8; // zeros past the end
                padded_ += 8;
                continue;
            }
            bits_ |= uint64_t(*next_++) << count_;
            count_ += 8;
        }
    }
    uint32_t peek(int k)
    {
        fill(k);
        return uint32_t(bits_ & ((uint64_t(1) << k) - 1));
    }
    void drop(int k)
    {
        bits_ >>= k;
        count_ -= k;
    }
    uint32_t take(int k)
    {
        const uint32_t v = k ? peek(k) : 0;
        drop(k);
        return v;
    }
    // True when more bits were used than the data holds.
    bool overrun() const { return padded_ > count_; }
    void align() { drop(count_ % 8); }
    // The position of the next unused byte (after align()).
    uint64_t position() const { return pos_ - uint64_t(end_ - next_) - uint64_t(count_ - padded_) / 8; }
    // Skips n whole bytes after align(); false when they are not there.
    bool skip_bytes(uint64_t n)
    {
        const uint64_t at = position() + n;
        bits_ = 0;
        count_ = padded_ = 0;
        next_ = end_ = nullptr;
        pos_ = at;
        return at <= cur_.limit();
    }

private:
    bool refill()
    {
        size_t avail = 0;
        const uint8_t *p = cur_.span(pos_, carve_cursor_c::cache_size, avail);
        if (!p)
            return false;
        next_ = p;
        end_ = p + avail;
        pos_ += avail;
        return true;
    }

    carve_cursor_c &cur_;
    uint64_t pos_; // just past the bytes handed out by the last refill
    const uint8_t *next_ = nullptr;
    const uint8_t *end_ = nullptr;
    uint64_t bits_ = 0;
    int count_ = 0;
    int padded_ = 0;
};

constexpr int fast_bits = 9;

// A canonical Huffman code: codes of up to fast_bits bits are looked up in one step, longer
// ones walked a bit at a time.
struct huffman_s {
    uint16_t count[16] = {};
    uint16_t symbol[320] = {};
    uint16_t fast[1 << fast_bits] = {}; // length << 12 | symbol, 0 for a longer code
    bool empty = true;

    // false for an over-subscribed code, or an incomplete one unless allowed (a single code of
    // one bit).
    bool build(const uint8_t *lengths, int n, bool incomplete_ok)
    {
        std::fill(std::begin(count), std::end(count), 0);
        for (int s = 0; s < n; ++s)
            ++count[lengths[s]];
        count[0] = 0;
        int left = 1, used = 0;
        for (int len = 1; len < 16; ++len) {
            left = left * 2 - count[len];
            used += count[len];
            if (left < 0)
                return false;
        }
        empty = used == 0;
        if (left > 0 && used > 0 && !(incomplete_ok && used == 1 && count[1] == 1))
            return false;
        uint16_t offs[16] = {};
        for (int len = 1; len < 15; ++len)
            offs[len + 1] = uint16_t(offs[len] + count[len]);
        for (int s = 0; s < n; ++s)
            if (lengths[s])
                symbol[offs[lengths[s]]++] = uint16_t(s);
        std::fill(std::begin(fast), std::end(fast), 0);
        uint32_t code = 0;
        int index = 0;
        for (int len = 1; len <= fast_bits; ++len) {
            for (int i = 0; i < count[len]; ++i, ++code, ++index) {
                uint32_t rev = 0;
                for (int b = 0; b < len; ++b)
                    rev |= ((code >> b) & 1u) << (len - 1 - b);
                for (uint32_t fill = rev; fill < (1u << fast_bits); fill += 1u << len)
                    fast[fill] = uint16_t(len << 12 | symbol[index]);
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for a code that is not one.
    int decode(bit_reader_c &in) const
    {
        const uint16_t hit = fast[in.peek(fast_bits)];
        if (hit) {
            in.drop(hit >> 12);
            return hit & 0xFFF;
        }
        const uint32_t bits = in.peek(15);
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= int(bits >> (len - 1)) & 1;
            const int n = count[len];
            if (code - n < first) {
                in.drop(len);
                return symbol[index + (code - first)];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }
};

constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The symbols of one Huffman-coded block; false when the data is not deflate.
bool walk_block(bit_reader_c &in, const huffman_s &lit, const huffman_s &dist, uint64_t &produced)
{
    for (;;) {
        const int sym = lit.decode(in);
        if (sym < 0 || in.overrun())
            return false;
        if (sym < 256) {
            ++produced;
            continue;
        }
        if (sym == 256)
            return true;
        const int l = sym - 257;
        if (l >= 29)
            return false;
        const uint32_t length = length_base[l] + in.take(length_extra[l]);
        const int d = dist.decode(in);
        if (d < 0 || d >= 30)
            return false;
        const uint32_t distance = dist_base[d] + in.take(dist_extra[d]);
        if (distance > produced || in.overrun())
            return false;
        produced += length;
    }
}

bool read_dynamic(bit_reader_c &in, huffman_s &lit, huffman_s &dist)
{
    const int nlen = int(in.take(5)) + 257, ndist = int(in.take(5)) + 1, ncode = int(in.take(4)) + 4;
    if (nlen > 286 || ndist > 30)
        return false;
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i)
        lengths[order[i]] = uint8_t(in.take(3));
    huffman_s codes;
    if (!codes.build(lengths, 19, false) || codes.empty)
        return false;
    std::memset(lengths, 0, sizeof lengths);
    for (int i = 0; i < nlen + ndist;) {
        const int sym = codes.decode(in);
        if (sym < 0 || in.overrun())
            return false;
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        int repeat = 0;
        uint8_t value = 0;
        if (sym == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + int(in.take(2));
        } else {
            repeat = sym == 17 ? 3 + int(in.take(3)) : 11 + int(in.take(7));
        }
        if (i + repeat > nlen + ndist)
            return false;
        while (repeat--)
            lengths[i++] = value;
    }
    if (lengths[256] == 0) // no end-of-block code
        return false;
    return lit.build(lengths, nlen, true) && dist.build(lengths + nlen, ndist, true) && !in.overrun();
}

const huffman_s &fixed_literals()
{
    static const huffman_s table = [] {
        uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        huffman_s h;
        h.build(lengths, 288, false);
        return h;
    }();
    return table;
}

const huffman_s &fixed_distances()
{
    static const huffman_s table = [] {
        uint8_t lengths[32]; // 30 and 31 have codes but are no distances
        std::fill(lengths, lengths + 32, 5);
        huffman_s h;
        h.build(lengths, 32, false);
        return h;
    }();
    return table;
}

} // namespace

bool carve_inflate_end(carve_cursor_c &cur, uint64_t pos, uint64_t &end, uint64_t &produced)
{
    bit_reader_c in(cur, pos);
    produced = 0;
    end = pos;
    huffman_s lit, dist;
    for (bool last = false; !last;) {
        last = in.take(1) != 0;
        const uint32_t type = in.take(2);
        if (in.overrun())
            return false;
        if (type == 0) {
            in.align();
            const uint32_t len = in.take(16), nlen = in.take(16);
            if (in.overrun() || len != (~nlen & 0xFFFF) || !in.skip_bytes(len))
                return false;
            produced += len;
        } else if (type == 1) {
            if (!walk_block(in, fixed_literals(), fixed_distances(), produced))
                return false;
        } else if (type == 2) {
            if (!read_dynamic(in, lit, dist) || !walk_block(in, lit, dist, produced))
                return false;
        } else {
            return false;
        }
    }
    in.align();
    end = in.position();
    return end <= cur.limit();
}
