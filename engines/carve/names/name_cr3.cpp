// Canon CR3: an ISO base media file whose moov holds Canon's own box (a "uuid" box with Canon's
// identifier) with TIFF structures inside: CMT1 is IFD0 (the model), CMT2 the Exif IFD (the time
// the picture was taken).
#include "engines/carve/names/name_exif.h"
#include "engines/carve/names/name_iso.h"
#include "engines/carve/names/name_readers.h"

namespace {

constexpr std::string_view canon_uuid("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16);

} // namespace

std::string name_cr3(carve_cursor_c &cur)
{
    uint64_t moov = 0, moov_end = 0;
    if (!iso_find_box(cur, 0, cur.limit(), "moov", moov, moov_end))
        return {};
    // Canon's box among the moov's "uuid" boxes.
    uint64_t body = 0, end = 0, from = moov;
    bool canon = false;
    while (!canon && iso_find_box(cur, from, moov_end, "uuid", body, end)) {
        canon = end - body >= 16 && cur.equals(body, canon_uuid);
        from = end;
    }
    if (!canon)
        return {};
    exif_fields_s f;
    bool any = false;
    for (const char *type : {"CMT1", "CMT2"}) {
        uint64_t tiff = 0, tiff_end = 0;
        if (iso_find_box(cur, body + 16, end, type, tiff, tiff_end))
            any = exif_read_tiff(cur, tiff, tiff_end - tiff, f) || any;
    }
    return any ? exif_name(f) : std::string();
}
