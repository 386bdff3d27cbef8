// GIMP's XCF: the image header and properties, then the layers and channels, their pixel
// hierarchies, levels and tiles, all reached through pointers. The file ends after the
// furthest structure; the end of a level's last tile is found by decoding it (RLE or zlib),
// since no pointer follows it. The file is whole when every structure could be walked.
#include "engines/carve/carve_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <vector>
#include <zlib.h>

namespace {

constexpr uint64_t tile_side = 64;
// Tiles walked at the most over the whole file (a 16384 x 16384 image has 65536 per level).
constexpr size_t max_tiles = 1 << 22;

class xcf_walk_c {
public:
    xcf_walk_c(carve_cursor_c &cur, unsigned version) : cur_(cur), wide_(version >= 11) {}

    uint64_t end = 0;
    int compression = 0; // 0 none, 1 RLE, 2 zlib

    void extend(uint64_t e) { end = std::max(end, e); }

    bool pointer(uint64_t pos, uint64_t &v)
    {
        if (wide_)
            return cur_.be64(pos, v);
        uint32_t v32 = 0;
        const bool ok = cur_.be32(pos, v32);
        v = v32;
        return ok;
    }
    uint64_t pointer_size() const { return wide_ ? 8 : 4; }

    // A zero-terminated list of pointers at pos; advances pos past the terminator. Pointers to
    // structures (unique) must each be met once.
    bool pointers(uint64_t &pos, std::vector<uint64_t> &out, size_t max, bool unique = true)
    {
        for (;;) {
            uint64_t p = 0;
            if (!pointer(pos, p))
                return false;
            pos += pointer_size();
            if (p == 0)
                return true;
            if (p > cur_.limit() || out.size() >= max || (unique && !seen_.insert(p).second))
                return false;
            out.push_back(p);
        }
    }

    // A property list at pos, up to the end property; advances pos.
    bool properties(uint64_t &pos)
    {
        for (int i = 0; i < 100000; ++i) {
            uint32_t type = 0, len = 0;
            if (!cur_.be32(pos, type) || !cur_.be32(pos + 4, len) || len > cur_.limit() - pos - 8)
                return false;
            if (type == 17 && len == 1) {
                uint8_t c = 0;
                if (!cur_.u8(pos + 8, c))
                    return false;
                compression = c;
            }
            pos += 8 + uint64_t(len);
            if (type == 0)
                return len == 0;
        }
        return false;
    }

    // A layer (with_type) or channel at pos.
    bool drawable(uint64_t pos, bool layer)
    {
        uint32_t name = 0;
        pos += layer ? 12 : 8;
        if (!cur_.be32(pos, name) || name > 65536)
            return false;
        pos += 4 + uint64_t(name);
        if (!properties(pos))
            return false;
        uint64_t hierarchy = 0, mask = 0;
        if (!pointer(pos, hierarchy) || (layer && !pointer(pos + pointer_size(), mask)))
            return false;
        extend(pos + pointer_size() * (layer ? 2 : 1));
        if (hierarchy == 0 || !seen_.insert(hierarchy).second || !walk_hierarchy(hierarchy))
            return false;
        return mask == 0 || (seen_.insert(mask).second && drawable(mask, false));
    }

private:
    bool walk_hierarchy(uint64_t pos)
    {
        uint32_t bpp = 0;
        if (!cur_.be32(pos + 8, bpp) || bpp == 0 || bpp > 32)
            return false;
        pos += 12;
        std::vector<uint64_t> levels;
        if (!pointers(pos, levels, 64))
            return false;
        extend(pos);
        for (size_t i = 0; i < levels.size(); ++i)
            if (!walk_level(levels[i], bpp, i == 0))
                return false;
        return true;
    }

    bool walk_level(uint64_t pos, uint32_t bpp, bool first_level)
    {
        uint32_t width = 0, height = 0;
        if (!cur_.be32(pos, width) || !cur_.be32(pos + 4, height) || width > 1u << 19 || height > 1u << 19)
            return false;
        pos += 8;
        // Only the first level holds pixels. GIMP writes the others with an empty tile list
        // ended by a 32-bit zero, even where pointers are 64 bits wide.
        uint32_t first = 0;
        if (!first_level && wide_ && cur_.be32(pos, first) && first == 0) {
            extend(pos + 4);
            return true;
        }
        std::vector<uint64_t> tiles;
        const uint64_t columns = (width + tile_side - 1) / tile_side, rows = (height + tile_side - 1) / tile_side;
        if (columns * rows > max_tiles - tiles_ || !pointers(pos, tiles, size_t(columns * rows), false))
            return false;
        tiles_ += tiles.size();
        extend(pos);
        if (tiles.empty())
            return true;
        if (tiles.size() != columns * rows)
            return false;
        for (size_t i = 0; i + 1 < tiles.size(); ++i)
            if (tiles[i + 1] <= tiles[i])
                return false;
        const size_t last = tiles.size() - 1;
        const uint64_t tw = width - (last % columns) * tile_side, th = height - (last / columns) * tile_side;
        const uint64_t tile_end = tile_data_end(tiles[last], std::min(tw, tile_side) * std::min(th, tile_side), bpp);
        if (tile_end == 0)
            return false;
        extend(tile_end);
        return true;
    }

