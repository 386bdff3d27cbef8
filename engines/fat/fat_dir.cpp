// Directory walking: rewinding, advancing slot by slot (past the first cluster of a deleted
// directory too), long-name assembly for live and deleted entries, f_readdir.

#include "engines/fat/fat_bytes.h"
#include "engines/fat/fat_names.h"
#include "engines/fat/fat_volume.h"

#include <algorithm>

namespace {

constexpr uint32_t entries_per_sector = fat_sector_bytes / 32;
constexpr int max_lfn_slots = 20; // 20 pieces of 13 characters hold the longest name

} // namespace

bool fat_plausible_slot(const fat_volume_s &vol, const uint8_t *e)
{
    if (e[0] == 0 || (e[11] == fat_attr_long_name && e[12] == 0 && fat_le16(e + 26) == 0))
        return true;
    if (e[11] & 0xC0)
        return false;
    for (int i = 0; i < 11; ++i) {
        const uint8_t c = e[i];
        if (i == 0 && (c == 0xE5 || c == 0x05 || c == '.'))
            continue;
        if (c < 0x20 || (c >= 'a' && c <= 'z') || (i == 0 && c == ' '))
            return false;
        for (const char *p = "\"*+,/:;<=>?[\\]|"; *p; ++p)
            if (c == uint8_t(*p))
                return false;
    }
    uint32_t cluster = fat_le16(e + 26);
    if (vol.fat_type == fat_32)
        cluster |= uint32_t(fat_le16(e + 20)) << 16;
    return cluster == 0 || (cluster >= 2 && cluster < vol.fat_entries);
}

bool fat_plausible_dir_cluster(fat_volume_s &vol, uint32_t cluster)
{
    const uint64_t first = fat_cluster_sector(vol, cluster);
    if (first == 0)
        return false;
    // The first sector tells: directory slots never sit beside file data in one sector.
    if (fat_load_window(vol, first) != fr_ok)
        return false;
    const uint8_t *w = vol.window.data();
    if (w[0] == 0)
        return false; // an empty cluster continues no directory
    for (uint32_t i = 0; i < entries_per_sector; ++i) {
        if (w[i * 32] == 0)
            break;
        if (!fat_plausible_slot(vol, w + i * 32))
            return false;
    }
    return true;
}

bool fat_dotdot_of(fat_volume_s &vol, uint32_t cluster, uint32_t &parent)
{
    const uint64_t first = fat_cluster_sector(vol, cluster);
    if (first == 0 || fat_load_window(vol, first) != fr_ok)
        return false;
    const uint8_t *w = vol.window.data();
    static constexpr char dot[] = ".          ", dotdot[] = "..         ";
    if (!std::equal(dot, dot + 11, w) || !std::equal(dotdot, dotdot + 11, w + 32) || !(w[11] & fat_attr_dir) ||
        !(w[32 + 11] & fat_attr_dir) ||
        (fat_le16(w + 26) | (vol.fat_type == fat_32 ? uint32_t(fat_le16(w + 20)) << 16 : 0)) != cluster)
        return false;
    parent = fat_le16(w + 32 + 26);
    if (vol.fat_type == fat_32)
        parent |= uint32_t(fat_le16(w + 32 + 20)) << 16;
    return parent == 0 || (parent >= 2 && parent < vol.fat_entries);
}

