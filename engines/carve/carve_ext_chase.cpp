/*
 * Collects, as the scan passes each 1 KiB, blocks that look like ext block-map blocks (keyed by
 * their first number) and superblocks that place a volume, keeping both under caps and in order.
 * They can be turned into bytes and back so a stopped scan carries on with them. Once everything
 * has been added, follow() rebuilds a file's layout: 12 direct blocks, then map blocks found by
 * the number that continues the data. Each layout is merged into runs of adjacent blocks and
 * offered to the caller's walk.
 */
#include "engines/carve/carve_ext_chase.h"

#include "engines/carve/carve_cursor.h"
#include "platform/source.h"

#include <algorithm>

namespace {

// Also the most a decoded state may claim, which keeps maps * 12 from overflowing there.
constexpr size_t max_maps = 1u << 20; // blocks remembered as map blocks (some 50 MiB at most)
// Volumes past this are dropped by add() and refused by decode.
constexpr size_t max_volumes = 8;
constexpr size_t max_choices = 4;     // map blocks looked at for one place in a file
// Counted over all volumes together in follow().
constexpr int max_walks = 4;          // layouts offered for one file

// Numbers up to the first zero, all below blocks, zeros after them; none when the block is not so.
std::vector<uint32_t> map_numbers(const uint8_t *p, size_t count, uint64_t blocks)
{
    std::vector<uint32_t> out;
    size_t i = 0;
    for (; i < count; ++i) {
        const uint32_t v = load_le32(p + 4 * i);
        if (v == 0)
            break;
        // A number past the block count cannot name a block of the volume, so the block is no map
        // block.
        if (v >= blocks)
            return {};
        out.push_back(v);
    }
    // A map block fills from the front: a nonzero number after the first zero means it is
    // something else. A block that starts with zero gives an empty list, as an all-zero one does.
    for (; i < count; ++i)
        if (load_le32(p + 4 * i) != 0)
            return {};
    return out;
}

} // namespace

QByteArray ext_seen_encode(const ext_seen_s &seen, size_t maps, size_t volumes)
{
    // Only a prefix is written, so a state taken at an earlier counts() reads back as it was then;
    // each map takes 12 bytes and each volume 21.
    maps = std::min(maps, seen.maps.size());
    volumes = std::min(volumes, seen.volumes.size());
    QByteArray out;
    out.reserve(qsizetype(16 + maps * 12 + volumes * 21));
    const auto put = [&out](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char(uint8_t(v >> (8 * i)));
    };
    put(maps, 8);
    put(volumes, 8);
    for (size_t i = 0; i < maps; ++i) {
        put(seen.maps[i].first, 4);
        put(seen.maps[i].second, 8);
    }
    for (size_t i = 0; i < volumes; ++i) {
        const ext_volume_s &v = seen.volumes[i];
        put(v.start, 8);
        put(v.block_size, 4);
        put(v.blocks, 8);
        put(v.extents ? 1 : 0, 1);
    }
    return out;
}

bool ext_seen_decode(const uint8_t *bytes, size_t count, ext_seen_s &seen)
{
    size_t at = 0;
    const auto get = [&](int n, uint64_t &v) {
        // at never passes count, so this cannot wrap.
        if (count - at < size_t(n))
            return false;
        v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint64_t(bytes[at + size_t(i)]) << (8 * i);
        at += size_t(n);
        return true;
    };
    uint64_t maps = 0, volumes = 0;
    // The length must match the counts exactly, so the reads below cannot fail. Example: 2 maps
    // and 1 volume need 16 + 24 + 21 = 61 bytes.
    if (!bytes || !get(8, maps) || !get(8, volumes) || maps > max_maps || volumes > max_volumes ||
        count - at != maps * 12 + volumes * 21)
        return false;
    // Built aside so that seen is untouched on any failure.
    ext_seen_s out;
    out.maps.reserve(size_t(maps));
    for (uint64_t i = 0; i < maps; ++i) {
        uint64_t first = 0, pos = 0;
        get(4, first);
        get(8, pos);
        out.maps.emplace_back(uint32_t(first), pos);
    }
    for (uint64_t i = 0; i < volumes; ++i) {
        uint64_t start = 0, block_size = 0, blocks = 0, extents = 0;
        get(8, start);
        get(4, block_size);
        get(8, blocks);
        get(1, extents);
        // The block sizes a superblock can give: a power of two from 1 to 64 KiB.
        if (block_size < 1024 || block_size > 65536 || (block_size & (block_size - 1)) != 0)
            return false;
        out.volumes.push_back({start, uint32_t(block_size), blocks, extents != 0});
    }
    seen = std::move(out);
    return true;
}

