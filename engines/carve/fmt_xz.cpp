// XZ: the stream header (flags and their CRC), then block by block: each block header (its size,
// flags and CRC), its LZMA2 data walked chunk by chunk through their headers (every chunk says
// how many bytes it packs, so nothing is decoded), its padding and check; then the index and the
// stream footer, whose flags must match the header's, whose CRC must check out and whose backward
// size must point at the index. Every step moves past bytes the file claims, so a candidate costs
// in proportion to its length; a block that states its compressed size is checked against the
// walk.
#include "engines/carve/carve_format.h"

namespace {

// A variable-length integer of the format (7 bits a byte, at most 9 bytes); false when broken.
bool read_vli(carve_cursor_c &cur, uint64_t &pos, uint64_t end, uint64_t &value)
{
    value = 0;
    for (int i = 0; i < 9 && pos < end; ++i) {
        uint8_t b = 0;
        if (!cur.u8(pos++, b) || (i > 0 && b == 0))
            return false;
        value |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

// The end of the LZMA2 data that starts at pos, or 0 when it is broken.
uint64_t lzma2_end(carve_cursor_c &cur, uint64_t pos)
{
    for (;;) {
        uint8_t control = 0;
        if (!cur.u8(pos, control))
            return 0;
        if (control == 0x00)
            return pos + 1;
        if (control == 0x01 || control == 0x02) { // stored chunk
            uint16_t size = 0;
            if (!cur.be16(pos + 1, size))
                return 0;
            pos += 3 + uint64_t(size) + 1;
        } else if (control >= 0x80) { // LZMA chunk; from 0xC0 on with a properties byte
            uint16_t packed = 0;
            if (!cur.be16(pos + 3, packed))
                return 0;
            pos += 5 + (control >= 0xC0 ? 1 : 0) + uint64_t(packed) + 1;
        } else {
            return 0;
        }
        if (pos >= cur.limit())
            return 0;
    }
}

class xz_format_c final : public carve_format_c {
public:
    const char *name() const override { return "xz"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, std::string_view("\xFD" "7zXZ\x00", 6)}};
    }
    uint64_t default_max_size() const override { return 4 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        uint16_t flags = 0;
        uint32_t crc = 0, stored = 0;
        if (!cur.le16(6, flags) || (flags & 0xF0FF) != 0 || !cur.crc32(6, 2, crc) || !cur.le32(8, stored) || crc != stored)
            return {};
        static constexpr uint8_t check_sizes[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};
        const uint64_t check = check_sizes[(flags >> 8) & 0x0F];
        uint64_t pos = 12, blocks = 0;
        for (;;) {
            uint8_t head = 0;
            if (!cur.u8(pos, head))
                return {};
            if (head == 0x00)
                break; // the index
            const uint64_t head_size = (uint64_t(head) + 1) * 4;
            uint8_t block_flags = 0;
            if (!cur.u8(pos + 1, block_flags) || (block_flags & 0x3C) != 0 || !cur.crc32(pos, head_size - 4, crc) ||
                !cur.le32(pos + head_size - 4, stored) || crc != stored)
                return {};
            uint64_t field = pos + 2, stated = 0, unused = 0;
            if ((block_flags & 0x40) && !read_vli(cur, field, pos + head_size - 4, stated))
                return {};
            if ((block_flags & 0x80) && !read_vli(cur, field, pos + head_size - 4, unused))
                return {};
            const uint64_t data = pos + head_size, end = lzma2_end(cur, data);
            if (end == 0 || (stated && end - data != stated))
                return {};
            pos = (end + 3) / 4 * 4 + check;
            ++blocks;
        }
        // The index: its records, padding and CRC; then the footer.
        const uint64_t index = pos;
        uint64_t field = pos + 1, records = 0, value = 0;
        if (!read_vli(cur, field, cur.limit(), records) || records != blocks)
            return {};
        for (uint64_t i = 0; i < 2 * records; ++i)
            if (!read_vli(cur, field, cur.limit(), value))
                return {};
        const uint64_t index_end = (field + 3) / 4 * 4 + 4;
        const uint64_t footer = index_end;
        uint32_t backward = 0;
        uint16_t footer_flags = 0;
        if (!cur.crc32(index, index_end - 4 - index, crc) || !cur.le32(index_end - 4, stored) || crc != stored ||
            !cur.equals(footer + 10, "YZ") || !cur.le16(footer + 8, footer_flags) || footer_flags != flags ||
            !cur.crc32(footer + 4, 6, crc) || !cur.le32(footer, stored) || crc != stored ||
            !cur.le32(footer + 4, backward) || (uint64_t(backward) + 1) * 4 != index_end - index)
            return {};
        return {"xz", footer + 12};
    }
};

} // namespace

const carve_format_c &format_xz()
{
    static const xz_format_c format;
    return format;
}
