// EXIF: the TIFF structure that JPEG carries in its APP1 segment and that TIFF and most camera
// RAW files are. IFD0 holds the camera model (and the time the file was last written); the Exif
// IFD it points to holds the time the picture was taken.
#include "engines/carve/names/name_exif.h"
#include "engines/carve/names/name_readers.h"
#include "engines/carve/names/name_text.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr uint16_t tag_model = 0x0110, tag_date_time = 0x0132, tag_exif_ifd = 0x8769,
                   tag_date_original = 0x9003, tag_date_digitized = 0x9004;
constexpr uint16_t type_ascii = 2, type_long = 4, type_ifd = 13;
constexpr uint16_t max_entries = 1024;
constexpr uint32_t max_text = 256;

// A TIFF structure of len bytes at base inside the file; offsets inside it are relative to base.
struct tiff_view_s {
    carve_cursor_c &cur;
    uint64_t base = 0;
    uint64_t len = 0;
    bool big_endian = false;

    bool u16(uint64_t at, uint16_t &v)
    {
        const uint8_t *p = at <= len && len - at >= 2 ? cur.get(base + at, 2) : nullptr;
        return p ? (v = big_endian ? load_be16(p) : load_le16(p), true) : false;
    }
    bool u32(uint64_t at, uint32_t &v)
    {
        const uint8_t *p = at <= len && len - at >= 4 ? cur.get(base + at, 4) : nullptr;
        return p ? (v = big_endian ? load_be32(p) : load_le32(p), true) : false;
    }
    // An ASCII value: up to its first NUL, trailing spaces dropped.
    std::string ascii(uint64_t entry)
    {
        uint16_t type = 0;
        uint32_t count = 0, offset = 0;
        if (!u16(entry + 2, type) || type != type_ascii || !u32(entry + 4, count) || count == 0)
            return {};
        count = std::min(count, max_text);
        uint64_t at = entry + 8;
        if (count > 4) {
            if (!u32(entry + 8, offset))
                return {};
            at = offset;
        }
        if (at > len || len - at < count)
            return {};
        const uint8_t *p = cur.get(base + at, count);
        if (!p)
            return {};
        std::string_view text(reinterpret_cast<const char *>(p), count);
        text = text.substr(0, text.find('\0'));
        while (!text.empty() && text.back() == ' ')
            text.remove_suffix(1);
        return std::string(text);
    }
};

// Reads the entries of the IFD at offset into fields; false when it lies outside the structure.
bool read_ifd(tiff_view_s &t, uint32_t offset, exif_fields_s &f)
{
    uint16_t n = 0;
    if (offset < 8 || !t.u16(offset, n) || n > max_entries)
        return false;
    for (uint16_t i = 0; i < n; ++i) {
        const uint64_t entry = uint64_t(offset) + 2 + 12ull * i;
        uint16_t tag = 0, type = 0;
        if (!t.u16(entry, tag) || !t.u16(entry + 2, type))
            return false;
        switch (tag) {
        case tag_model: f.model = t.ascii(entry); break;
        case tag_date_time: f.date_time = t.ascii(entry); break;
        case tag_date_original: f.date_original = t.ascii(entry); break;
        case tag_date_digitized: f.date_digitized = t.ascii(entry); break;
        case tag_exif_ifd:
            if (type == type_long || type == type_ifd)
                t.u32(entry + 8, f.exif_ifd);
            break;
        default: break;
        }
    }
    return true;
}

} // namespace

bool exif_read_tiff(carve_cursor_c &cur, uint64_t base, uint64_t len, exif_fields_s &f)
{
    tiff_view_s t{cur, base, len};
    const uint8_t *h = len >= 8 ? cur.get(base, 8) : nullptr;
    if (!h)
        return false;
    if (h[0] == 'I' && h[1] == 'I')
        t.big_endian = false;
    else if (h[0] == 'M' && h[1] == 'M')
        t.big_endian = true;
    else
        return false;
    uint16_t magic = 0;
    uint32_t ifd0 = 0;
    // 42 for TIFF; Olympus ("RO", "RS") and Panasonic (0x55) RAW files use their own.
    if (!t.u16(2, magic) || (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55) || !t.u32(4, ifd0))
        return false;
    f.exif_ifd = 0;
    if (!read_ifd(t, ifd0, f))
        return false;
    if (f.exif_ifd && f.exif_ifd != ifd0)
        read_ifd(t, f.exif_ifd, f);
    return true;
}

std::string exif_name(const exif_fields_s &f)
{
    name_date_s date;
    std::string when;
    for (const std::string *text : {&f.date_original, &f.date_digitized, &f.date_time})
        if (name_parse_date(*text, date)) {
            when = name_date_text(date);
            name_note_date(date, true);
            break;
        }
    return name_join(when, " ", f.model);
}

namespace {

std::string name_from_tiff(carve_cursor_c &cur, uint64_t base, uint64_t len)
{
    exif_fields_s f;
    return exif_read_tiff(cur, base, len, f) ? exif_name(f) : std::string();
}

} // namespace

std::string name_exif_tiff(carve_cursor_c &cur) { return name_from_tiff(cur, 0, cur.limit()); }

std::string name_exif_jpeg(carve_cursor_c &cur)
{
    // The segments before the image data; EXIF is one of the first.
    uint64_t pos = 2;
    for (int segments = 0; segments < 64 && pos < 256 * 1024; ++segments) {
        const uint8_t *m = cur.get(pos, 4);
        if (!m || m[0] != 0xFF)
            return {};
        if (m[1] == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (m[1] == 0xDA || m[1] == 0xD9)
            return {};
        const uint16_t len = load_be16(m + 2);
        if (len < 2)
            return {};
        if (m[1] == 0xE1 && len >= 16 && cur.equals(pos + 4, std::string_view("Exif\0\0", 6)))
            return name_from_tiff(cur, pos + 10, len - 8u);
        pos += 2u + len;
    }
    return {};
}
