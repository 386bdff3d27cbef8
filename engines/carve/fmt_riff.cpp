// RIFF (wav, avi, webp): the size in the RIFF header; an AVI continues with any RIFF AVIX
// chunks that follow it (files over 1 GiB).
#include "engines/carve/carve_format.h"

#include <algorithm>

namespace {

bool fourcc_ok(const uint8_t *p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return true;
}

class riff_format_c final : public carve_format_c {
public:
    const char *name() const override { return "riff"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, "RIFF"}}; }
    uint64_t default_max_size() const override { return 4 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 20);
        if (!h || !fourcc_ok(h + 12))
            return {};
        const uint64_t size = uint64_t(load_le32(h + 4)) + 8;
        const char *ext = nullptr;
        if (std::memcmp(h + 8, "WAVE", 4) == 0)
            ext = "wav";
        else if (std::memcmp(h + 8, "AVI ", 4) == 0 && std::memcmp(h + 12, "LIST", 4) == 0)
            ext = "avi";
        else if (std::memcmp(h + 8, "WEBP", 4) == 0 && std::memcmp(h + 12, "VP8", 3) == 0)
            ext = "webp";
        if (!ext || size < 20 || size > cur.limit())
            return {};
        uint64_t end = size;
        if (ext[0] == 'a') {
            for (int i = 0; i < 1024; ++i) {
                const uint8_t *x = cur.get(end, 12);
                if (!x || std::memcmp(x, "RIFF", 4) != 0 || std::memcmp(x + 8, "AVIX", 4) != 0)
                    break;
                const uint64_t more = uint64_t(load_le32(x + 4)) + 8;
                if (more > cur.limit() - end)
                    break;
                end += more;
            }
        }
        return {ext, end, chunks_proven(cur, size) ? proof_whole : proof_unproven};
    }

private:
    // The chunks inside the RIFF fill it exactly, and a valid chunk header follows the largest
    // one (a file cut into fragments would have foreign data there).
    static bool chunks_proven(carve_cursor_c &cur, uint64_t size)
    {
        uint64_t pos = 12, largest = 0;
        bool confirmed = false;
        for (int i = 0; i < 100000 && pos < size; ++i) {
            const uint8_t *c = cur.get(pos, 8);
            if (!c || !fourcc_ok(c))
                return false;
            const uint64_t len = (uint64_t(load_le32(c + 4)) + 1) & ~uint64_t(1);
            if (len > size - pos - 8 + 1)
                return false;
            confirmed = len <= largest;
            largest = std::max(largest, len);
            pos += 8 + len;
        }
        return confirmed && pos >= size && pos <= size + 1;
    }
};

} // namespace

const carve_format_c &format_riff()
{
    static const riff_format_c format;
    return format;
}
