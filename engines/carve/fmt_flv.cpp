// FLV: the header, then tags, each followed by the size of the tag before it. The walk ends
// where no further tag starts; a tag whose trailing size does not match shows the file is cut
// there. The size the writer put in the onMetaData tag proves the end.
#include "engines/carve/carve_format.h"

#include <algorithm>
#include <cstring>

namespace {

// The "filesize" number of the script tag whose data is at pos, or 0.
uint64_t metadata_file_size(carve_cursor_c &cur, uint64_t pos, uint32_t len)
{
    size_t avail = 0;
    const uint8_t *p = cur.span(pos, std::min<uint32_t>(len, 4096), avail);
    if (!p)
        return 0;
    static const char key[] = "\x00\x08" "filesize\x00";
    const size_t key_len = sizeof(key) - 1;
    const void *hit = memmem(p, avail, key, key_len);
    if (!hit)
        return 0;
    const size_t at = size_t(static_cast<const uint8_t *>(hit) - p) + key_len;
    if (at + 8 > avail)
        return 0;
    const uint64_t bits = load_be64(p + at);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value >= 1 && value < 1e15 ? uint64_t(value) : 0;
}

class flv_format_c final : public carve_format_c {
public:
    const char *name() const override { return "flv"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, std::string_view("FLV\x01\x01", 5)}, {0, std::string_view("FLV\x01\x04", 5)},
                {0, std::string_view("FLV\x01\x05", 5)}};
    }
    uint64_t default_max_size() const override { return 4 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        uint32_t header = 0, first_previous = 1;
        if (!cur.be32(5, header) || header < 9 || header > 1024 || !cur.be32(header, first_previous) ||
            first_previous != 0)
            return {};
        uint64_t pos = uint64_t(header) + 4;
        uint64_t claimed = 0;
        int tags = 0;
        for (; tags < 10000000; ++tags) {
            const uint8_t *t = cur.get(pos, 11);
            if (!t)
                break;
            const uint8_t type = t[0] & 0x1F;
            const uint32_t len = uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
            const bool stream_zero = t[8] == 0 && t[9] == 0 && t[10] == 0;
            if ((t[0] & 0xC0) != 0 || (type != 8 && type != 9 && type != 18) || !stream_zero)
                break;
            uint32_t previous = 0;
            if (!cur.be32(pos + 11 + len, previous))
                return tags ? carve_hit_s{"flv", pos, proof_partial} : carve_hit_s{};
            if (previous != 11 + len)
                return tags ? carve_hit_s{"flv", pos, proof_partial} : carve_hit_s{};
            if (type == 18 && tags == 0)
                claimed = metadata_file_size(cur, pos + 11, len);
            pos += 11 + uint64_t(len) + 4;
        }
        if (tags == 0)
            return {};
        // A size in the metadata that the tags do not reach shows the file is cut.
        return {"flv", pos, claimed == 0 ? proof_unproven : claimed == pos ? proof_whole : proof_partial};
    }
};

} // namespace

const carve_format_c &format_flv()
{
    static const flv_format_c format;
    return format;
}