void ext_chase_look(const uint8_t *data, uint64_t pos, uint64_t source_size, ext_seen_s &seen)
{
    const uint32_t first = load_le32(data);
    // Bounded by the count of 1 KiB blocks, the most any volume on this source could have, since
    // no block size is known here. A block taken as a map block is not also tested as a
    // superblock.
    if (first != 0 && first < source_size / 1024 && !map_numbers(data, 256, source_size / 1024).empty()) {
        seen.maps.emplace_back(first, pos);
        return;
    }
    // A superblock: its magic, a block size of 1 to 64 KiB, counts that agree with each other.
    if (data[56] != 0x53 || data[57] != 0xEF)
        return;
    const uint32_t inodes = load_le32(data), blocks = load_le32(data + 4), first_data = load_le32(data + 20);
    const uint32_t log = load_le32(data + 24), per_group = load_le32(data + 32), rev = load_le32(data + 76);
    // A log above 6 would pass 64 KiB.
    if (log > 6 || inodes == 0 || blocks < 64 || rev > 1)
        return;
    const bool extents = rev >= 1 && (load_le32(data + 0x60) & 0x40);
    const uint32_t block_size = 1024u << log;
    // A group's bitmap block holds one bit per block, so no more than 8 * block_size per group;
    // first_data is 1 only with 1 KiB blocks, where the superblock at 1 KiB is block 1.
    if (per_group == 0 || per_group > 8 * block_size || first_data != (block_size == 1024 ? 1u : 0u))
        return;
    // A backup copy sits at the start of its group's first block; the first one 1 KiB in.
    const uint64_t group = rev >= 1 ? load_le16(data + 90) : 0;
    // Example: 4 KiB blocks, 32768 per group and group 1 give 32768 * 4096 = 128 MiB; 1 KiB
    // blocks, 8192 per group and group 1 give (8192 + 1) * 1024 = 8389632.
    const uint64_t back = group == 0 ? 1024 : (group * per_group + first_data) * block_size;
    // A copy closer to the source's start than its own offset cannot place a volume.
    if (back > pos)
        return;
    seen.volumes.push_back({pos - back, block_size, blocks, extents});
}

void ext_chase_c::add(const ext_seen_s &seen)
{
    for (const auto &[first, pos] : seen.maps)
        if (by_first_.size() < max_maps) {
            by_first_.emplace(first, pos);
            kept_.maps.emplace_back(first, pos);
        }
    for (const ext_volume_s &v : seen.volumes) {
        // The same start and block size mean the same volume (another copy of its superblock), so
        // follow() tries each volume once.
        const bool known = std::any_of(volumes_.begin(), volumes_.end(), [&](const ext_volume_s &w) {
            return w.start == v.start && w.block_size == v.block_size;
        });
        if (!known && volumes_.size() < max_volumes) {
            volumes_.push_back(v);
            kept_.volumes.push_back(v);
            // Stays true once any kept volume lacks extents.
            block_mapped_ = block_mapped_ || !v.extents;
        }
    }
}

bool ext_chase_c::restore(const uint8_t *bytes, size_t count)
{
    ext_seen_s seen;
    // Only into an empty chase; add() then applies the same caps and duplicate checks as a scan
    // does.
    if (!by_first_.empty() || !volumes_.empty() || !ext_seen_decode(bytes, count, seen))
        return false;
    add(seen);
    return true;
}

std::vector<uint32_t> ext_chase_c::read_map(const source_c &source, const ext_volume_s &vol, uint64_t block) const
{
    std::vector<uint8_t> data(vol.block_size);
    const uint64_t at = vol.start + block * vol.block_size;
    // Fails for a block past the volume or a short read; the block is read as block_size / 4
    // numbers bounded by the volume's block count.
    if (block >= vol.blocks || source.read_at(at, data.data(), data.size()) != int64_t(data.size()))
        return {};
    return map_numbers(data.data(), data.size() / 4, vol.blocks);
}

std::vector<uint32_t> ext_chase_c::fullest(const source_c &source, const ext_volume_s &vol,
                                           const std::vector<uint64_t> &blocks) const
{
    // An ext3 journal keeps older copies of a map block, listing fewer blocks.
    std::vector<uint32_t> best;
    // Strictly greater, so on a tie the earliest block wins, the lowest when blocks come sorted
    // from maps_starting.
    for (const uint64_t b : blocks)
        if (std::vector<uint32_t> numbers = read_map(source, vol, b); numbers.size() > best.size())
            best = std::move(numbers);
    return best;
}

