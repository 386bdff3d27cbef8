// MPEG program streams (mpg, vob): pack headers (MPEG-1 and MPEG-2, with their stuffing), the
// system header and PES packets walked by their lengths to the program end code. A stream
// without an end code ends where the packets stop.
#include "engines/carve/carve_format.h"

namespace {

class mpg_format_c final : public carve_format_c {
public:
    const char *name() const override { return "mpg"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, std::string_view("\x00\x00\x01\xBA", 4)}};
    }
    uint64_t default_max_size() const override { return 8 * carve_gib; }
    bool repeats_inside() const override { return true; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        uint64_t pos = 0;
        int packs = 0;
        for (;;) {
            const uint8_t *h = cur.get(pos, 6);
            if (!h || h[0] != 0 || h[1] != 0 || h[2] != 1)
                break;
            const uint8_t id = h[3];
            if (id == 0xB9)
                return packs >= 2 ? carve_hit_s{"mpg", pos + 4} : carve_hit_s{};
            const uint64_t len = id == 0xBA ? pack_length(cur, pos) : id >= 0xBB ? 6 + uint64_t(load_be16(h + 4)) : 0;
            if (len == 0 || len > cur.limit() - pos)
                break; // not a packet, or one the volume or the size cap cuts
            packs += id == 0xBA;
            pos += len;
        }
        // No end code: what walked is the stream, if it is more than a header.
        return packs >= 2 ? carve_hit_s{"mpg", pos, proof_unproven} : carve_hit_s{};
    }

private:
    // Length of the pack header at pos, 0 when it is not one.
    static uint64_t pack_length(carve_cursor_c &cur, uint64_t pos)
    {
        const uint8_t *p = cur.get(pos, 14);
        if (!p)
            return 0;
        if ((p[4] & 0xC4) == 0x44) { // MPEG-2: '01' and marker bits
            if ((p[6] & 0x04) == 0 || (p[8] & 0x04) == 0 || (p[9] & 0x01) == 0 || (p[12] & 0x03) != 0x03)
                return 0;
            return 14 + uint64_t(p[13] & 7);
        }
        if ((p[4] & 0xF1) == 0x21) // MPEG-1: '0010' and a marker bit
            return (p[6] & 1) && (p[8] & 1) && (p[9] & 0x80) && (p[11] & 1) ? 12 : 0;
        return 0;
    }
};

} // namespace

const carve_format_c &format_mpg()
{
    static const mpg_format_c format;
    return format;
}
