// Microsoft cabinets: the header gives the cabinet's size; its folders point at their chains of
// data blocks. The cabinet is whole when the last data block of the last folder ends exactly at
// that size and every block's checksum (where the writer set one) matches its data.
#include "engines/carve/carve_format.h"

#include <algorithm>
#include <cstring>

namespace {

// The cabinet checksum: the bytes as little-endian words XORed together, a last partial word
// taken most significant byte first.
uint32_t cab_checksum(const uint8_t *p, size_t n, uint32_t seed)
{
    uint32_t sum = seed;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        sum ^= load_le32(p + i);
    uint32_t rest = 0;
    for (; i < n; ++i)
        rest = rest << 8 | p[i];
    return sum ^ rest;
}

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
            // Folders' data follow one another: no block is walked (or summed) twice.
            if (at < pos || at >= size || at < data_end)
                return {};
            for (uint16_t b = 0; b < blocks; ++b) {
                const uint8_t *bh = cur.get(at, 8);
                if (!bh)
                    return {"cab", size, proof_partial};
                const uint32_t stored = load_le32(bh);
                const uint16_t len = load_le16(bh + 4), unpacked = load_le16(bh + 6);
                uint8_t lengths[4];
                std::memcpy(lengths, bh + 4, 4);
                const uint64_t data = at + 8 + data_reserve;
                if (unpacked > 32768 || data + len > size)
                    return {"cab", size, proof_partial};
                if (stored != 0) {
                    const uint8_t *payload = cur.get(data, len);
                    if (len && !payload)
                        return {"cab", size, proof_partial};
                    if (cab_checksum(lengths, 4, len ? cab_checksum(payload, len, 0) : 0) != stored)
                        return {"cab", size, proof_partial};
                }
                at = data + len;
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
