// The creation time of an ISO base media file: moov/mvhd, seconds since 1904-01-01 UTC.
#include "engines/carve/names/name_iso.h"
#include "engines/carve/names/name_readers.h"
#include "engines/carve/names/name_text.h"

namespace {

// 66 years with 17 leap days: 24107 days × 86400 s = 2082844800.
constexpr int64_t seconds_1904_to_1970 = 2082844800;
constexpr int max_boxes = 1024;

} // namespace

bool iso_find_box(carve_cursor_c &cur, uint64_t from, uint64_t to, std::string_view type, uint64_t &body, uint64_t &end)
{
    uint64_t pos = from;
    // Each pass needs the 8-byte size and type; max_boxes bounds the walk.
    for (int boxes = 0; boxes < max_boxes && pos < to && to - pos >= 8; ++boxes) {
        const uint8_t *b = cur.get(pos, 8);
        if (!b)
            return false;
        uint64_t size = load_be32(b);
        uint64_t header = 8;
        // Size 1 means a 64-bit size follows the type, giving a 16-byte header; size 0 runs to the
        // end of the enclosing range.
        if (size == 1) {
            if (!cur.be64(pos + 8, size))
                return false;
            header = 16;
        } else if (size == 0) {
            size = to - pos; // to the end of the enclosing box
        }
        // A size smaller than its header or past to ends the search.
        if (size < header || size > to - pos)
            return false;
        if (std::string_view(reinterpret_cast<const char *>(b + 4), 4) == type) {
            body = pos + header;
            end = pos + size;
            return true;
        }
        pos += size;
    }
    return false;
}

std::string name_mp4(carve_cursor_c &cur)
{
    uint64_t moov = 0, moov_end = 0, mvhd = 0, mvhd_end = 0;
    if (!iso_find_box(cur, 0, cur.limit(), "moov", moov, moov_end) ||
        !iso_find_box(cur, moov, moov_end, "mvhd", mvhd, mvhd_end))
        return {};
    uint8_t version = 0;
    uint64_t created = 0;
    if (!cur.u8(mvhd, version))
        return {};
    // After 4 bytes of version and flags, version 1 stores the creation time in 64 bits, other
    // versions in 32.
    if (version == 1) {
        if (mvhd_end - mvhd < 12 || !cur.be64(mvhd + 4, created))
            return {};
    } else {
        uint32_t value = 0;
        if (mvhd_end - mvhd < 8 || !cur.be32(mvhd + 4, value))
            return {};
        created = value;
    }
    name_date_s date;
    // Zero (never set) and times before 1971 are no creation time.
    if (created > uint64_t(INT64_MAX) || !name_date_from_unix(int64_t(created) - seconds_1904_to_1970, date))
        return {};
    name_note_date(date, false);
    // The name is the date alone.
    return name_clean(name_date_text(date));
}
