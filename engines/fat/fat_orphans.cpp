/*
 * Finds directory clusters in free space and assigns them to the folders they continue.
 * fat_dir_sector_evidence screens a single sector. fat_summarise_cluster reads a whole cluster and
 * records its end mark, dot entries, the long-name pieces at its start and end, and the first
 * clusters of its files. fat_long_name_runs_on and the allocator-order test compare these
 * summaries. fat_place_clusters applies both tests to clusters taken in ascending order, and moves
 * each folder end onto the cluster it receives so that a later cluster can follow that one.
 */
#include "engines/fat/fat_orphans.h"

#include "engines/fat/fat_bytes.h"
#include "engines/fat/fat_names.h"
#include "engines/fat/sector_layer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t slot_bytes = 32;

// A zero date passes; otherwise the month must be 1..12 and the day at least 1, so 0x0021 (month
// 1, day 1) passes and 0x0001 (month 0) fails.
bool valid_date(uint16_t d) { return d == 0 || (((d >> 5) & 15) >= 1 && ((d >> 5) & 15) <= 12 && (d & 31) >= 1); }
// The seconds field counts two-second steps, hence 29 as its largest value.
bool valid_time(uint16_t t) { return (t >> 11) <= 23 && ((t >> 5) & 63) <= 59 && (t & 31) <= 29; }

// The first-cluster field must be zero as well, which keeps a short entry whose attributes merely
// look like a long name from counting as a piece.
bool is_piece(const uint8_t *e) { return (e[11] & 0x3F) == fat_attr_long_name && e[12] == 0 && fat_le16(e + 26) == 0; }
bool is_dot(const uint8_t *e, bool two)
{
    static const char dot[] = ".          ";
    static const char dotdot[] = "..         ";
    return std::memcmp(e, two ? dotdot : dot, 11) == 0 && (e[11] & fat_attr_dir);
}

// The high 16 bits at offset 20 are added only on FAT32.
uint32_t entry_cluster(const fat_volume_s &vol, const uint8_t *e)
{
    uint32_t c = fat_le16(e + 26);
    if (vol.fat_type == fat_32)
        c |= uint32_t(fat_le16(e + 20)) << 16;
    return c;
}

// A short entry that looks written by a file system, beyond the slot's plausibility.
bool sound_short_entry(const fat_volume_s &vol, const uint8_t *e)
{
    // The write date at offset 24 must be nonzero here, while the date at offset 16 may be zero.
    if ((e[11] & fat_attr_volume) || !valid_date(fat_le16(e + 24)) || fat_le16(e + 24) == 0 ||
        !valid_time(fat_le16(e + 22)) || !valid_date(fat_le16(e + 16)))
        return false;
    const uint32_t c = entry_cluster(vol, e);
    const uint32_t size = fat_le32(e + 28);
    if (e[11] & fat_attr_dir)
        return size == 0;
    // A size beyond the whole data area cannot be a real file: with 1000 FAT entries and 8-sector
    // clusters, room is 998 * 8 * 512 bytes.
    const uint64_t room = uint64_t(vol.fat_entries - 2) * vol.cluster_size * fat_sector_bytes;
    return size <= room && (size == 0 || c >= 2);
}

// Whether the short entry e's name gives checksum sum (a deleted entry's lost first byte is
// tried as every byte a short name may begin with).
bool short_has_sum(const uint8_t *e, uint8_t sum)
{
    uint8_t name[11];
    std::memcpy(name, e, 11);
    // For an entry whose first byte is not the deletion mark, the checksum is tested as it stands.
    if (name[0] != 0xE5)
        return fat_short_name_checksum(name) == sum;
    for (int b = 0x21; b < 0x100; ++b) {
        name[0] = static_cast<uint8_t>(b);
        if (b != 0xE5 && fat_short_name_checksum(name) == sum)
            return true;
    }
    return false;
}

} // namespace

bool fat_dir_sector_evidence(const fat_volume_s &vol, const uint8_t *sector)
{
    // An empty first slot means the sector holds no entries at all.
    if (sector[0] == 0)
        return false;
    bool sound = false;
    for (uint32_t i = 0; i < fat_sector_bytes / slot_bytes; ++i) {
        const uint8_t *e = sector + i * slot_bytes;
        if (e[0] == 0)
            break;
        // A single implausible slot rejects the whole sector, which is what keeps file data out.
        if (!fat_plausible_slot(vol, e))
            return false;
        if (!is_piece(e) && !(e[11] & fat_attr_volume)) {
            if (!valid_date(fat_le16(e + 24)) || !valid_date(fat_le16(e + 16)))
                return false;
            // At least one short entry must pass the stricter test before the sector counts.
            sound = sound || sound_short_entry(vol, e);
        }
    }
    return sound;
}

