// AAC in ADTS frames: a 12-bit sync, then a header whose fixed part (MPEG version, profile,
// sample rate, channels) repeats in every frame and whose frame length leads to the next one.
// Twelve bits of sync are weak evidence, so a file needs many consecutive frames to count.
#include "engines/carve/carve_format.h"

namespace {

constexpr int min_frames = 32;

struct adts_s {
    uint32_t fixed = 0; // the bits that every frame of a stream shares
    uint32_t length = 0;
};

bool adts_header(const uint8_t *h, adts_s &out)
{
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
        return false; // sync, layer 0
    const unsigned rate = (h[2] >> 2) & 0x0F;
    const unsigned channels = (h[2] & 1) << 2 | h[3] >> 6;
    if (rate >= 12 || channels == 0 || (h[2] >> 6) == 3)
        return false; // reserved rates, channels given in the stream, reserved profile
    const bool crc = !(h[1] & 1);
    out.length = uint32_t(h[3] & 3) << 11 | uint32_t(h[4]) << 3 | h[5] >> 5;
    out.fixed = uint32_t(h[1]) << 16 | uint32_t(h[2] & 0xFD) << 8 | (h[3] & 0xC0);
    return out.length >= (crc ? 9u : 7u);
}

class aac_format_c final : public carve_format_c {
public:
    const char *name() const override { return "aac"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, "\xFF\xF1"}, {0, "\xFF\xF9"}, {0, "\xFF\xF0"}, {0, "\xFF\xF8"}};
    }
    uint64_t default_max_size() const override { return 512 * carve_mib; }
    bool strong() const override { return false; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 7);
        adts_s first;
        if (!h || !adts_header(h, first))
            return {};
        uint64_t pos = 0;
        int frames = 0;
        for (; frames < 100000000; ++frames) {
            const uint8_t *f = cur.get(pos, 7);
            adts_s frame;
            if (!f || !adts_header(f, frame) || frame.fixed != first.fixed || frame.length > cur.limit() - pos)
                break;
            pos += frame.length;
        }
        if (frames < min_frames)
            return {};
        return {"aac", pos, proof_unproven};
    }
};

} // namespace

const carve_format_c &format_aac()
{
    static const aac_format_c format;
    return format;
}
