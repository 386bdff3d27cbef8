// Zstandard: frames walked by their block headers (type, size, last-block flag) to the optional
// checksum; skippable frames and further frames that follow directly belong to the same file.
// A frame that states its content size is checked against the sizes its blocks decode to where
// the blocks tell it (raw and RLE blocks); compressed blocks keep the file unproven.
#include "engines/carve/carve_format.h"

namespace {

constexpr uint32_t frame_magic = 0xFD2FB528u;
constexpr uint64_t max_block = 128 * 1024;

bool skippable(uint32_t magic) { return (magic & 0xFFFFFFF0u) == 0x184D2A50u; }

// Walks a frame whose magic is at pos. Returns the position after it, or 0.
uint64_t walk_frame(carve_cursor_c &cur, uint64_t pos, bool &compressed)
{
    uint8_t fhd = 0;
    if (!cur.u8(pos + 4, fhd) || (fhd & 0x08) != 0)
        return 0;
    const bool single = fhd & 0x20;
    static const uint8_t dict_sizes[] = {0, 1, 2, 4};
    static const uint8_t fcs_sizes[] = {0, 2, 4, 8};
    const unsigned fcs_flag = fhd >> 6;
    const uint64_t fcs_len = fcs_flag == 0 ? (single ? 1 : 0) : fcs_sizes[fcs_flag];
    uint64_t at = pos + 5 + (single ? 0 : 1) + dict_sizes[fhd & 3];
    uint64_t content = 0;
    for (uint64_t i = 0; i < fcs_len; ++i) {
        uint8_t b = 0;
        if (!cur.u8(at + i, b))
            return 0;
        content |= uint64_t(b) << (8 * i);
    }
    if (fcs_len == 2)
        content += 256;
    at += fcs_len;
    uint64_t decoded = 0;
    for (;;) {
        const uint8_t *b = cur.get(at, 3);
        if (!b)
            return 0;
        const uint32_t header = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
        const bool last = header & 1;
        const unsigned type = (header >> 1) & 3;
        const uint64_t size = header >> 3;
        if (type == 3 || size > max_block)
            return 0;
        at += 3 + (type == 1 ? 1 : size);
        decoded += size;
        compressed = compressed || type == 2;
        if (at > cur.limit())
            return 0;
        if (last)
            break;
    }
    if (fhd & 0x04)
        at += 4;
    if (at > cur.limit())
        return 0;
    // Raw and RLE blocks give the content size exactly; it must match what the frame states.
    if (fcs_len && !compressed && decoded != content)
        return 0;
    return at;
}

class zst_format_c final : public carve_format_c {
public:
    const char *name() const override { return "zst"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, std::string_view("\x28\xB5\x2F\xFD", 4)}}; }
    uint64_t default_max_size() const override { return 4 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        bool compressed = false;
        uint64_t pos = walk_frame(cur, 0, compressed);
        if (pos == 0)
            return {};
        for (int frames = 0; frames < 1000000; ++frames) {
            uint32_t magic = 0, size = 0;
            if (!cur.le32(pos, magic))
                break;
            if (magic == frame_magic) {
                const uint64_t next = walk_frame(cur, pos, compressed);
                if (next == 0)
                    break;
                pos = next;
            } else if (skippable(magic) && cur.le32(pos + 4, size) && uint64_t(size) + 8 <= cur.limit() - pos) {
                pos += 8 + uint64_t(size);
            } else {
                break;
            }
        }
        return {"zst", pos, compressed ? proof_unproven : proof_whole};
    }
};

} // namespace

const carve_format_c &format_zst()
{
    static const zst_format_c format;
    return format;
}
