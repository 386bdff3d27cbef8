// XZ: the stream header (flags and their CRC), then the first stream footer whose flags match
// the header's, whose CRC checks out and whose backward size points at an index.
#include "engines/carve/carve_format.h"

namespace {

class xz_format_c final : public carve_format_c {
public:
    const char *name() const override { return "xz"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, std::string_view("\xFD" "7zXZ\x00", 6)}};
    }
    uint64_t default_max_size() const override { return 4 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        uint16_t flags = 0;
        uint32_t crc = 0, stored = 0;
        if (!cur.le16(6, flags) || (flags & 0xF0FF) != 0 || !cur.crc32(6, 2, crc) || !cur.le32(8, stored) || crc != stored)
            return {};
        for (uint64_t from = 12;;) {
            const int64_t at = cur.find(from, cur.limit(), "YZ");
            if (at < 0)
                return {};
            from = uint64_t(at) + 1;
            const uint64_t footer = uint64_t(at) - 10; // at >= 12, so footer >= 2
            uint32_t backward = 0;
            uint16_t footer_flags = 0;
            uint8_t indicator = 1;
            if (footer % 4 != 0 || !cur.le16(footer + 8, footer_flags) || footer_flags != flags ||
                !cur.crc32(footer + 4, 6, crc) || !cur.le32(footer, stored) || crc != stored ||
                !cur.le32(footer + 4, backward))
                continue;
            const uint64_t index_size = (uint64_t(backward) + 1) * 4;
            if (index_size > footer - 12 || !cur.u8(footer - index_size, indicator) || indicator != 0)
                continue;
            return {"xz", footer + 12};
        }
    }
};

} // namespace

const carve_format_c &format_xz()
{
    static const xz_format_c format;
    return format;
}
