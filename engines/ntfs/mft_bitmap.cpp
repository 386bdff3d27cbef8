#include "engines/ntfs/ntfs_volume.h"

namespace ntfs {

int volume_c::mft_bitmap(std::vector<uint8_t> &out) const
{
    std::vector<uint8_t> record;
    record_header_s h;
    if (read_record(0, record, h) != record_ok)
        return -1;
    const uint64_t needed = (record_count_ + 7) / 8;
    if (needed > max_mft_bitmap)
        return -1;
    attribute_walker_c walker(record.data(), h);
    attribute_s a;
    while (walker.next(a)) {
        if (a.type != attr_bitmap || a.name_length != 0)
            continue;
        if (!a.non_resident) {
            out.assign(a.value, a.value + std::min<uint64_t>(a.value_length, needed));
        } else {
            std::vector<run_s> runs;
            if (a.lowest_vcn != 0 || decode_runlist(a.mapping_pairs, a.mapping_pairs_length, 0, runs) != runlist_ok
                || read_stream(runs, std::min<uint64_t>(a.data_size, needed), out, max_mft_bitmap) != 0)
                return -1;
        }
        out.resize(size_t(needed), 0); // records beyond the bitmap count as free: they are read
        return 0;
    }
    return -1;
}

bool volume_c::marked_dirty() const
{
    constexpr int64_t volume_record = 3;             // $Volume
    constexpr uint32_t attr_volume_information = 0x70;
    constexpr uint16_t volume_is_dirty = 0x0001;
    std::vector<uint8_t> record;
    record_header_s h;
    if (read_record(volume_record, record, h) != record_ok)
        return true; // cannot tell: treat as not clean
    attribute_walker_c walker(record.data(), h);
    attribute_s a;
    while (walker.next(a))
        if (a.type == attr_volume_information && !a.non_resident && a.value_length >= 12)
            return le16(a.value + 0x0A) & volume_is_dirty;
    return true;
}

} // namespace ntfs
