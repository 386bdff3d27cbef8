// TrueType and OpenType fonts: the table directory (its search fields must agree with the
// table count) and the file ends where the furthest table ends, padded to four bytes.
#include "engines/carve/carve_format.h"

#include <algorithm>

namespace {

class ttf_format_c final : public carve_format_c {
public:
    const char *name() const override { return "ttf"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, std::string_view("\x00\x01\x00\x00", 4)}, {0, "OTTO"}, {0, "true"}};
    }
    uint64_t default_max_size() const override { return 256 * carve_mib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 12);
        if (!h)
            return {};
        // "OTTO" fonts have CFF outlines and get "otf"; the other two signatures give "ttf".
        const bool cff = h[0] == 'O';
        const uint16_t tables = load_be16(h + 4), range = load_be16(h + 6);
        const uint16_t selector = load_be16(h + 8), shift = load_be16(h + 10);
        if (tables == 0 || tables > 256)
            return {};
        // power ends as the largest power of two not above the table count, log2 as its exponent:
        // for 11 tables that is 8 and 3, so range must be 128, selector 3 and shift 11 * 16 - 128
        // = 48.
        uint16_t power = 1, log2 = 0;
        while (power * 2 <= tables) {
            power *= 2;
            ++log2;
        }
        if (range != power * 16 || selector != log2 || shift != tables * 16 - range)
            return {};
        const uint64_t directory = 12 + 16ull * tables;
        uint64_t end = directory;
        for (uint16_t i = 0; i < tables; ++i) {
            const uint8_t *t = cur.get(12 + 16ull * i, 16);
            if (!t)
                return {};
            // Each table tag must be four printable ASCII characters.
            for (int k = 0; k < 4; ++k)
                if (t[k] < 0x20 || t[k] > 0x7E)
                    return {};
            const uint64_t off = load_be32(t + 8), len = load_be32(t + 12);
            // A table may not start inside the header or directory, nor run past the cursor's
            // limit.
            if (off < directory || off + len > cur.limit())
                return {};
            end = std::max(end, off + len);
        }
        // The furthest table is padded to four bytes, but the end never goes past the limit.
        end = std::min(cur.limit(), (end + 3) / 4 * 4);
        return {cff ? "otf" : "ttf", end};
    }
};

} // namespace

const carve_format_c &format_ttf()
{
    static const ttf_format_c format;
    return format;
}
