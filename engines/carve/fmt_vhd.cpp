// Dynamic and differencing VHD images: a copy of the footer at the start ("conectix", with its
// checksum), the dynamic header ("cxsparse") and the block allocation table, whose blocks
// (bitmap and data) lie before the footer that ends the file. The file is whole when that
// footer repeats the copy at the start. Fixed images keep their only footer at their end and
// cannot be found from their start.
#include "engines/carve/carve_format.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t checksum(const uint8_t *p, size_t n, size_t field)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        if (i < field || i >= field + 4)
            sum += p[i];
    return ~sum;
}

class vhd_format_c final : public carve_format_c {
public:
    const char *name() const override { return "vhd"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, "conectix"}}; }
    uint64_t default_max_size() const override { return 64 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *f = cur.get(0, 512);
        if (!f)
            return {};
        uint8_t footer[512];
        std::memcpy(footer, f, 512);
        const uint64_t header_at = load_be64(footer + 16);
        const uint32_t type = load_be32(footer + 60);
        if (load_be32(footer + 12) != 0x00010000u || (type != 3 && type != 4) ||
            checksum(footer, 512, 64) != load_be32(footer + 64) || header_at < 512 || header_at % 512 ||
            header_at > cur.limit())
            return {};
        const uint8_t *d = cur.get(header_at, 1024);
        if (!d || std::memcmp(d, "cxsparse", 8) != 0 || checksum(d, 1024, 36) != load_be32(d + 36))
            return {};
        const uint64_t bat = load_be64(d + 16);
        const uint32_t entries = load_be32(d + 28), block = load_be32(d + 32);
        if (block < 512 || (block & (block - 1)) || block > 256 * carve_mib || entries > (1u << 24) ||
            bat < 512 || bat > cur.limit())
            return {};
        const uint64_t bitmap = ((uint64_t(block) / 512 + 7) / 8 + 511) / 512 * 512;
        uint64_t end = std::max<uint64_t>(header_at + 1024, (bat + 4ull * entries + 511) / 512 * 512);
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t sector = 0;
            if (!cur.be32(bat + 4ull * i, sector))
                return {};
            if (sector == 0xFFFFFFFFu)
                continue;
            end = std::max(end, uint64_t(sector) * 512 + bitmap + block);
        }
        if (end > cur.limit() || cur.limit() - end < 512)
            return {"vhd", std::min(end, cur.limit()), proof_partial};
        const uint8_t *tail = cur.get(end, 512);
        if (tail && std::memcmp(tail, footer, 512) == 0)
            return {"vhd", end + 512, proof_whole};
        return {"vhd", end, proof_partial};
    }
};

} // namespace

const carve_format_c &format_vhd()
{
    static const vhd_format_c format;
    return format;
}
