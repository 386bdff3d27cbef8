// JPEG: the marker segments are walked by their lengths to EOI, so an EXIF thumbnail (inside
// APP1) never ends the file early; entropy-coded data is scanned for the next real marker.
// A file cut into fragments shows itself in its entropy-coded data: a sector that cannot be
// part of it (all one byte value, or all text), restart markers out of sequence, or a marker
// that is not one. When the Huffman-coded data continues in a sector further on and decodes to
// the end of the image there, the file is carved in its two fragments; otherwise it ends at the
// sector where the foreign data begins and is reported as partial.
#include "engines/carve/carve_format.h"
#include "engines/carve/jpeg_entropy.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t sector = 512;
constexpr uint64_t max_gap = 8 * carve_mib; // how far behind its first fragment the second is looked for

bool text_byte(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F); }

// A sector a baseline entropy coder hardly writes: text, or one byte value throughout. (Large
// flat pictures can come close, so a file cut here is decoded before it is called cut.)
// Progressive refinement scans write such runs freely and are not checked this way.
bool foreign_sector(const uint8_t *p)
{
    bool same = true, text = true;
    for (size_t i = 0; i < sector && (same || text); ++i) {
        same = same && p[i] == p[0];
        text = text && text_byte(p[i]);
    }
    return same || text;
}

struct entropy_end_s {
    uint64_t marker = 0; // position of the marker that ends the data, or 0
    uint64_t cut = 0;    // when marker is 0: where the file's own data ends
};

class jpg_format_c final : public carve_format_c {
public:
    const char *name() const override { return "jpg"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, "\xFF\xD8\xFF"}}; }
    uint64_t default_max_size() const override { return 256 * carve_mib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        uint8_t first = 0;
        if (!cur.u8(3, first) || !(first >= 0xC0 && first != 0xFF && first != 0xD8 && first != 0xD9))
            return {};
        uint64_t pos = 2;
        bool seen_frame = false, seen_scan = false, progressive = false;
        // Once a scan has been read, a broken structure means the rest is not this file's.
        const auto broken = [&](uint64_t at) {
            // A length read from the disk may point past the end: the data stops there at the latest.
            const uint64_t cut = std::min(at, cur.limit()) / sector * sector;
            if (!seen_scan || cut == 0)
                return carve_hit_s{};
            jpeg_fragments_s two;
            if (jpeg_find_second_fragment(cur, cut, max_gap, two))
                return two.first_end == 0 ? carve_hit_s{"jpg", two.second_end}
                                          : carve_hit_s{"jpg", two.second_end, proof_whole, two.first_end, two.second_start};
            return carve_hit_s{"jpg", cut, proof_partial};
        };
        for (;;) {
            const uint8_t *m = cur.get(pos, 2);
            if (!m || m[0] != 0xFF)
                return broken(pos);
            const uint8_t marker = m[1];
            if (marker == 0xFF) { // fill byte
                ++pos;
                continue;
            }
            if (marker == 0xD9)
                return seen_frame ? carve_hit_s{"jpg", pos + 2} : carve_hit_s{};
            if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
                pos += 2;
                continue;
            }
            if (marker == 0x00 || marker == 0xD8)
                return broken(pos);
            uint16_t len = 0;
            if (!cur.be16(pos + 2, len) || len < 2)
                return broken(pos);
            if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC))
                seen_frame = true;
            if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE)
                progressive = true;
            pos += 2 + uint64_t(len);
            if (marker == 0xDA) {
                if (!seen_frame)
                    return broken(pos);
                seen_scan = true;
                const entropy_end_s end = skip_entropy(cur, pos, progressive);
                if (end.marker == 0)
                    return broken(end.cut);
                pos = end.marker;
            }
        }
    }

private:
    // Scans entropy-coded data from pos to the first marker that is not a stuffed 00 or the
    // next restart marker, checking every whole sector it passes.
    static entropy_end_s skip_entropy(carve_cursor_c &cur, uint64_t pos, bool progressive)
    {
        uint64_t checked = (pos + sector - 1) / sector * sector; // next sector to check
        int restart = 0;
        for (;;) {
            size_t avail = 0;
            const uint8_t *p = cur.span(pos, carve_cursor_c::cache_size, avail);
            if (!p)
                return {0, pos};
            const uint8_t *ff = static_cast<const uint8_t *>(std::memchr(p, 0xFF, avail));
            const uint64_t data_end = ff ? pos + uint64_t(ff - p) : pos + avail;
            // p may be invalid after the reads below.
            bool passed_unreadable = false;
            for (; checked + sector <= data_end; checked += sector) {
                const uint8_t *s = cur.get(checked, sector);
                if (progressive || !s || !foreign_sector(s))
                    continue;
                // Zeros where sectors could not be read: the data goes on behind them, and the
                // restart markers there continue a count that was lost with them.
                const uint64_t behind = cur.unreadable_end(checked);
                if (behind == checked)
                    return {0, checked};
                pos = checked = behind;
                restart = -1;
                passed_unreadable = true;
                break;
            }
            if (passed_unreadable)
                continue;
            pos = data_end;
            if (!ff)
                continue;
            uint8_t next = 0;
            if (!cur.u8(pos + 1, next))
                return {0, pos};
            if (next == 0x00 || next == 0xFF) {
                pos += next == 0xFF ? 1 : 2;
                continue;
            }
            if (next >= 0xD0 && next <= 0xD7) {
                if (restart >= 0 && next - 0xD0 != restart)
                    return {0, pos};
                restart = next - 0xD0;
                restart = (restart + 1) & 7;
                pos += 2;
                continue;
            }
            return {pos, 0};
        }
    }
};

} // namespace

const carve_format_c &format_jpg()
{
    static const jpg_format_c format;
    return format;
}
