// Microsoft cabinets: the header gives the cabinet's size; its folders point at their chains of
// data blocks. The cabinet is whole when the last data block of the last folder ends exactly at
// that size.
#include "engines/carve/carve_format.h"

#include <algorithm>

namespace {

constexpr uint16_t reserve_present = 0x0004, has_previous = 0x0001, has_next = 0x0002;

class cab_format_c final : public carve_format_c {
public:
    const char *name() const override { return "cab"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, std::string_view("MSCF\0\0\0\0", 8)}}; }
    uint64_t default_max_size() const override { return 2 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 36);
        if (!h)
            return {};
        const uint32_t size = load_le32(h + 8), files_at = load_le32(h + 16);
        const uint16_t folders = load_le16(h + 26), files = load_le16(h + 28), flags = load_le16(h + 30);
        if (h[24] != 3 || h[25] != 1 || load_le32(h + 12) != 0 || load_le32(h + 20) != 0 || folders == 0 ||
            files == 0 || size < 36 || files_at < 36 || files_at >= size || (flags & ~0x0007u))
            return {};
        if (size > cur.limit())
            return {};
        uint64_t pos = 36;
        uint64_t folder_reserve = 0, data_reserve = 0;
        if (flags & reserve_present) {
            const uint8_t *r = cur.get(36, 4);
            if (!r)
                return {};
            pos = 40 + load_le16(r);
            folder_reserve = r[2];
            data_reserve = r[3];
        }
        // Names of the previous and next cabinets of a set.
        for (const uint16_t flag : {has_previous, has_next}) {
            if (!(flags & flag))
                continue;
            for (int strings = 0; strings < 2; ++strings) {
                const int64_t nul = cur.find(pos, pos + 256, std::string_view("\0", 1));
                if (nul < 0)
                    return {};
                pos = uint64_t(nul) + 1;
            }
        }
        uint64_t data_end = 0;
        for (uint16_t f = 0; f < folders; ++f) {
            const uint8_t *folder = cur.get(pos + (8 + folder_reserve) * f, 8);
            if (!folder)
                return {};
            uint64_t at = load_le32(folder);
            const uint16_t blocks = load_le16(folder + 4);
            if (at < pos || at >= size)
                return {};
            for (uint16_t b = 0; b < blocks; ++b) {
                uint16_t len = 0, unpacked = 0;
                if (!cur.le16(at + 4, len) || !cur.le16(at + 6, unpacked) || unpacked > 32768)
                    return {"cab", size, proof_partial};
                at += 8 + data_reserve + len;
                if (at > size)
                    return {"cab", size, proof_partial};
            }
            data_end = std::max(data_end, at);
        }
        return {"cab", size, data_end == size ? proof_whole : proof_partial};
    }
};

} // namespace

const carve_format_c &format_cab()
{
    static const cab_format_c format;
    return format;
}
