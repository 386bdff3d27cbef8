// PNG: chunks (length, type, data, CRC) from IHDR to IEND. Every chunk's CRC is checked: a file
// whose CRCs fail, or whose chunks stop before IEND, is reported as partial up to where its
// structure stops being valid.
#include "engines/carve/carve_format.h"

namespace {

bool chunk_type_ok(const uint8_t *t)
{
    for (int i = 0; i < 4; ++i)
        if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z')))
            return false;
    return true;
}

class png_format_c final : public carve_format_c {
public:
    const char *name() const override { return "png"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, "\x89PNG\r\n\x1A\n"}};
    }
    uint64_t default_max_size() const override { return 256 * carve_mib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        if (!cur.equals(8, std::string_view("\0\0\0\x0DIHDR", 8)))
            return {};
        uint64_t pos = 8;
        bool crc_failed = false;
        for (;;) {
            const uint8_t *h = cur.get(pos, 8);
            const uint32_t len = h ? load_be32(h) : 0;
            const bool end = h && std::memcmp(h + 4, "IEND", 4) == 0; // h dies with the next read
            uint32_t crc = 0, stored = 0;
            if (!h || !chunk_type_ok(h + 4) || len > 0x7FFFFFFFu || pos + 12 + len > cur.limit() ||
                !cur.crc32(pos + 4, 4 + uint64_t(len), crc) || !cur.be32(pos + 8 + len, stored))
                return pos > 8 ? carve_hit_s{"png", pos, proof_partial} : carve_hit_s{};
            if (crc != stored) {
                // The chunk holds foreign data from some point on; its length may still be right.
                if (pos == 8)
                    return {};
                crc_failed = true;
            }
            pos += 12 + uint64_t(len);
            if (end)
                return {"png", pos, crc_failed ? proof_partial : proof_whole};
        }
    }
};

} // namespace

const carve_format_c &format_png()
{
    static const png_format_c format;
    return format;
}
