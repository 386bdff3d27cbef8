// QCOW2 disk images: the header gives the cluster size and the L1 and refcount tables; the
// L2 tables they point to give every allocated cluster. The file ends after the furthest
// structure or cluster. The image is whole when the reference counts, kept apart from the
// tables, agree that its last cluster is the last one in use.
#include "engines/carve/carve_format.h"

#include <algorithm>

namespace {

constexpr uint64_t offset_mask = 0x00FFFFFFFFFFFE00ull; // bits 9-55 of table entries
constexpr uint64_t compressed_bit = 1ull << 62;
constexpr uint32_t max_l1 = 1u << 22;
// L2 entries read at the most (a 4 TiB image of 64 KiB clusters maps 64 Mi clusters).
constexpr uint64_t max_l2_entries = 64ull << 20;

// Offset of the last nonzero byte in len bytes at pos, -1 when all are zero or unreadable.
int64_t last_nonzero(carve_cursor_c &cur, uint64_t pos, uint64_t len)
{
    int64_t last = -1;
    for (uint64_t at = 0; at < len;) {
        size_t avail = 0;
        const uint8_t *p = cur.span(pos + at, size_t(std::min<uint64_t>(len - at, carve_cursor_c::cache_size)), avail);
        if (!p)
            return -1;
        for (size_t k = avail; k > 0; --k)
            if (p[k - 1]) {
                last = int64_t(at + k - 1);
                break;
            }
        at += avail;
    }
    return last;
}

class qcow2_format_c final : public carve_format_c {
public:
    const char *name() const override { return "qcow2"; }
    std::vector<carve_signature_s> signatures() const override
    {
        return {{0, std::string_view("QFI\xFB\0\0\0\x02", 8)}, {0, std::string_view("QFI\xFB\0\0\0\x03", 8)}};
    }
    uint64_t default_max_size() const override { return 64 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *h = cur.get(0, 104);
        if (!h)
            return {};
        const uint32_t version = load_be32(h + 4), cluster_bits = load_be32(h + 20), crypt = load_be32(h + 32);
        const uint32_t l1_size = load_be32(h + 36), refcount_clusters = load_be32(h + 56);
        const uint64_t l1_offset = load_be64(h + 40), refcount_offset = load_be64(h + 48);
        const uint32_t header_length = version >= 3 ? load_be32(h + 100) : 72;
        if (cluster_bits < 9 || cluster_bits > 21 || crypt > 2 || l1_size > max_l1 || refcount_clusters == 0 ||
            refcount_clusters > (1u << 20) || header_length < 72)
            return {};
        const uint64_t cluster = 1ull << cluster_bits;
        const uint64_t limit = cur.limit();
        if (l1_offset % cluster || refcount_offset % cluster || refcount_offset == 0 || l1_offset > limit ||
            refcount_offset > limit)
            return {};
        uint64_t end = header_length;
        const auto extend = [&](uint64_t from, uint64_t len) {
            if (from > limit || len > limit - from)
                return false;
            end = std::max(end, from + len);
            return true;
        };
        if (!extend(refcount_offset, refcount_clusters * cluster) || !extend(l1_offset, uint64_t(l1_size) * 8))
            return {};
        // Refcount blocks, and the last cluster they count as in use.
        const uint32_t refcount_order = version >= 3 ? load_be32(h + 96) : 4;
        if (refcount_order > 6)
            return {};
        const uint64_t per_block = cluster * 8 >> refcount_order;
        const uint64_t refcount_entries = refcount_clusters * cluster / 8;
        uint64_t last_used = 0;
        bool any_used = false;
        for (uint64_t i = 0; i < refcount_entries; ++i) {
            uint64_t block = 0;
            if (!cur.be64(refcount_offset + 8 * i, block))
                return {};
            block &= ~uint64_t(cluster - 1);
            if (!block)
                continue;
            if (!extend(block, cluster))
                return {"qcow2", end, proof_partial};
            const int64_t byte = last_nonzero(cur, block, cluster);
            if (byte >= 0) {
                last_used = i * per_block + (uint64_t(byte) * 8 >> refcount_order);
                any_used = true;
            }
        }
        // L2 tables and the clusters they map.
        const uint64_t l2_entries = cluster / 8;
        uint64_t l2_read = 0;
        for (uint32_t i = 0; i < l1_size; ++i) {
            uint64_t l2 = 0;
            if (!cur.be64(l1_offset + 8ull * i, l2))
                return {};
            l2 &= offset_mask;
            if (!l2)
                continue;
            if (!extend(l2, cluster))
                return {"qcow2", end, proof_partial};
            if ((l2_read += l2_entries) > max_l2_entries)
                return {};
            for (uint64_t k = 0; k < l2_entries; ++k) {
                uint64_t e = 0;
                if (!cur.be64(l2 + 8 * k, e))
                    return {"qcow2", end, proof_partial};
                if (e & compressed_bit) {
                    // Offset in the low bits, then the count of further 512-byte sectors.
                    const unsigned x = 62 - (cluster_bits - 8);
                    const uint64_t from = e & ((1ull << x) - 1);
                    const uint64_t sectors = ((e >> x) & ((1ull << (cluster_bits - 8)) - 1)) + 1;
                    if (!extend(from, sectors * 512 - (from & 511)))
                        return {"qcow2", end, proof_partial};
                } else if (e & offset_mask) {
                    if (!extend(e & offset_mask, cluster))
                        return {"qcow2", end, proof_partial};
                }
            }
        }
        const bool counted = any_used && last_used == (end - 1) / cluster;
        return {"qcow2", end, counted ? proof_whole : proof_unproven};
    }
};

} // namespace

const carve_format_c &format_qcow2()
{
    static const qcow2_format_c format;
    return format;
}
