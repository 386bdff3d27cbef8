// Windows icons and cursors: a directory of images, each given by its size and offset; every
// image is a PNG or a BITMAPINFOHEADER. The file ends after the furthest image. It is whole
// when the images follow the directory and each other without gaps or overlaps and every one is
// a PNG that ends with its IEND chunk; bitmaps have nothing that shows their end.
#include "engines/carve/carve_format.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

class ico_format_c final : public carve_format_c {
public:
    const char *name() const override { return "ico"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, std::string_view("\0\0\1\0", 4)}, {0, std::string_view("\0\0\2\0", 4)}};
    }
    uint64_t default_max_size() const override { return 16 * carve_mib; }
    bool strong() const override { return false; } // four bytes, mostly zeros

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 6);
        if (!h)
            return {};
        const bool cursor = h[2] == 2;
        const uint16_t count = load_le16(h + 4);
        if (count == 0 || count > 256)
            return {};
        const uint64_t directory_end = 6 + 16ull * count;
        const uint8_t *d = cur.get(6, size_t(16ull * count));
        if (!d)
            return {};
        std::vector<std::pair<uint64_t, uint64_t>> images; // offset, size
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t *e = d + 16ull * i;
            const uint16_t planes = load_le16(e + 4), bits = load_le16(e + 6);
            if (e[3] != 0 || (!cursor && (planes > 1 || (bits != 0 && bits != 1 && bits != 4 && bits != 8 &&
                                                          bits != 16 && bits != 24 && bits != 32))))
                return {};
            const uint64_t size = load_le32(e + 8), offset = load_le32(e + 12);
            if (size < 40 || offset < directory_end || offset > cur.limit() || size > cur.limit() - offset)
                return {};
            images.emplace_back(offset, size);
        }
        // d is not used after this point.
        uint64_t end = 0;
        bool ends_shown = true;
        for (const auto &[offset, size] : images) {
            uint32_t magic = 0;
            if (!cur.le32(offset, magic) || (magic != 40 && magic != 0x474E5089u)) // BITMAPINFOHEADER or PNG
                return {};
            end = std::max(end, offset + size);
            ends_shown = ends_shown && magic != 40 &&
                         cur.equals(offset + size - 12, std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
        }
        std::sort(images.begin(), images.end());
        bool tiled = images.front().first == directory_end;
        for (size_t i = 1; i < images.size(); ++i)
            tiled = tiled && images[i].first == images[i - 1].first + images[i - 1].second;
        return {cursor ? "cur" : "ico", end, tiled && ends_shown ? proof_whole : proof_unproven};
    }
};

} // namespace

const carve_format_c &format_ico()
{
    static const ico_format_c format;
    return format;
}
