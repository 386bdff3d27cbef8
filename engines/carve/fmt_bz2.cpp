// BZIP2: the stream header and the first block's magic, then the blocks and the end-of-stream
// marker, which are bit-aligned. Each block header carries its CRC and the end marker the
// stream's combined CRC: the stream is whole when the block CRCs found between the markers
// combine to it (foreign data inside the stream adds or loses blocks). Streams written one
// after another (parallel compressors) are one file.
#include "engines/carve/carve_format.h"

namespace {

constexpr uint64_t block_magic = 0x314159265359ull;
constexpr uint64_t end_magic = 0x177245385090ull;
constexpr uint64_t mask48 = (1ull << 48) - 1;
// A block holds at most 900 kB before compression and grows little when it does not compress:
// no marker for this long means the stream is cut (or this is not one).
constexpr uint64_t max_block_bytes = 2 * carve_mib;

struct stream_end_s {
    uint64_t end = 0;    // byte after the stream, 0 when no end marker was found
    bool crc_ok = false; // the block CRCs combine to the stream's CRC
    uint64_t cut = 0;    // without an end: the byte where the last block marker found starts
};

// Reads bits after a 48-bit marker that ends at bit position bit (exclusive).
bool read_u32_at_bit(carve_cursor_c &cur, uint64_t bit, uint32_t &v)
{
    const uint8_t *p = cur.get(bit / 8, 5);
    if (!p)
        return false;
    const uint64_t word = uint64_t(p[0]) << 32 | uint64_t(p[1]) << 24 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 8 | p[4];
    v = uint32_t(word >> (8 - bit % 8));
    return true;
}

// Walks one stream whose header starts at pos (a block magic follows at pos + 4).
stream_end_s walk_stream(carve_cursor_c &cur, uint64_t pos)
{
    stream_end_s out;
    uint32_t combined = 0;
    uint64_t reg = 0;
    uint64_t at = pos + 4; // the first block's magic starts here, byte-aligned
    uint64_t last_marker = at;
    for (;;) {
        size_t avail = 0;
        const uint8_t *p = cur.span(at, carve_cursor_c::cache_size, avail);
        if (!p)
            return out;
        size_t used = avail;
        bool marker = false;
        uint64_t bit_end = 0, value = 0;
        for (size_t i = 0; i < avail && !marker; ++i) {
            reg = reg << 8 | p[i];
            for (int shift = 0; shift < 8; ++shift) {
                const uint64_t v = (reg >> shift) & mask48;
                if (v != block_magic && v != end_magic)
                    continue;
                bit_end = (at + i + 1) * 8 - uint64_t(shift);
                if (bit_end < (pos + 4 + 6) * 8)
                    continue;
                marker = true;
                value = v;
                used = i + 1;
                break;
            }
        }
        at += used;
        if (!marker) {
            if (at - last_marker > max_block_bytes)
                return out;
            continue;
        }
        last_marker = at;
        // p is not used past this point: the read below may replace the cursor's buffer.
        uint32_t crc = 0;
        if (!read_u32_at_bit(cur, bit_end, crc))
            return out;
        if (value == block_magic) {
            out.cut = (bit_end - 48) / 8;
            combined = (combined << 1 | combined >> 31) ^ crc;
            continue;
        }
        out.end = (bit_end + 32 + 7) / 8;
        out.crc_ok = crc == combined;
        return out;
    }
}

bool stream_header(carve_cursor_c &cur, uint64_t pos)
{
    const uint8_t *h = cur.get(pos, 10);
    return h && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9' &&
           load_be32(h + 4) == uint32_t(block_magic >> 16) && load_be16(h + 8) == uint16_t(block_magic);
}

class bz2_format_c final : public carve_format_c {
public:
    const char *name() const override { return "bz2"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, "BZh11AY&SY"}, {0, "BZh21AY&SY"}, {0, "BZh31AY&SY"}, {0, "BZh41AY&SY"}, {0, "BZh51AY&SY"},
                {0, "BZh61AY&SY"}, {0, "BZh71AY&SY"}, {0, "BZh81AY&SY"}, {0, "BZh91AY&SY"}};
    }
    uint64_t default_max_size() const override { return 4 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        if (!stream_header(cur, 0))
            return {};
        uint64_t pos = 0;
        bool whole = true;
        for (int streams = 0; streams < 1000000; ++streams) {
            const stream_end_s s = walk_stream(cur, pos);
            // A stream cut short keeps its whole blocks: the walk got that far on real data.
            if (s.end == 0)
                return pos || s.cut ? carve_hit_s{"bz2", s.cut ? s.cut : pos, proof_partial} : carve_hit_s{};
            whole = whole && s.crc_ok;
            pos = s.end;
            if (!stream_header(cur, pos))
                break;
        }
        return {"bz2", pos, whole ? proof_whole : proof_partial};
    }
};

} // namespace

const carve_format_c &format_bz2()
{
    static const bz2_format_c format;
    return format;
}
