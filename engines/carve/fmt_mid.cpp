// Standard MIDI files: the MThd chunk names the number of tracks; the MTrk chunks follow, each
// ending with the end-of-track event. The file is whole when all its tracks are there and end
// as they must.
#include "engines/carve/carve_format.h"

namespace {

bool chunk_id_ok(const uint8_t *p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return true;
}

class mid_format_c final : public carve_format_c {
public:
    const char *name() const override { return "mid"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, std::string_view("MThd\0\0\0\x06", 8)}}; }
    uint64_t default_max_size() const override { return 64 * carve_mib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 14);
        if (!h)
            return {};
        const uint16_t format = load_be16(h + 8), tracks = load_be16(h + 10), division = load_be16(h + 12);
        if (format > 2 || tracks == 0 || (format == 0 && tracks != 1) || division == 0)
            return {};
        uint64_t pos = 14;
        unsigned found = 0;
        bool ends_ok = true;
        while (found < tracks) {
            const uint8_t *c = cur.get(pos, 8);
            if (!c || !chunk_id_ok(c))
                break;
            const bool track = std::memcmp(c, "MTrk", 4) == 0;
            const uint64_t len = load_be32(c + 4);
            if (len > cur.limit() - pos - 8)
                break;
            if (track) {
                ++found;
                // The last event: meta event 0x2F with no data.
                if (len < 4 || !cur.equals(pos + 8 + len - 3, std::string_view("\xFF\x2F\x00", 3)))
                    ends_ok = false;
            }
            pos += 8 + len;
        }
        if (found == 0)
            return {};
        return {"mid", pos, found == tracks && ends_ok ? proof_whole : proof_partial};
    }
};

} // namespace

const carve_format_c &format_mid()
{
    static const mid_format_c format;
    return format;
}