std::vector<uint64_t> ext_chase_c::maps_starting(const ext_volume_s &vol, uint64_t first) const
{
    std::vector<uint64_t> out;
    // Zero ends a map block and keys are 32-bit, so such a number starts none.
    if (first == 0 || first > UINT32_MAX)
        return out;
    const auto [from, to] = by_first_.equal_range(uint32_t(first));
    // Only blocks on vol's grid at or after its start count, as vol block numbers; at most 4 of
    // them, taken in the multimap's own order before sorting.
    for (auto it = from; it != to && out.size() < max_choices; ++it)
        if (it->second >= vol.start && (it->second - vol.start) % vol.block_size == 0)
            out.push_back((it->second - vol.start) / vol.block_size);
    std::sort(out.begin(), out.end());
    return out;
}

bool ext_chase_c::follow(const source_c &source, uint64_t pos, uint64_t max_bytes,
                         const std::function<bool(const ext_pieces_t &)> &walk) const
{
    if (by_first_.empty())
        return false;
    int walks = 0;
    for (const ext_volume_s &vol : volumes_) {
        const uint64_t bs = vol.block_size, per = bs / 4;
        // A file that fits in its 12 direct blocks needs no map block.
        if (pos < vol.start || (pos - vol.start) % bs != 0 || max_bytes <= 12 * bs)
            continue;
        const uint64_t first = (pos - vol.start) / bs;
        // ceil(max_bytes / bs), capped at what direct, single and double map blocks can reach: at
        // 4 KiB, per is 1024, so 12 + 1024 + 1048576 blocks.
        const uint64_t want = std::min<uint64_t>((max_bytes + bs - 1) / bs, 12 + per + per * per);
        // Each block whose first number is the block right after the direct ones is tried as the
        // single map block.
        for (const uint64_t single : maps_starting(vol, first + 12)) {
            std::vector<uint64_t> blocks;
            // The direct blocks are taken to lie in one run from pos.
            for (uint64_t i = 0; i < 12; ++i)
                blocks.push_back(first + i);
            std::vector<uint32_t> numbers = read_map(source, vol, single);
            if (numbers.empty())
                continue;
            blocks.insert(blocks.end(), numbers.begin(), numbers.end());
            // Past the single map block: the double one's single map blocks, each found by the
            // number that continues the data, or named by the double map block once it is known.
            std::vector<uint32_t> listed; // the double map block's numbers, when found
            // A map block listing fewer than per numbers was the file's last; a failed read gives
            // none and ends the loop too.
            for (uint64_t k = 0; numbers.size() == per && blocks.size() < want; ++k) {
                // listed[k] names the single map block for this step; at k = 0 the double map
                // block is not known yet, so the block is searched for.
                if (k < listed.size()) {
                    numbers = read_map(source, vol, listed[k]);
                } else {
                    const std::vector<uint64_t> found = maps_starting(vol, uint64_t(blocks.back()) + 1);
                    numbers = fullest(source, vol, found);
                    // The double map block names the second single one: the one written in
                    // place, not a copy in the journal.
                    for (const uint64_t second : k == 0 ? found : std::vector<uint64_t>{})
                        if (std::vector<uint32_t> d = fullest(source, vol, maps_starting(vol, second));
                            !d.empty() && d[0] == second && d.size() > listed.size())
                            listed = std::move(d);
                }
                blocks.insert(blocks.end(), numbers.begin(), numbers.end());
            }
            // The last map block may list blocks past max_bytes.
            if (blocks.size() > want)
                blocks.resize(want);
            ext_pieces_t pieces;
            for (const uint64_t b : blocks) {
                const uint64_t at = vol.start + b * bs;
                // Adjacent blocks merge: with 4 KiB blocks and a volume at 0, blocks 100 to 111
                // then 500 give (409600, 49152) and (2048000, 4096).
                if (!pieces.empty() && pieces.back().first + pieces.back().second == at)
                    pieces.back().second += bs;
                else
                    pieces.emplace_back(at, bs);
            }
            if (walk(pieces))
                return true;
            // The cap counts layouts over all volumes together.
            if (++walks == max_walks)
                return false;
        }
    }
    return false;
}