namespace {

int dir_end(fat_dir_s &dir, int result)
{
    dir.sector = 0;
    return result;
}

// To entry 0 of the directory that starts at dir.start_cluster. A failure leaves the directory
// at its end, so it yields nothing rather than another directory's entries.
int dir_rewind(fat_dir_s &dir)
{
    fat_volume_s &vol = *dir.vol;
    dir.index = 0;
    dir.lfn_start = 0xFFFF;
    dir.pending = fr_ok;
    dir.zero_unit = 0;
    dir.chain.clear();
    uint32_t clst = dir.start_cluster;
    if (clst == 1 || clst >= vol.fat_entries)
        return dir_end(dir, fr_int_err);
    if (clst == 0 && vol.fat_type == fat_32) {
        if (vol.root_start < 2 || vol.root_start >= vol.fat_entries)
            return dir_end(dir, fr_int_err);
        clst = static_cast<uint32_t>(vol.root_start);
    }
    if (clst == 0) {
        if (vol.root_entries == 0)
            return dir_end(dir, fr_int_err);
        dir.cluster = 0;
        dir.sector = vol.root_start;
    } else {
        dir.cluster = clst;
        dir.sector = fat_cluster_sector(vol, clst);
    }
    if (dir.cluster)
        dir.chain.push_back(dir.cluster);
    return fr_ok;
}

// A deleted directory's next cluster: its chain is gone, so only the clusters found to carry
// it on (planned) follow its last known one.
int dir_next_planned_cluster(fat_dir_s &dir)
{
    const size_t at = dir.chain.size() - 1; // chain holds the first cluster and the planned ones read
    if (dir.chain.empty() || at >= dir.planned.size())
        return fr_no_file;
    const uint32_t c = dir.planned[at];
    if (c < 2 || c >= dir.vol->fat_entries || std::find(dir.chain.begin(), dir.chain.end(), c) != dir.chain.end())
        return fr_int_err;
    dir.chain.push_back(c);
    dir.cluster = c;
    dir.sector = fat_cluster_sector(*dir.vol, c);
    return fr_ok;
}

// To the next 32-byte slot, following the cluster chain. A chain that comes back to a cluster
// it has visited ends the directory like a broken one. At most 65535 slots make a directory, so
// the chain stays short enough to search.
int dir_next(fat_dir_s &dir)
{
    fat_volume_s &vol = *dir.vol;
    if (dir.index == 0xFFFF || dir.sector == 0)
        return fr_no_file;
    const uint32_t i = dir.index + 1u;
    if (i % entries_per_sector == 0) {
        ++dir.sector;
        if (dir.cluster == 0) {
            if (i >= vol.root_entries)
                return fr_no_file;
        } else if ((i / entries_per_sector) % vol.cluster_size == 0) {
            const uint32_t next = fat_get_entry(vol, dir.cluster);
            if (next == 0xFFFFFFFF)
                return fr_disk_err;
            if (dir.deleted_dir) {
                const int r = dir_next_planned_cluster(dir);
                if (r != fr_ok)
                    return r;
                dir.index = static_cast<uint16_t>(i);
                return fr_ok;
            }
            if (next < 2)
                return fr_int_err; // a broken chain
            if (next >= vol.fat_entries)
                return fr_no_file;
            if (std::find(dir.chain.begin(), dir.chain.end(), next) != dir.chain.end())
                return fr_int_err;
            dir.chain.push_back(next);
            dir.cluster = next;
            dir.sector = fat_cluster_sector(vol, next);
        }
    }
    dir.index = static_cast<uint16_t>(i);
    return fr_ok;
}

// Whether a slot whose first byte is 0 is followed by used slots in its cluster (in the fixed
// root: in the root). 0 ends a directory, but some writers delete entries by setting it instead
// of 0xE5: slots with a first byte after such a slot show the directory went on. The cluster is
// looked at once; the window is left at another sector.
bool dir_goes_on(fat_dir_s &dir)
{
    fat_volume_s &vol = *dir.vol;
    const uint32_t per_unit = dir.cluster ? entries_per_sector * vol.cluster_size : vol.root_entries;
    if (per_unit == 0)
        return false;
    const uint32_t unit = dir.cluster ? dir.index / per_unit : 0;
    if (dir.zero_unit != unit + 1) {
        // The last slot of the unit with a first byte, found from the unit's end backwards.
        dir.zero_unit = unit + 1;
        dir.zero_last = 0;
        const uint32_t first_slot = unit * per_unit;
        const uint64_t first_sector = dir.sector - (dir.index - first_slot) / entries_per_sector;
        for (uint32_t sector = (per_unit + entries_per_sector - 1) / entries_per_sector; sector-- > 0;) {
            if (fat_load_window(vol, first_sector + sector) != fr_ok)
                return false;
            const uint8_t *w = vol.window.data();
            for (uint32_t i = entries_per_sector; i-- > 0 && dir.zero_last == 0;)
                if (w[i * 32] != 0 && sector * entries_per_sector + i < per_unit)
                    dir.zero_last = first_slot + sector * entries_per_sector + i;
            if (dir.zero_last)
                break;
        }
    }
    return dir.zero_last > dir.index;
}

// Whether the FAT carries a live folder's chain on past the cluster in hand. Uses the window.
bool live_chain_goes_on(fat_dir_s &dir)
{
    if (dir.deleted_dir || dir.cluster == 0)
        return false;
    const uint32_t next = fat_get_entry(*dir.vol, dir.cluster);
    return next >= 2 && next < dir.vol->fat_entries &&
        std::find(dir.chain.begin(), dir.chain.end(), next) == dir.chain.end();
}

// Reads slots up to the next short entry, collecting its long name on the way.
int dir_read(fat_dir_s &dir)
{
    fat_volume_s &vol = *dir.vol;
    uint8_t ord = 0xFF;
    uint8_t sum = 0xFF;
    int res = fr_no_file;
    // The long-name slots right before the current one, for a deleted entry's name.
    uint8_t pieces[max_lfn_slots * 32];
    int slot_count = 0;
    dir.restored_first = -1;
    while (dir.sector) {
        res = fat_load_window(vol, dir.sector);
        if (res != fr_ok)
            break;
        const uint8_t *e = vol.window.data() + (dir.index % entries_per_sector) * 32;
        uint8_t c = e[0];
        uint8_t marked[32]; // a slot deleted with 0 read as if deleted with 0xE5
        if (c == 0) {
            // A live folder whose chain goes on past this cluster goes on too, whatever this
            // cluster's last slots hold: a folder grows a cluster only when its last one is full.
            const bool goes_on = dir_goes_on(dir);
            const bool chain_goes_on = !goes_on && live_chain_goes_on(dir);
            if ((!goes_on && !chain_goes_on) || (res = fat_load_window(vol, dir.sector)) != fr_ok) {
                res = res == fr_ok ? fr_no_file : res;
                break;
            }
            e = vol.window.data() + (dir.index % entries_per_sector) * 32;
            std::copy(e, e + 32, marked);
            marked[0] = 0xE5;
            if (std::all_of(e + 1, e + 32, [](uint8_t b) { return b == 0; })) {
                if (!chain_goes_on) {
                    res = fr_no_file; // a slot never used: the end, whatever older bytes lie past it
                    break;
                }
                ord = 0xFF;
                slot_count = 0;
                res = dir_next(dir);
                if (res != fr_ok)
                    break;
                continue;
            }
            if (!fat_plausible_slot(vol, marked)) {
                ord = 0xFF; // not an entry: no name runs across it
                slot_count = 0;
                res = dir_next(dir);
                if (res != fr_ok)
                    break;
                continue;
            }
            e = marked;
            c = 0xE5;
        }
        const uint8_t a = e[11] & 0x7F;
        dir.deleted = c == 0xE5;
        if (c == '.' || ((a & fat_attr_volume) && a != fat_attr_long_name)) {
            ord = 0xFF;
            slot_count = 0;
        } else if (a == fat_attr_long_name) {
            if (slot_count == max_lfn_slots) {
                std::copy(pieces + 32, pieces + sizeof pieces, pieces);
                --slot_count;
            }
            std::copy(e, e + 32, pieces + slot_count++ * 32);
            if (c & 0x40) {
                sum = e[13];
                c &= 0xBF;
                ord = c;
                dir.lfn_start = dir.index;
            }
            ord = (c == ord && sum == e[13] && fat_take_lfn_piece(dir.lfn.data(), e))
                      ? static_cast<uint8_t>(ord - 1)
                      : 0xFF;
        } else {
            if (dir.deleted) {
                dir.restored_first = fat_deleted_long_name(pieces, slot_count, e, dir.lfn.data());
                dir.lfn_start = dir.restored_first < 0 ? 0xFFFF : dir.index;
            } else if (ord != 0 || sum != fat_short_name_checksum(e)) {
                dir.lfn_start = 0xFFFF;
            }
            return fr_ok;
        }
        res = dir_next(dir);
        if (res != fr_ok)
            break;
    }
    return dir_end(dir, res);
}

void fill_info(const fat_dir_s &dir, fat_info_s &info)
{
    const fat_volume_s &vol = *dir.vol;
    const uint8_t *e = vol.window.data() + (dir.index % entries_per_sector) * 32;
    info.size = fat_le32(e + 28);
    info.first_cluster = fat_le16(e + 26);
    if (vol.fat_type == fat_32)
        info.first_cluster |= uint32_t(fat_le16(e + 20)) << 16;
    info.write_time = fat_le16(e + 22);
    info.write_date = fat_le16(e + 24);
    info.create_time = fat_le16(e + 14);
    info.create_date = fat_le16(e + 16);
    // The reserved bit 0x40 of the disk is dropped: here it means "deleted".
    info.attributes = static_cast<uint8_t>((e[11] & ~fat_attr_removed) | (dir.deleted ? fat_attr_removed : 0));
    uint8_t name[13]; // the 11 name bytes and the case flags of byte 12
    std::copy(e, e + 13, name);
    if (dir.restored_first >= 0)
        name[0] = static_cast<uint8_t>(dir.restored_first);
    fat_decode_short_name(name, info.short_name);
    if (dir.deleted && dir.restored_first < 0)
        info.short_name[0] = u'#'; // the first character is lost with the deletion mark
    info.long_name[0] = 0;
    if (dir.lfn_start != 0xFFFF) {
        int n = 0;
        while (n < fat_lfn_units - 1 && dir.lfn[n] != 0) {
            info.long_name[n] = dir.lfn[n];
            ++n;
        }
        info.long_name[n] = 0;
    }
}

} // namespace

