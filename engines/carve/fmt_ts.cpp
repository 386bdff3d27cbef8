// MPEG transport streams: 188-byte packets, each starting with the sync byte 0x47, the first
// starting a payload. The file ends where the sync bytes stop.
#include "engines/carve/carve_format.h"

namespace {

constexpr uint64_t packet = 188;

class ts_format_c final : public carve_format_c {
public:
    const char *name() const override { return "ts"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, "\x47\x40"}}; }
    uint64_t default_max_size() const override { return 8 * carve_gib; }
    bool repeats_inside() const override { return true; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        // At least 16 packets in step.
        uint64_t pos = 0;
        for (;;) {
            const uint8_t *p = cur.get(pos, packet); // only whole packets count
            if (!p || p[0] != 0x47 || (p[3] & 0x30) == 0) // adaptation/payload control 00 is reserved
                break;
            pos += packet;
        }
        if (pos < 16 * packet)
            return {};
        return {"ts", pos};
    }
};

} // namespace

const carve_format_c &format_ts()
{
    static const ts_format_c format;
    return format;
}
