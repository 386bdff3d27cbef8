// Binary netpbm pictures (P4 bitmap, P5 grey, P6 colour): a short text header gives the width,
// height and largest sample value, and so the size of the pixels that follow. Several pictures
// may follow one another in one file.
#include "engines/carve/carve_format.h"

#include <cctype>

namespace {

bool space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads a decimal number at p (after spaces and comments); advances i. false when malformed.
bool header_number(const uint8_t *p, size_t n, size_t &i, uint64_t &v)
{
    for (;;) {
        while (i < n && space(p[i]))
            ++i;
        if (i < n && p[i] == '#') {
            while (i < n && p[i] != '\n' && p[i] != '\r')
                ++i;
            continue;
        }
        break;
    }
    v = 0;
    size_t digits = 0;
    while (i < n && std::isdigit(p[i]) && digits < 9) {
        v = v * 10 + uint64_t(p[i] - '0');
        ++i;
        ++digits;
    }
    return digits > 0 && i < n && (space(p[i]) || p[i] == '#');
}

// The size of the picture at pos (header and pixels) and its kind, or 0.
uint64_t picture_size(carve_cursor_c &cur, uint64_t pos, char &kind)
{
    size_t n = 0;
    const uint8_t *p = cur.span(pos, 512, n);
    if (!p || n < 8 || p[0] != 'P' || p[1] < '4' || p[1] > '6' || !space(p[2]))
        return 0;
    kind = char(p[1]);
    size_t i = 2;
    uint64_t width = 0, height = 0, maxval = 1;
    if (!header_number(p, n, i, width) || !header_number(p, n, i, height) ||
        (kind != '4' && !header_number(p, n, i, maxval)))
        return 0;
    if (width == 0 || height == 0 || width > 1000000 || height > 1000000 || maxval == 0 || maxval > 65535)
        return 0;
    ++i; // the single whitespace byte before the pixels
    const uint64_t sample = maxval > 255 ? 2 : 1;
    const uint64_t row = kind == '4' ? (width + 7) / 8 : kind == '5' ? width * sample : 3 * width * sample;
    return uint64_t(i) + row * height;
}

class pnm_format_c final : public carve_format_c {
public:
    const char *name() const override { return "pnm"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, "P4\n"}, {0, "P5\n"}, {0, "P6\n"}, {0, "P4 "}, {0, "P5 "}, {0, "P6 "},
                {0, "P4\r"}, {0, "P5\r"}, {0, "P6\r"}};
    }
    uint64_t default_max_size() const override { return 1 * carve_gib; }
    bool strong() const override { return false; } // a short text header

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        char kind = 0;
        uint64_t end = picture_size(cur, 0, kind);
        if (end == 0 || end > cur.limit())
            return {};
        for (int more = 0; more < 10000; ++more) {
            char next = 0;
            const uint64_t size = picture_size(cur, end, next);
            if (size == 0 || next != kind || size > cur.limit() - end)
                break;
            end += size;
        }
        return {kind == '4' ? "pbm" : kind == '5' ? "pgm" : "ppm", end, proof_unproven};
    }
};

} // namespace

const carve_format_c &format_pnm()
{
    static const pnm_format_c format;
    return format;
}
