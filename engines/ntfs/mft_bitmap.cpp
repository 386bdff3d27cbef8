/*
 * Reads whole-volume information from system records. The MFT bitmap comes from record 0's unnamed
 * $BITMAP attribute, and the cluster bitmap from record 6's unnamed data. The dirty flag comes
 * from record 3's volume information attribute. The two bitmap readers return -1 on any failure
 * and are capped at max_mft_bitmap and max_cluster_bitmap bytes. A failed record read or a missing
 * attribute counts as dirty.
 */
#include "engines/ntfs/ntfs_volume.h"

namespace ntfs {

int volume_c::mft_bitmap(std::vector<uint8_t> &out) const
{
    std::vector<uint8_t> record;
    record_header_s h;
    if (read_record(0, record, h) != record_ok)
        return -1;
    // One bit per record, rounded up: 17 records need 3 bytes.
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
            // Only a runlist that starts at VCN 0 is read; the read is capped at needed bytes.
            if (a.lowest_vcn != 0 || decode_runlist(a.mapping_pairs, a.mapping_pairs_length, 0, runs) != runlist_ok
                || read_stream(runs, std::min<uint64_t>(a.data_size, needed), out, max_mft_bitmap) != 0)
                return -1;
        }
        // Pads with zeros to exactly needed bytes.
        out.resize(size_t(needed), 0); // records beyond the bitmap count as free: they are read
        return 0;
    }
    return -1;
}

int volume_c::cluster_bitmap(std::vector<uint8_t> &out) const
{
    constexpr int64_t bitmap_record = 6; // $Bitmap
    out.clear();
    const uint64_t needed = (geo_.total_clusters + 7) / 8;
    std::vector<uint8_t> record;
    record_header_s h;
    if (needed > max_cluster_bitmap || read_record(bitmap_record, record, h) != record_ok
        || !(h.flags & record_in_use) || h.base_reference != 0)
        return -1;
    data_stream_s data;
    collect_data(bitmap_record, record.data(), h, data);
    // Both sizes must reach needed: 1000 clusters need 125 bytes.
    if (!data.found || data.data_size < needed || data.initialized_size < needed)
        return -1;
    if (data.resident) {
        out.assign(data.value.begin(), data.value.begin() + std::ptrdiff_t(needed));
        return 0;
    }
    if (!data.runs_complete || read_stream(data.runs, needed, out, max_cluster_bitmap) != 0) {
        out.clear();
        return -1;
    }
    return 0;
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
