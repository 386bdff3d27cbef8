// VMDK sparse extents. A monolithic sparse extent: the header gives the capacity, the grain
// size and the grain directory, whose grain tables give every allocated grain; the file ends
// after the furthest grain or the metadata (unproven: nothing follows the last grain). A
// stream-optimized extent is walked by its markers (grains, tables, footer) to the
// end-of-stream marker, which proves the end.
#include "engines/carve/carve_format.h"

#include <algorithm>

namespace {

constexpr uint64_t sector = 512;
constexpr uint32_t compressed_flag = 1u << 16, markers_flag = 1u << 17;
constexpr uint64_t gd_at_end = ~uint64_t(0);
// Grain table entries read at the most (a 4 TiB disk of 64 KiB grains has 64 Mi of them).
constexpr uint64_t max_entries = 64ull << 20;

class vmdk_format_c final : public carve_format_c {
public:
    const char *name() const override { return "vmdk"; }
    std::vector<carve_signature_s> signatures() const override { return {{0, "KDMV"}}; }
    uint64_t default_max_size() const override { return 64 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 79);
        if (!h)
            return {};
        const uint32_t version = load_le32(h + 4), flags = load_le32(h + 8);
        const uint64_t capacity = load_le64(h + 12), grain = load_le64(h + 20);
        const uint32_t per_table = load_le32(h + 44);
        const uint64_t gd = load_le64(h + 56), overhead = load_le64(h + 64);
        // The line-end check bytes that detect a file mangled by a text transfer.
        if (version == 0 || version > 3 || h[73] != '\n' || h[74] != ' ' || h[75] != '\r' || h[76] != '\n')
            return {};
        if (grain < 8 || grain > 2048 || (grain & (grain - 1)) || per_table == 0 || per_table > 4096 ||
            capacity == 0 || overhead == 0 || overhead > cur.limit() / sector)
            return {};
        if ((flags & compressed_flag) && (flags & markers_flag))
            return stream(cur, overhead * sector);
        if (gd == gd_at_end || gd == 0 || gd > cur.limit() / sector)
            return {};
        const uint64_t tables = (capacity + grain * per_table - 1) / (grain * per_table);
        if (tables > (1u << 24) || tables * per_table > max_entries)
            return {};
        uint64_t end = overhead * sector;
        for (uint64_t t = 0; t < tables; ++t) {
            uint32_t gt = 0;
            if (!cur.le32(gd * sector + 4 * t, gt))
                return {};
            if (gt == 0)
                continue;
            const uint64_t gt_at = uint64_t(gt) * sector;
            for (uint32_t e = 0; e < per_table; ++e) {
                uint32_t g = 0;
                if (!cur.le32(gt_at + 4ull * e, g))
                    return {"vmdk", end, proof_partial};
                if (g <= 1) // unallocated or zeroed
                    continue;
                const uint64_t grain_end = (uint64_t(g) + grain) * sector;
                if (grain_end > cur.limit())
                    return {"vmdk", end, proof_partial};
                end = std::max(end, grain_end);
            }
        }
        return {"vmdk", end, proof_unproven};
    }

private:
    // Writers pad the stream with zeros to a 64 KiB boundary; the padding is the file's when
    // it is all there.
    static uint64_t zero_padded(carve_cursor_c &cur, uint64_t end)
    {
        const uint64_t padded = (end + 65535) / 65536 * 65536;
        for (uint64_t p = end; p < padded; p += sector) {
            const uint8_t *s = cur.get(p, sector);
            if (!s || std::any_of(s, s + sector, [](uint8_t c) { return c != 0; }))
                return end;
        }
        return padded;
    }

    // Markers: a grain (LBA, compressed size, data, padded to a sector) or metadata (sector
    // count, size 0, type, then that many sectors); type 0 ends the stream.
    static carve_hit_s stream(carve_cursor_c &cur, uint64_t pos)
    {
        for (uint64_t n = 0; n < (1ull << 32); ++n) {
            const uint8_t *m = cur.get(pos, 16);
            if (!m)
                return n ? carve_hit_s{"vmdk", pos, proof_partial} : carve_hit_s{};
            const uint64_t value = load_le64(m);
            const uint32_t size = load_le32(m + 8), type = load_le32(m + 12);
            if (size > 0) {
                pos += (12 + uint64_t(size) + sector - 1) / sector * sector;
            } else if (type == 0) {
                return {"vmdk", zero_padded(cur, pos + sector), proof_whole};
            } else if (type <= 3 && value <= cur.limit() / sector) {
                pos += sector + value * sector;
            } else {
                return {"vmdk", pos, proof_partial};
            }
            if (pos > cur.limit())
                return {"vmdk", cur.limit(), proof_partial};
        }
        return {};
    }
};

} // namespace

const carve_format_c &format_vmdk()
{
    static const vmdk_format_c format;
    return format;
}