int f_readdir(fat_dir_s &dir, fat_info_s *info)
{
    const int check = fat_check_object(dir.vol, dir.mount_id);
    if (check != fr_ok)
        return check;
    if (!info)
        return dir_rewind(dir);
    info->short_name[0] = 0;
    info->long_name[0] = 0;
    if (dir.pending != fr_ok) {
        const int r = dir.pending;
        dir.pending = fr_ok;
        return r;
    }
    int res = dir_read(dir);
    // Entries that lie before skip_slots are read for the long names that run on past them.
    while (res == fr_ok && dir.index < dir.skip_slots) {
        res = dir_next(dir);
        if (res == fr_ok)
            res = dir_read(dir);
    }
    if (res == fr_no_file)
        return fr_ok; // end of the directory: empty name
    if (res != fr_ok)
        return res;
    fill_info(dir, *info);
    res = dir_next(dir);
    if (res != fr_ok) {
        // The entry just read is delivered; a failure past it is reported by the next call.
        dir.sector = 0;
        if (res != fr_no_file)
            dir.pending = res;
    }
    return fr_ok;
}

int f_opendir(fat_volume_s &vol, fat_dir_s &dir, const char16_t *path)
{
    int res = fat_mount_if_needed(vol);
    if (res != fr_ok)
        return res;
    dir.vol = &vol;
    while (path && (*path == u'/' || *path == u'\\'))
        ++path;
    if (path && *path)
        return fr_no_path; // only the root is opened by path
    dir.mount_id = vol.mount_id;
    dir.start_cluster = 0;
    res = dir_rewind(dir);
    return res == fr_no_file ? fr_no_path : res;
}

int fat_dir_open_cluster(fat_dir_s &dir, uint32_t cluster)
{
    dir.start_cluster = cluster;
    dir.cluster = cluster;
    return f_readdir(dir, nullptr);
}