    // The end of a tile's data: pixels * bpp bytes uncompressed, the RLE runs of each channel,
    // or the zlib stream.
    uint64_t tile_data_end(uint64_t pos, uint64_t pixels, uint32_t bpp)
    {
        if (compression == 0)
            return pos + pixels * bpp <= cur_.limit() ? pos + pixels * bpp : 0;
        if (compression == 2)
            return zlib_end(pos);
        if (compression != 1)
            return 0;
        for (uint32_t c = 0; c < bpp; ++c) {
            uint64_t left = pixels;
            while (left > 0) {
                uint8_t op = 0;
                if (!cur_.u8(pos, op))
                    return 0;
                uint64_t count = 0, bytes = 0;
                if (op <= 126) { // short run of one value
                    count = uint64_t(op) + 1;
                    bytes = 1;
                    pos += 1;
                } else if (op >= 129) { // short stretch of literal values
                    count = 256 - uint64_t(op);
                    bytes = count;
                    pos += 1;
                } else { // 127: long run, 128: long stretch; two-byte count
                    uint16_t n = 0;
                    if (!cur_.be16(pos + 1, n))
                        return 0;
                    count = n;
                    bytes = op == 127 ? 1 : n;
                    pos += 3;
                }
                if (count == 0 || count > left)
                    return 0;
                left -= count;
                pos += bytes;
            }
        }
        return pos <= cur_.limit() ? pos : 0;
    }

    uint64_t zlib_end(uint64_t pos)
    {
        z_stream z{};
        if (inflateInit(&z) != Z_OK)
            return 0;
        uint8_t out[16384];
        uint64_t at = pos;
        int rc = Z_OK;
        while (rc == Z_OK) {
            size_t avail = 0;
            const uint8_t *p = cur_.span(at, 65536, avail);
            if (!p)
                break;
            z.next_in = const_cast<Bytef *>(p);
            z.avail_in = uInt(avail);
            do {
                z.next_out = out;
                z.avail_out = sizeof out;
                rc = inflate(&z, Z_NO_FLUSH);
            } while (rc == Z_OK && z.avail_in > 0);
            at += avail - z.avail_in;
        }
        inflateEnd(&z);
        return rc == Z_STREAM_END ? at : 0;
    }

    carve_cursor_c &cur_;
    bool wide_;
    size_t tiles_ = 0;
    std::set<uint64_t> seen_;
};

class xcf_format_c final : public carve_format_c {
public:
    const char *name() const override { return "xcf"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, "gimp xcf "}}; }
    uint64_t default_max_size() const override { return 2 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 14);
        if (!h || h[13] != 0)
            return {};
        unsigned version = 0;
        if (std::memcmp(h + 9, "file", 4) != 0) {
            if (h[9] != 'v' || !std::isdigit(h[10]) || !std::isdigit(h[11]) || !std::isdigit(h[12]))
                return {};
            version = unsigned((h[10] - '0') * 100 + (h[11] - '0') * 10 + (h[12] - '0'));
        }
        xcf_walk_c walk(cur, version);
        uint32_t width = 0, height = 0, base = 0;
        if (!cur.be32(14, width) || !cur.be32(18, height) || !cur.be32(22, base) || width == 0 || height == 0 ||
            base > 2)
            return {};
        uint64_t pos = version >= 4 ? 30 : 26;
        if (!walk.properties(pos))
            return {};
        std::vector<uint64_t> layers, channels;
        if (!walk.pointers(pos, layers, 1 << 16) || !walk.pointers(pos, channels, 1 << 16))
            return {};
        walk.extend(pos);
        if (layers.empty())
            return {};
        bool whole = true;
        for (uint64_t l : layers)
            whole = whole && walk.drawable(l, true);
        for (uint64_t c : channels)
            whole = whole && walk.drawable(c, false);
        if (walk.end > cur.limit())
            return {};
        return {"xcf", walk.end, whole ? proof_whole : proof_partial};
    }
};

} // namespace

const carve_format_c &format_xcf()
{
    static const xcf_format_c format;
    return format;
}
