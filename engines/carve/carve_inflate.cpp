#include "engines/carve/carve_inflate.h"

#include <vector>
#include <zlib.h>

bool carve_inflate_end(carve_cursor_c &cur, uint64_t pos, uint64_t &end, uint64_t &produced)
{
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        return false;
    static thread_local std::vector<uint8_t> out(64 * 1024);
    uint64_t in_pos = pos;
    int rc = Z_OK;
    while (rc == Z_OK) {
        size_t avail = 0;
        const uint8_t *d = cur.span(in_pos, carve_cursor_c::cache_size, avail);
        if (!d)
            break;
        zs.next_in = const_cast<Bytef *>(d);
        zs.avail_in = uInt(avail);
        while (zs.avail_in > 0 && rc == Z_OK) {
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
        }
        in_pos += avail - zs.avail_in;
    }
    produced = zs.total_out;
    inflateEnd(&zs);
    end = in_pos;
    return rc == Z_STREAM_END;
}
