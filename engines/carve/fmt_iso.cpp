// ISO 9660 images: the primary volume descriptor behind the 32 KiB system area gives the
// volume's size in blocks. The directory tree is walked from the root: every directory must
// start with its "." record pointing back at itself, and every extent must lie inside the
// volume, which shows the image's blocks are where its tree says.
#include "engines/carve/carve_format.h"

#include <deque>
#include <set>

namespace {

// The primary volume descriptor is the first descriptor after the 16 blocks of 2048 bytes of
// system area.
constexpr uint64_t pvd_at = 32768;
// These limits bound the tree walk on damaged or looping images.
constexpr size_t max_directories = 4096;
constexpr uint64_t max_directory_bytes = 4 * carve_mib;

struct extent_s {
    uint64_t block = 0, length = 0;
};

class iso_format_c final : public carve_format_c {
public:
    const char *name() const override { return "iso"; }
    std::vector<carve_signature_s> signatures() const override
    {
        // The descriptor starts with type 1, "CD001" and version 1.
        return {{uint32_t(pvd_at), std::string_view("\x01" "CD001\x01", 7)}};
    }
    uint64_t default_max_size() const override { return 64 * carve_gib; }

    carve_hit_s carve(carve_cursor_c &cur) const override
    {
        const uint8_t *d = cur.get(pvd_at, 2048);
        if (!d)
            return {};
        // Both-endian fields: the volume block count is at 80 (LE) and 84 (BE), and the block size
        // at 128 and 130. Both halves must agree, and the block size must be a power of two from
        // 512 to 2048. d[156] is the root record's length.
        const uint32_t blocks = load_le32(d + 80), block_size = load_le16(d + 128);
        if (blocks != load_be32(d + 84) || block_size != load_be16(d + 130) || block_size < 512 ||
            block_size > 2048 || (block_size & (block_size - 1)) || d[156] < 34)
            return {};
        // Example: 200000 blocks of 2048 bytes give 409600000 bytes, which becomes the carved
        // size.
        const uint64_t size = uint64_t(blocks) * block_size;
        if (size <= pvd_at + 2048 || size > cur.limit())
            return {};
        // The root directory record starts at 156; its extent block is at +2 and its byte length
        // at +10.
        const extent_s root{load_le32(d + 156 + 2), load_le32(d + 156 + 10)};
        // The size comes from the descriptor alone; the walk only decides the proof.
        return {"iso", size, tree_ok(cur, root, block_size, size) ? proof_whole : proof_unproven};
    }

private:
    static bool tree_ok(carve_cursor_c &cur, extent_s root, uint64_t block_size, uint64_t size)
    {
        // Breadth-first walk over directory extents.
        std::deque<extent_s> pending{root};
        std::set<uint64_t> seen;
        uint64_t read = 0;
        while (!pending.empty()) {
            const extent_s dir = pending.front();
            pending.pop_front();
            // Directories are keyed by block, so one reached twice is walked once and cycles end.
            if (!seen.insert(dir.block).second)
                continue;
            // The byte budget is compared before adding, so the sum cannot overflow.
            if (seen.size() > max_directories || dir.length > max_directory_bytes - read)
                return false;
            read += dir.length;
            const uint64_t at = dir.block * block_size;
            // A directory needs room for its "." and ".." records of at least 34 bytes each.
            if (at > size || dir.length > size - at || dir.length < 68)
                return false;
            uint64_t pos = 0;
            bool first = true;
            while (pos < dir.length) {
                uint8_t len = 0;
                if (!cur.u8(at + pos, len))
                    return false;
                if (len == 0) { // records do not cross blocks: the rest of this one is empty
                    // Example: with block size 2048, pos 1900 jumps to 2048.
                    pos = (pos / block_size + 1) * block_size;
                    continue;
                }
                const uint8_t *r = cur.get(at + pos, len);
                // Byte 32 is the name length, and the name must fit inside the record.
                if (!r || len < 34 || pos + len > dir.length || 33u + r[32] > len)
                    return false;
                const extent_s e{load_le32(r + 2), load_le32(r + 10)};
                // The extent block and length are stored both-endian, and the halves must agree.
                if (load_be32(r + 6) != e.block || load_be32(r + 14) != e.length)
                    return false;
                // A one-byte name 0 is ".", and 1 is "..".
                const bool self = r[32] == 1 && r[33] == 0, parent = r[32] == 1 && r[33] == 1;
                if (first && (!self || e.block != dir.block))
                    return false;
                // Every extent, whether file or directory, must lie inside the volume.
                if (e.block * block_size > size || e.length > size - e.block * block_size)
                    return false;
                // Flag bit 2 in byte 25 marks a directory; "." and ".." are not queued again.
                if ((r[25] & 2) && !self && !parent)
                    pending.push_back(e);
                first = false;
                pos += len;
            }
        }
        return true;
    }
};

} // namespace

const carve_format_c &format_iso()
{
    static const iso_format_c format;
    return format;
}