int fat_summarise_cluster(fat_volume_s &vol, uint32_t cluster, fat_cluster_summary_s &out)
{
    out = fat_cluster_summary_s{};
    out.cluster = cluster;
    const uint64_t first = fat_cluster_sector(vol, cluster);
    if (first == 0 || vol.cluster_size == 0)
        return fr_int_err;
    const uint32_t bytes = vol.cluster_size * fat_sector_bytes;
    std::vector<uint8_t> data(bytes);
    // Reads the cluster in pieces of at most sector_transfer_bytes; any failed read aborts with
    // that read's result.
    for (uint32_t done = 0; done < vol.cluster_size;) {
        const uint32_t n = std::min<uint32_t>(vol.cluster_size - done, sector_transfer_bytes / fat_sector_bytes);
        const int r = fat_read_sectors(vol, data.data() + done * fat_sector_bytes, first + done, n);
        if (r != fr_ok)
            return r;
        done += n;
    }
    out.readable = true;
    out.open = true;
    out.has_dot = is_dot(data.data(), false);
    if (out.has_dot && bytes >= 2 * slot_bytes && is_dot(data.data() + slot_bytes, true))
        out.dotdot = entry_cluster(vol, data.data() + slot_bytes);
    int pieces = 0;
    uint8_t sum = 0;
    const uint8_t *piece_start = nullptr;
    for (uint32_t at = 0; at < bytes; at += slot_bytes) {
        const uint8_t *e = data.data() + at;
        // An end mark closes the folder, so no long name can run on past this cluster.
        if (e[0] == 0) {
            out.open = false;
            pieces = 0;
            break;
        }
        if (is_piece(e)) {
            if (pieces == 0)
                piece_start = e;
            // A piece with another checksum belongs to a different name, so the run restarts at
            // that piece.
            if (pieces > 0 && e[13] != sum)
                pieces = 0, piece_start = e;
            sum = e[13];
            ++pieces;
            continue;
        }
        // Volume labels and dot entries carry no long name, so the pending pieces are dropped.
        if ((e[11] & fat_attr_volume) || e[0] == '.') {
            pieces = 0;
            continue;
        }
        if (!out.has_short) {
            out.has_short = true;
            std::memcpy(out.first_short, e, 11);
            out.lead_pieces = pieces;
            out.lead_sum = sum;
            if (pieces > 0) {
                char16_t name[fat_lfn_units] = {};
                if (e[0] == 0xE5)
                    out.lead_complete = fat_deleted_long_name(piece_start, pieces, e, name) >= 0;
                else // a live set is whole when it begins with its last piece (0x40)
                    out.lead_complete = (piece_start[0] & 0x40) && (piece_start[0] & 0x3F) == pieces;
            }
        }
        const uint32_t c = entry_cluster(vol, e);
        // Only clusters inside the FAT's range count for the allocator-order test.
        if (c >= 2 && c < vol.fat_entries) {
            if (out.first_file == 0)
                out.first_file = c;
            out.last_file = c;
        }
        pieces = 0;
    }
    // Pieces still pending at the cluster's end are its tail only when no end mark was met.
    out.tail_pieces = out.open ? pieces : 0;
    out.tail_sum = sum;
    return fr_ok;
}

bool fat_long_name_runs_on(const fat_cluster_summary_s &a, const fat_cluster_summary_s &b)
{
    if (!a.open || a.tail_pieces == 0 || !b.has_short || b.has_dot)
        return false;
    // Lead pieces must carry the tail's checksum, and the short entry they lead to must match it
    // too.
    if (b.lead_pieces > 0)
        return b.lead_sum == a.tail_sum && short_has_sum(b.first_short, a.tail_sum);
    return short_has_sum(b.first_short, a.tail_sum);
}

namespace {

// The allocator hands out clusters upwards from where it stands: a folder that filled its
// last cluster got the next one after its last file's data, and the file that needed the new
// room was placed after that file too (before the new cluster or after it: some systems write
// the data first, others the entry).
bool allocator_order_fits(const fat_folder_end_s &end, const fat_cluster_summary_s &c)
{
    // A folder start, or lead pieces without their full name, is left to the long-name test.
    if (c.has_dot || (c.lead_pieces > 0 && !c.lead_complete))
        return false;
    // A known end either was closed by an end mark or left a name open, which the long-name test
    // handles instead.
    if (!end.unknown && (!end.last.open || end.last.tail_pieces > 0))
        return false;
    // For example, last cluster 100 with last file 140 gives 140; cluster 150 whose first file is
    // 160 fits, and one whose first file is 120 does not.
    const uint32_t before = end.unknown ? end.last.cluster : std::max(end.last.cluster, end.last.last_file);
    return before < c.cluster && (c.first_file == 0 || before < c.first_file);
}

} // namespace

void fat_place_clusters(std::vector<fat_folder_end_s> &ends, const std::vector<fat_cluster_summary_s> &found,
                        std::vector<int> &placed)
{
    placed.assign(found.size(), -1);
    for (size_t i = 0; i < found.size(); ++i) {
        const fat_cluster_summary_s &c = found[i];
        if (!c.readable || c.has_dot)
            continue;
        int by_name = -1;
        int by_order = -1;
        int name_matches = 0;
        int order_matches = 0;
        for (size_t e = 0; e < ends.size(); ++e) {
            // An end that fits by name is not counted for order as well.
            if (!ends[e].unknown && fat_long_name_runs_on(ends[e].last, c)) {
                by_name = static_cast<int>(e);
                ++name_matches;
            } else if (allocator_order_fits(ends[e], c)) {
                by_order = static_cast<int>(e);
                ++order_matches;
            }
        }
        // Ambiguity leaves the cluster unplaced: two name matches, or no name match and two order
        // matches, give -1.
        const int chosen = name_matches == 1 ? by_name : name_matches == 0 && order_matches == 1 ? by_order : -1;
        if (chosen < 0)
            continue;
        placed[i] = chosen;
        // The end moves on, so a higher cluster found later is compared with this one.
        ends[size_t(chosen)].last = c;
        ends[size_t(chosen)].unknown = false;
    }
}
