// ID3 tags of an MP3: the ID3v2 tag at the start (versions 2.2 to 2.4), else the 128-byte ID3v1
// tag at the end.
#include "engines/carve/names/name_readers.h"
#include "engines/carve/names/name_text.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t max_tag = 256 * 1024; // frames beyond it are not looked at

// Each byte gives its low 7 bits, most significant first; bytes 00 00 02 01 give 2 << 7 | 1 = 257.
uint32_t syncsafe(const uint8_t *p) { return uint32_t(p[0] & 0x7f) << 21 | (p[1] & 0x7f) << 14 | (p[2] & 0x7f) << 7 | (p[3] & 0x7f); }

// Unsynchronisation put a zero after every 0xFF; taken out again.
std::string resync(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        out += in[i];
        // The 0xFF is kept and the zero after it is skipped; FF 00 00 becomes FF 00, as only one
        // zero is dropped.
        if (uint8_t(in[i]) == 0xFF && i + 1 < in.size() && in[i + 1] == 0)
            ++i;
    }
    return out;
}

// A text frame's body: an encoding byte, then the text; several values are separated by NULs
// and the first is taken.
std::string frame_text(std::string_view body)
{
    if (body.empty())
        return {};
    const uint8_t encoding = uint8_t(body[0]);
    std::string_view text = body.substr(1);
    // Encodings 0 (Latin-1) and 3 (UTF-8) end at the first NUL; 1 is UTF-16 with a byte-order mark
    // and 2 is UTF-16BE.
    if (encoding == 0 || encoding == 3) {
        text = text.substr(0, text.find('\0'));
        return encoding == 0 ? name_from_latin1(text) : std::string(text);
    }
    if (encoding != 1 && encoding != 2)
        return {};
    size_t end = 0;
    // The end is a pair of zero bytes at an even offset, so the scan moves in steps of 2; an odd
    // last byte is dropped.
    while (end + 1 < text.size() && (text[end] || text[end + 1]))
        end += 2;
    text = text.substr(0, end);
    bool big = encoding == 2;
    if (encoding == 1) {
        if (text.size() < 2)
            return {};
        // Encoding 1 without a byte-order mark is read as little-endian.
        big = uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF;
        const bool little = uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE;
        if (big || little)
            text.remove_prefix(2);
    }
    return name_from_utf16(text, big);
}

std::string from_v2(carve_cursor_c &cur)
{
    const uint8_t *h = cur.get(0, 10);
    if (!h || std::string_view(reinterpret_cast<const char *>(h), 3) != "ID3")
        return {};
    const uint8_t version = h[3], flags = h[5];
    // A size byte with its top bit set cannot be syncsafe, so the header is refused.
    if (version < 2 || version > 4 || (h[6] | h[7] | h[8] | h[9]) & 0x80)
        return {};
    // The tag is clamped to max_tag and to the bytes after the 10-byte header.
    const uint32_t size = std::min<uint64_t>({syncsafe(h + 6), max_tag, cur.limit() - 10});
    const uint8_t *p = size ? cur.get(10, size) : nullptr;
    if (!p)
        return {};
    std::string tag(reinterpret_cast<const char *>(p), size);
    // Whole-tag unsynchronisation is undone here for 2.2 and 2.3; in 2.4 it is undone per frame
    // below.
    if ((flags & 0x80) && version < 4)
        tag = resync(tag);
    size_t pos = 0;
    if ((flags & 0x40) && version >= 3 && tag.size() >= 4) {
        // An extended header: its size counts itself in 2.4, not in 2.3.
        const auto *e = reinterpret_cast<const uint8_t *>(tag.data());
        // When the extended header's size runs past the tag, the frame loop never starts.
        pos = version == 4 ? syncsafe(e) : 4 + uint64_t(load_be32(e));
    }
    const size_t id_len = version == 2 ? 3 : 4, header_len = version == 2 ? 6 : 10;
    std::string artist, title;
    for (int frames = 0; frames < 4096 && pos + header_len <= tag.size(); ++frames) {
        const auto *f = reinterpret_cast<const uint8_t *>(tag.data() + pos);
        if (f[0] == 0)
            break; // padding
        const std::string_view id(tag.data() + pos, id_len);
        // Frame sizes: 3 bytes in 2.2, a plain 32-bit value in 2.3, syncsafe in 2.4.
        uint32_t len = version == 2 ? uint32_t(f[3]) << 16 | f[4] << 8 | f[5]
                       : version == 3 ? load_be32(f + 4)
                                      : syncsafe(f + 4);
        // A frame that would run past the tag ends the scan.
        if (len > tag.size() - pos - header_len)
            break;
        const uint16_t frame_flags = version == 2 ? 0 : load_be16(f + 8);
        std::string body = tag.substr(pos + header_len, len);
        // Compressed or encrypted frames are skipped; a 2.4 frame may be unsynchronised alone.
        const bool packed = version == 3 ? (frame_flags & 0xC0) : version == 4 ? (frame_flags & 0x0C) : false;
        if (version == 4 && (frame_flags & 0x02))
            body = resync(body);
        if (version == 4 && (frame_flags & 0x01) && body.size() >= 4)
            body.erase(0, 4); // data length indicator
        if (!packed) {
            if (id == "TPE1" || id == "TP1")
                artist = frame_text(body);
            else if (id == "TIT2" || id == "TT2")
                title = frame_text(body);
        }
        // Advances by the size before any resync, which is the frame's size in the tag.
        pos += header_len + len;
    }
    // Gives "artist - title", or either alone.
    return name_join(artist, " - ", title);
}

std::string from_v1(carve_cursor_c &cur)
{
    if (cur.limit() < 128 + 4)
        return {};
    // The v1 tag holds 30-byte fields: title at offset 3, artist at 33.
    const uint8_t *t = cur.get(cur.limit() - 128, 128);
    if (!t || std::string_view(reinterpret_cast<const char *>(t), 3) != "TAG")
        return {};
    const auto field = [&](size_t at) {
        std::string_view text(reinterpret_cast<const char *>(t + at), 30);
        return name_from_latin1(text.substr(0, text.find('\0')));
    };
    return name_join(field(33), " - ", field(3));
}

} // namespace

std::string name_id3(carve_cursor_c &cur)
{
    std::string name = from_v2(cur);
    // v2 is preferred; v1 is read only when v2 yields no name.
    return name.empty() ? from_v1(cur) : name;
}
