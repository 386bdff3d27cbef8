// FLAC: metadata blocks, then audio frames. A frame has no length field; its end is where the
// CRC-16 over the frame comes out zero and either the next frame header (checked by its CRC-8)
// follows or the stream's sample count is complete.
#include "engines/carve/carve_format.h"

#include <algorithm>
#include <array>

namespace {

// Builds the MSB-first CRC-16 table for polynomial 0x8005 once, on first call, as a function-local
// static. Entry i is the register after byte i has been shifted through its top eight bits.
// crc_zero and the frame scan in carve update with table[top byte ^ data byte].
const std::array<uint16_t, 256> &crc16_table()
{
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int k = 0; k < 8; ++k)
                c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
            t[size_t(i)] = c;
        }
        return t;
    }();
    return table;
}

// Bitwise CRC-8 with polynomial 0x07, starting from 0. frame_header compares it over the header
// bytes with the byte that follows them.
uint8_t crc8(const uint8_t *p, size_t n)
{
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = uint8_t(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
}

// True when the CRC-16 over len bytes at pos (its footer included) comes out zero.
bool crc_zero(carve_cursor_c &cur, uint64_t pos, uint64_t len, const std::array<uint16_t, 256> &table)
{
    uint16_t crc = 0;
    // cur.span may give fewer bytes than asked, so done advances by avail, and each request is
    // capped at the cache size. A failed read returns false, so an unreadable range never counts
    // as a match. Since the footer is part of the range, a correct frame leaves the register at
    // zero.
    for (uint64_t done = 0; done < len;) {
        size_t avail = 0;
        const uint8_t *d = cur.span(pos + done, size_t(std::min<uint64_t>(len - done, carve_cursor_c::cache_size)), avail);
        if (!d)
            return false;
        for (size_t k = 0; k < avail; ++k)
            crc = uint16_t(crc << 8) ^ table[uint8_t(crc >> 8) ^ d[k]];
        done += avail;
    }
    return crc == 0;
}

// Checks the frame header at pos; gives its block size in samples and its length.
bool frame_header(carve_cursor_c &cur, uint64_t pos, uint32_t &samples, size_t &length)
{
    // Near the limit fewer than 16 bytes are asked for, and the bound checks below use the same
    // count.
    const uint8_t *h = cur.get(pos, 16 <= cur.limit() - pos ? 16 : size_t(cur.limit() - pos));
    // The sync is 0xFF then 0xF8 or 0xF9; the low bit of byte 1 is ignored. The low bit of byte 3
    // must be zero, and fewer than 6 bytes cannot hold a header.
    if (!h || cur.limit() - pos < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8 || (h[3] & 1))
        return false;
    const uint8_t bs = h[2] >> 4, sr = h[2] & 15;
    // Rejects block size code 0, sample rate code 15, channel assignments above 10 and sample size
    // codes 3 and 7.
    if (bs == 0 || sr == 15 || (h[3] >> 4) > 10 || ((h[3] >> 1) & 7) == 3 || ((h[3] >> 1) & 7) == 7)
        return false;
    size_t i = 4;
    // UTF-8 style frame or sample number.
    uint8_t lead = h[i];
    int extra = 0;
    if (lead >= 0xFE) return false;
    // The leading ones of the lead byte give the coded number's length in bytes. Zero ones means
    // one byte, and a single one is a continuation byte, so it is rejected. For example, lead 0xE2
    // has three ones, so i becomes 7.
    for (uint8_t m = 0x80; lead & m; m >>= 1)
        ++extra;
    if (extra == 1)
        return false;
    i += extra ? size_t(extra) : 1;
    const size_t avail = std::min<uint64_t>(16, cur.limit() - pos);
    if (i + 3 > avail)
        return false;
    // Block size codes: 1 gives 192. Codes 2–5 give 576 shifted by code−2, so 4 gives 2304. Codes
    // 6 and 7 read an 8- or 16-bit value stored minus one. Codes 8–15 give 256 shifted by code−8,
    // so 12 gives 4096.
    if (bs == 1) samples = 192;
    else if (bs <= 5) samples = 576u << (bs - 2);
    else if (bs == 6) samples = uint32_t(h[i++]) + 1;
    else if (bs == 7) { samples = (uint32_t(h[i]) << 8 | h[i + 1]) + 1; i += 2; }
    else samples = 256u << (bs - 8);
    // Sample rate codes 12–14 carry one or two extra bytes; they are only stepped over.
    if (sr == 12) i += 1;
    else if (sr == 13 || sr == 14) i += 2;
    // After the optional fields, i is the offset of the CRC-8 byte, which covers every byte before
    // it; length counts that byte too.
    if (i + 1 > avail || crc8(h, i) != h[i])
        return false;
    length = i + 1;
    return true;
}

// Reads bits MSB first through the cursor.
class bit_reader_c {
public:
    // bit_ is an absolute bit position in the cursor's data, not relative to pos.
    bit_reader_c(carve_cursor_c &cur, uint64_t pos) : cur_(cur), bit_(pos * 8) {}
    bool bits(unsigned n, uint64_t &v)
    {
        v = 0;
        for (unsigned i = 0; i < n; ++i) {
            uint8_t b = 0;
            // Each bit costs one cursor read. A failure leaves bit_ partly advanced, but every
            // caller gives up on failure.
            if (!cur_.u8(bit_ >> 3, b))
                return false;
            v = v << 1 | ((b >> (7 - (bit_ & 7))) & 1);
            ++bit_;
        }
        return true;
    }
    bool skip(uint64_t n)
    {
        // Moves without reading, so a skipped range is only checked to end within the limit, not
        // to be readable.
        bit_ += n;
        return (bit_ + 7) / 8 <= cur_.limit();
    }
    // Zeros before the next 1 bit.
    bool unary(uint64_t &zeros)
    {
        zeros = 0;
        for (;;) {
            uint8_t b = 0;
            if (!cur_.u8(bit_ >> 3, b))
                return false;
            // The bits already used are shifted out of the byte; clz on the widened value minus 24
            // counts the zeros left in it. Example: shift 2 and b 0x05 give rest 0x14, so lead is
            // 3, and the 1 bit after those zeros is consumed too.
            const unsigned shift = unsigned(bit_ & 7);
            const uint8_t rest = uint8_t(b << shift);
            if (rest) {
                const int lead = __builtin_clz(unsigned(rest)) - 24;
                zeros += uint64_t(lead);
                bit_ += uint64_t(lead) + 1;
                return true;
            }
            zeros += 8 - shift;
            bit_ += 8 - shift;
            // Gives up after about a million zeros, so a long zero-filled area is not walked to
            // the limit.
            if (zeros > 1u << 20)
                return false;
        }
    }
    // Rounds up to the byte that holds the last bit read; frames are padded to a byte boundary
    // before the CRC-16.
    uint64_t byte_end() const { return (bit_ + 7) / 8; }

private:
    carve_cursor_c &cur_;
    uint64_t bit_;
};

bool residual(bit_reader_c &br, uint32_t block, uint32_t order)
{
    uint64_t method = 0, porder = 0;
    // Walks the residual without decoding it. Method 0 uses 4-bit Rice parameters with escape 15,
    // method 1 uses 5-bit ones with escape 31, and methods 2 and 3 are rejected.
    if (!br.bits(2, method) || method > 1 || !br.bits(4, porder))
        return false;
    const unsigned pbits = method == 0 ? 4 : 5;
    const uint64_t escape = method == 0 ? 15 : 31;
    const uint64_t parts = 1ull << porder;
    // The block must split evenly into 2^porder partitions, and the first must hold at least
    // `order` samples, because the warm-up samples are not coded here. Block 4096, porder 4 and
    // order 2 give 16 partitions of 256; the first holds 254 residuals.
    if ((block >> porder) < order || (block & (parts - 1)))
        return false;
    for (uint64_t p = 0; p < parts; ++p) {
        const uint64_t n = (block >> porder) - (p == 0 ? order : 0);
        uint64_t param = 0;
        if (!br.bits(pbits, param))
            return false;
        if (param == escape) {
            uint64_t width = 0;
            // An escaped partition is a 5-bit width followed by n raw values of that width.
            if (!br.bits(5, width) || !br.skip(n * width))
                return false;
            continue;
        }
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t zeros = 0;
            // Each Rice code is a unary quotient followed by param low bits.
            if (!br.unary(zeros) || !br.skip(param))
                return false;
        }
    }
    return true;
}

