// ASF (wma, wmv): the header object and its children, among them the file properties object
// with the file's size; the top-level objects (header, data, indexes) walked by their sizes
// must add up to that size for the file to be whole. A video stream makes it wmv, audio
// streams alone wma.
#include "engines/carve/carve_format.h"

#include <algorithm>
#include <cstring>

namespace {

using guid_t = const char *;
constexpr guid_t header_guid = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr guid_t data_guid = "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr guid_t file_properties_guid = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
constexpr guid_t stream_properties_guid = "\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65";
constexpr guid_t audio_guid = "\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B";
constexpr guid_t video_guid = "\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B";
constexpr guid_t simple_index_guid = "\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB";
constexpr guid_t index_guid = "\xD3\x29\xE2\xD6\xDA\x35\xD1\x11\x90\x34\x00\xA0\xC9\x03\x49\xBE";
constexpr guid_t media_index_guid = "\xF8\x03\xB1\xFE\xAD\x12\x64\x4C\x84\x0F\x2A\x1D\x2F\x7A\xD4\x8C";
constexpr guid_t timecode_index_guid = "\xD0\x3F\xB7\x3C\x4A\x0C\x03\x48\x95\x3D\xED\xF7\xB6\x22\x8F\x0C";

bool is(const uint8_t *p, guid_t g) { return std::memcmp(p, g, 16) == 0; }

class asf_format_c final : public carve_format_c {
public:
    const char *name() const override { return "asf"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, std::string_view(header_guid, 16)}}; }
    uint64_t default_max_size() const override { return 8 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 30);
        if (!h)
            return {};
        const uint64_t header_size = load_le64(h + 16);
        const uint32_t children = load_le32(h + 24);
        if (h[28] != 1 || h[29] != 2 || header_size < 30 + 24 || header_size > 64 * carve_mib ||
            header_size > cur.limit() || children == 0 || children > 1024)
            return {};
        uint64_t file_size = 0;
        uint32_t min_packet = 0, max_packet = 0;
        bool audio = false, video = false, properties = false;
        uint64_t pos = 30;
        for (uint32_t i = 0; i < children; ++i) {
            const uint8_t *o = cur.get(pos, 24);
            if (!o)
                return {};
            const uint64_t size = load_le64(o + 16);
            if (size < 24 || size > header_size - pos)
                return {};
            const bool file_props = is(o, file_properties_guid), stream_props = is(o, stream_properties_guid);
            // o is not used after the next read.
            if (file_props) {
                if (size < 104 || !cur.le64(pos + 40, file_size) || !cur.le32(pos + 92, min_packet) ||
                    !cur.le32(pos + 96, max_packet))
                    return {};
                properties = true;
            } else if (stream_props) {
                const uint8_t *type = cur.get(pos + 24, 16);
                if (!type)
                    return {};
                audio = audio || is(type, audio_guid);
                video = video || is(type, video_guid);
            }
            pos += size;
        }
        if (!properties || pos != header_size)
            return {};
        // Top-level objects after the header.
        uint64_t end = header_size;
        bool data = false;
        for (int i = 0; i < 64; ++i) {
            const uint8_t *o = cur.get(end, 24);
            if (!o)
                break;
            const bool known = is(o, data_guid) || is(o, simple_index_guid) || is(o, index_guid) ||
                               is(o, media_index_guid) || is(o, timecode_index_guid);
            const uint64_t size = load_le64(o + 16);
            if (!known || size < 24 || size > cur.limit() - end)
                break;
            if (is(o, data_guid)) {
                data = true;
                if (min_packet == max_packet && !packets_ok(cur, end, size, min_packet))
                    return {video ? "wmv" : audio ? "wma" : "asf", end, proof_partial};
            }
            end += size;
        }
        if (!data)
            return {};
        const char *ext = video ? "wmv" : audio ? "wma" : "asf";
        if (file_size == end)
            return {ext, end, proof_whole};
        // A broadcast file may leave the size at zero; otherwise the walk fell short of it.
        return {ext, end, file_size == 0 ? proof_unproven : proof_partial};
    }

private:
    // Fixed-size data packets fill the data object, each starting like the first one (its
    // error correction or length flags, which a writer keeps the same throughout).
    static bool packets_ok(carve_cursor_c &cur, uint64_t at, uint64_t size, uint32_t packet)
    {
        uint64_t count = 0;
        if (packet < 32 || size < 50 || !cur.le64(at + 40, count) || count > (size - 50) / packet)
            return false;
        uint8_t first = 0;
        if (count && !cur.u8(at + 50, first))
            return false;
        for (uint64_t i = 1; i < count; ++i) {
            uint8_t flags = 0;
            if (!cur.u8(at + 50 + i * packet, flags) || flags != first)
                return false;
        }
        return count == 0 || padding_zero(cur, at + 50 + (count - 1) * packet, packet);
    }

    // The padding at the end of a packet is zeros: checked on the last packet, whose end is the
    // data object's.
    static bool padding_zero(carve_cursor_c &cur, uint64_t at, uint32_t packet)
    {
        const uint8_t *p = cur.get(at, 16);
        if (!p)
            return false;
        size_t i = (p[0] & 0x80) ? 1 + (p[0] & 0x0F) : 0;
        if (i + 2 > 16)
            return true;
        const uint8_t flags = p[i];
        i += 2; // length type flags, property flags
        static const size_t sizes[] = {0, 1, 2, 4};
        i += sizes[(flags >> 5) & 3] + sizes[(flags >> 1) & 3];
        const size_t field = sizes[(flags >> 3) & 3];
        uint32_t padding = 0;
        for (size_t k = 0; k < field && i + k < 16; ++k)
            padding |= uint32_t(p[i + k]) << (8 * k);
        if (padding == 0 || padding > packet)
            return true;
        const uint8_t *tail = cur.get(at + packet - padding, padding);
        return tail && std::all_of(tail, tail + padding, [](uint8_t c) { return c == 0; });
    }
};

} // namespace

const carve_format_c &format_asf()
{
    static const asf_format_c format;
    return format;
}