// Exact length of the frame at pos, from its subframes; 0 when it cannot be walked.
uint64_t frame_length(carve_cursor_c &cur, uint64_t pos, size_t header, uint32_t block, uint32_t stream_bps)
{
    const uint8_t *h = cur.get(pos, 4);
    if (!h)
        return 0;
    const unsigned assignment = h[3] >> 4;
    // Codes 3 and 7 map to 0 and are rejected below; code 0 takes the width from STREAMINFO.
    static const uint32_t sizes[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    const uint32_t bps = ((h[3] >> 1) & 7) ? sizes[(h[3] >> 1) & 7] : stream_bps;
    if (bps == 0 || assignment > 10)
        return 0;
    // Assignments 0–7 are 1–8 independent channels; 8–10 are stereo pairs.
    const unsigned channels = assignment < 8 ? assignment + 1 : 2;
    bit_reader_c br(cur, pos + header);
    for (unsigned ch = 0; ch < channels; ++ch) {
        uint32_t width = bps;
        // The side channel is the second one for left/side and mid/side and the first for
        // side/right; it needs one more bit per sample.
        if ((assignment == 8 && ch == 1) || (assignment == 9 && ch == 0) || (assignment == 10 && ch == 1))
            ++width; // side channel
        uint64_t zero = 0, type = 0, wasted = 0;
        // Each subframe header is a zero pad bit, a 6-bit type and a wasted-bits flag.
        if (!br.bits(1, zero) || zero || !br.bits(6, type) || !br.bits(1, wasted))
            return 0;
        if (wasted) {
            uint64_t k = 0;
            // The wasted-bit count is k+1, coded in unary, and at least one bit must remain per
            // sample.
            if (!br.unary(k) || k + 1 >= width)
                return 0;
            width -= uint32_t(k + 1);
        }
        if (type == 0) {
            if (!br.skip(width))
                return 0;
        } else if (type == 1) {
            if (!br.skip(uint64_t(block) * width))
                return 0;
        } else if (type >= 8 && type <= 12) {
            // Fixed predictors (types 8–12, orders 0–4) store `order` raw warm-up samples.
            const uint32_t order = uint32_t(type - 8);
            if (!br.skip(uint64_t(order) * width) || !residual(br, block, order))
                return 0;
        } else if (type >= 32) {
            // LPC types 32–63 mean orders 1–32. After the warm-up samples come a 4-bit precision
            // minus one (15 is invalid), a 5-bit shift and `order` coefficients of precision+1
            // bits.
            const uint32_t order = uint32_t(type - 31);
            uint64_t precision = 0;
            if (!br.skip(uint64_t(order) * width) || !br.bits(4, precision) || precision == 15 ||
                !br.skip(5 + order * (precision + 1)) || !residual(br, block, order))
                return 0;
        } else {
            return 0;
        }
    }
    // Adds the two CRC-16 bytes after the padded subframes and makes the result relative to the
    // frame start.
    return br.byte_end() + 2 - pos;
}

class flac_format_c final : public carve_format_c {
public:
    const char *name() const override { return "flac"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, "fLaC"}}; }
    uint64_t default_max_size() const override { return 2 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *si = cur.get(4, 38);
        // The first metadata block must be STREAMINFO (type 0) with length 34; the modulo strips
        // the type and last-block byte.
        if (!si || (si[0] & 0x7F) != 0 || load_be32(si) % 0x1000000 != 34)
            return {};
        // Offset 6 is the maximum block size. max_frame is the 24-bit maximum frame size, where 0
        // means unknown.
        const uint32_t max_block = load_be16(si + 6);
        const uint32_t max_frame = uint32_t(si[11]) << 16 | uint32_t(si[12]) << 8 | si[13];
        // The sample count is 36 bits: the low nibble of si[17] followed by 32 more. Bits per
        // sample are 5 bits straddling si[16] and si[17], plus one.
        const uint64_t total = (uint64_t(si[17] & 15) << 32) | load_be32(si + 18);
        const uint32_t stream_bps = ((uint32_t(si[16] & 1) << 4) | (si[17] >> 4)) + 1;
        const uint8_t si_channels = si[16]; // si dies with the next read
        // A zero sample count gives no way to know when the last frame has been reached.
        if (total == 0 || max_block < 16)
            return {};
        // Metadata blocks up to the one flagged last.
        uint64_t pos = 4;
        // Each block header gives a 24-bit length; type 127 is invalid. After the flagged block,
        // pos is the first frame.
        for (int blocks = 0;; ++blocks) {
            const uint8_t *b = cur.get(pos, 4);
            if (!b || blocks > 1024 || (b[0] & 0x7F) == 127)
                return {};
            pos += 4 + (load_be32(b) & 0xFFFFFF);
            if (b[0] & 0x80)
                break;
        }
        const auto &table = crc16_table();
        uint64_t done = 0;
        while (done < total) {
            uint32_t samples = 0;
            size_t hl = 0;
            if (!frame_header(cur, pos, samples, hl))
                return {};
            const uint64_t start = pos;
            // The last frame has no next header to confirm a CRC match: walk its subframes.
            if (done + samples >= total) {
                const uint64_t len = frame_length(cur, start, hl, samples, stream_bps);
                // If the walk fails or the CRC does not match, the scan below still looks for the
                // frame's end.
                if (len && len <= cur.limit() - start && crc_zero(cur, start, len, table))
                    return {"flac", start + len};
            }
            // A frame is never longer than its samples stored verbatim (a side channel takes a
            // bit more a sample): no frame end by then means the stream is broken here.
            const uint32_t channels = ((si_channels >> 1) & 7) + 1;
            // Example: max_block 4096, 2 channels and 16 bits give 4096·2·17/8 + 64 = 17472 bytes.
            const uint64_t verbatim = uint64_t(max_block) * channels * (stream_bps + 1) / 8 + 64;
            const uint64_t cap = start + (max_frame ? max_frame + 64 : verbatim);
            // The register and p persist across chunks, so a frame may span several cursor spans.
            uint16_t crc = 0;
            uint64_t p = start;
            bool found = false;
            std::vector<uint64_t> zeros;
            while (!found) {
                size_t avail = 0;
                const uint8_t *d = cur.span(p, carve_cursor_c::cache_size, avail);
                // Reaching cap without a confirmed end rejects the whole stream.
                if (!d || p >= cap)
                    return {};
                // Positions where the CRC comes out zero are checked after the pass over the
                // chunk, because checking moves the cursor's cache.
                zeros.clear();
                for (size_t k = 0; k < avail; ++k) {
                    crc = uint16_t(crc << 8) ^ table[uint8_t(crc >> 8) ^ d[k]];
                    // A zero only counts once it lies past the header and a two-byte footer.
                    if (crc == 0 && p + k + 1 >= start + hl + 2)
                        zeros.push_back(p + k + 1);
                }
                for (uint64_t end : zeros) {
                    uint32_t ns = 0;
                    size_t nl = 0;
                    // For the last frame a zero CRC alone is taken. Otherwise the next frame's
                    // header must also pass, so a chance zero inside the data is skipped.
                    if (done + samples >= total || frame_header(cur, end, ns, nl)) {
                        pos = end;
                        found = true;
                        break;
                    }
                }
                p += avail;
            }
            done += samples;
        }
        // pos is the end of the frame that brought done to total.
        return {"flac", pos};
    }
};

} // namespace

const carve_format_c &format_flac()
{
    // A single instance is built on first call and shared by every caller.
    static const flac_format_c format;
    return format;
}
