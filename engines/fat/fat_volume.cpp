// Mounting a FAT volume, reading its FAT entries and bounded sector reads.

#include "engines/fat/fat_volume.h"

#include "engines/fat/fat_bytes.h"
#include "engines/fat/sector_layer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Shared by every volume object, so each successful mount in the process draws a distinct 16-bit
// id until the counter wraps.
std::atomic<uint16_t> mount_counter{0};

// After 65535 mounts the increment yields 0, which is skipped, so the next id is 1; ids are unique
// only modulo the wrap.
uint16_t next_mount_id()
{
    uint16_t id = ++mount_counter;
    if (id == 0) // 0 marks an object that was never opened
        id = ++mount_counter;
    return id;
}

// Only not-ready is kept apart; any other sector-layer failure, including a bad parameter, becomes
// a disk error.
int sector_to_fat_result(int r)
{
    if (r == sector_ok)
        return fr_ok;
    return r == sector_not_ready ? fr_not_ready : fr_disk_err;
}

enum boot_kind_e { boot_disk_error, boot_not_record, boot_fat, boot_other };

// Reads count 512-byte sectors at sector of the bound volume: through its own handle, or from
// its drive in the sector layer.
int read_bound(const fat_volume_s &vol, uint8_t *dest, uint64_t sector, uint32_t count)
{
    // A binding without its own source falls back to reading the drive by number through the
    // sector layer.
    const source_c *source = vol.binding.source.get();
    if (!source)
        return read_drive_sectors(vol.drive, dest, sector, count);
    // The byte count is computed in 64 bits, so a large count cannot wrap before it is compared
    // with the transfer limit.
    const uint64_t bytes = uint64_t(count) * fat_sector_bytes;
    if (count == 0 || bytes > sector_transfer_bytes)
        return sector_bad_param;
    // Guards the byte offset sector * 512 against 64-bit overflow before the read.
    if (sector > UINT64_MAX / fat_sector_bytes)
        return sector_error;
    return source->read_exact(sector * fat_sector_bytes, dest, static_cast<size_t>(bytes)) ? sector_ok : sector_error;
}

// The drive's status bits; a volume read through its own handle is always ready.
uint8_t bound_status(const fat_volume_s &vol, bool fresh)
{
    if (vol.binding.source)
        return 0;
    return fresh ? sector_drive_status(vol.drive) : sector_drive_status_cached(vol.drive);
}

// Classifies a raw sector as read failure, no boot record, FAT boot sector or another boot
// record (a partition table, an NTFS boot sector...).
boot_kind_e classify_sector(const fat_volume_s &vol, uint64_t sector, uint8_t *buf)
{
    if (read_bound(vol, buf, sector, 1) != sector_ok)
        return boot_disk_error;
    // Bytes 510 and 511 must hold the 0x55 0xAA boot signature, or the sector counts as no boot
    // record at all.
    if (buf[510] != 0x55 || buf[511] != 0xAA)
        return boot_not_record;
    // Offset 54 holds the type string of a FAT12/16 boot sector, offset 82 that of a FAT32 one;
    // either marks a FAT boot sector.
    if (std::memcmp(buf + 54, "FAT", 3) == 0 || std::memcmp(buf + 82, "FAT", 3) == 0)
        return boot_fat;
    return boot_other;
}

// Zero is rejected, so a zero cluster size or sector size fails validation.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

} // namespace

// Validates the boot sector at sector boot and fills vol; fields are read in the volume's logical
// sectors, but stored positions and sizes are in 512-byte sectors, scaled by ratio.
int fat_parse_boot_sector(fat_volume_s &vol, const uint8_t *bs, uint64_t boot)
{
    const uint32_t sector_bytes = fat_le16(bs + 11);
    if (sector_bytes < fat_sector_bytes || sector_bytes > 4096 || !power_of_two(sector_bytes))
        return fr_no_filesystem;
    const uint32_t ratio = sector_bytes / fat_sector_bytes;
    // The 16-bit FAT size is zero on FAT32, which keeps its size in the 32-bit field at offset 36;
    // the total sector count falls back the same way.
    uint32_t fat_size = fat_le16(bs + 22);
    if (fat_size == 0)
        fat_size = fat_le32(bs + 36);
    const uint8_t fat_count = bs[16];
    const uint8_t sectors_per_cluster = bs[13];
    const uint16_t root_entries = fat_le16(bs + 17);
    uint32_t total = fat_le16(bs + 19);
    if (total == 0)
        total = fat_le32(bs + 32);
    const uint16_t reserved = fat_le16(bs + 14);
    if ((fat_count != 1 && fat_count != 2) || !power_of_two(sectors_per_cluster) || root_entries % 16 != 0 ||
        reserved == 0)
        return fr_no_filesystem;

    // In logical sectors first: the fixed root takes whole logical sectors.
    const uint64_t root_sectors = (uint64_t(root_entries) * 32 + sector_bytes - 1) / sector_bytes;
    // Sectors before the data area: reserved sectors, every FAT copy and the fixed root directory.
    const uint64_t system = reserved + uint64_t(fat_size) * fat_count + root_sectors;
    if (total < system)
        return fr_no_filesystem;
    // Example: total 20000, system 100, 4 sectors per cluster gives 4975 clusters, which is at
    // least 4085 and below 65525, so the volume is FAT16.
    const uint64_t clusters = (total - system) / sectors_per_cluster;
    if (clusters == 0 || clusters > 0x0FFFFFF5)
        return fr_no_filesystem;
    // The type follows from the cluster count alone, as the on-disk format defines it.
    const uint8_t type = clusters < 4085 ? fat_12 : clusters < 65525 ? fat_16 : fat_32;
    // Clusters are numbered from 2, so the FAT holds two more entries than there are clusters.
    const uint32_t entries = static_cast<uint32_t>(clusters + 2);
    // Cluster size is kept in 512-byte sectors, e.g. 8 sectors per cluster of 2048 bytes gives 32.
    const uint32_t cluster_size = uint32_t(sectors_per_cluster) * ratio;

    uint64_t needed = 0;
    if (type == fat_32) {
        if (root_entries != 0)
            return fr_no_filesystem;
        // On FAT32 root_start is the root directory's first cluster; on FAT12/16 it is the
        // 512-byte sector of the fixed root.
        vol.root_start = fat_le32(bs + 44);
        needed = uint64_t(entries) * 4;
    } else {
        if (root_entries == 0)
            return fr_no_filesystem;
        vol.root_start = boot + (reserved + uint64_t(fat_size) * fat_count) * ratio;
        // FAT12 entries take 12 bits: 5 entries need 7 bytes plus 1 for the odd half byte, 8
        // bytes, i.e. 60 bits rounded up.
        needed = type == fat_16 ? uint64_t(entries) * 2 : uint64_t(entries) * 3 / 2 + (entries & 1);
    }
    // The check uses fat_size still in logical sectors; it is scaled to 512-byte sectors only
    // afterwards.
    if (uint64_t(fat_size) * sector_bytes < needed)
        return fr_no_filesystem;

    vol.sector_bytes = static_cast<uint16_t>(sector_bytes);
    fat_size *= ratio;
    vol.cluster_size = cluster_size;
    vol.fat_count = fat_count;
    vol.root_entries = root_entries;
    vol.fat_entries = entries;
    vol.fat_size = fat_size;
    vol.fat_start = boot + uint64_t(reserved) * ratio;
    vol.data_start = boot + system * ratio;
    vol.boot_sector = boot;
    vol.end_sector = boot + uint64_t(total) * ratio;
    const fat_binding_s &b = vol.binding;
    // Clamps the end to the binding's range, so a boot sector claiming more sectors than the
    // partition cannot widen reads.
    if (b.sector_limit != 0 && b.start_sector + b.sector_limit < vol.end_sector)
        vol.end_sector = b.start_sector + b.sector_limit; // never read past the volume's range
    vol.fat_type = type;
    return fr_ok;
}

// Only records the binding and marks the volume unmounted; the boot sector is read later by
// fat_mount_if_needed.
int f_mount(fat_volume_s &vol, const fat_binding_s &binding)
{
    vol.binding = binding;
    vol.registered = true;
    vol.fat_type = fat_none;
    vol.window_valid = false;
    return fr_ok;
}

int fat_mount_if_needed(fat_volume_s &vol)
{
    if (!vol.registered)
        return fr_not_enabled;
    // A mounted volume is reused while the cached drive status shows no "not initialised" bit;
    // otherwise everything is re-read.
    if (vol.fat_type != fat_none && !(bound_status(vol, false) & drive_status_noinit))
        return fr_ok;
    vol.fat_type = fat_none;
    vol.window_valid = false;
    vol.drive = vol.binding.drive;
    if (bound_status(vol, true) & drive_status_noinit)
        return fr_not_ready;

    uint8_t *buf = vol.window.data();
    uint64_t boot = 0;
    boot_kind_e kind = classify_sector(vol, 0, buf);
    // A partition table (or another boot record) in sector 0, or a known partition number, sends
    // us to the binding's start sector. So does a sector 0 that is unreadable or wiped while the
    // binding knows where the volume starts: a damaged partition table must not hide it.
    const uint64_t start = vol.binding.start_sector;
    // With sector 0 a FAT boot sector and no partition number, the volume is read from sector 0
    // and the binding's start is ignored.
    if ((vol.binding.partition_number != 0 && kind == boot_fat) || kind == boot_other ||
        (start != 0 && kind != boot_fat)) {
        boot = start;
        kind = classify_sector(vol, boot, buf);
    }
    if (kind == boot_disk_error)
        return fr_disk_err;
    if (kind != boot_fat)
        return fr_no_filesystem;
    const int r = fat_parse_boot_sector(vol, buf, boot);
    if (r != fr_ok)
        return r;
    // The fresh id makes objects opened under an earlier mount fail fat_check_object.
    vol.mount_id = next_mount_id();
    return fr_ok;
}

int fat_check_object(const fat_volume_s *vol, uint16_t mount_id)
{
    if (!vol || !vol->registered || vol->fat_type == fat_none || mount_id == 0 ||
        vol->mount_id != mount_id)
        return fr_invalid_object;
    if (bound_status(*vol, false) & drive_status_noinit)
        return fr_not_ready;
    return fr_ok;
}

int fat_read_sectors(fat_volume_s &vol, uint8_t *dest, uint64_t sector, uint32_t count)
{
    // Comparing count with end_sector - sector rejects reads past the end without computing sector
    // + count, which could overflow.
    if (count == 0 || sector < vol.boot_sector || sector >= vol.end_sector ||
        count > vol.end_sector - sector)
        return fr_disk_err;
    return sector_to_fat_result(read_bound(vol, dest, sector, count));
}

// A one-sector cache; marking it invalid before the read keeps a failed read from leaving stale
// contents marked valid.
int fat_load_window(fat_volume_s &vol, uint64_t sector)
{
    if (vol.window_valid && vol.window_sector == sector)
        return fr_ok;
    vol.window_valid = false;
    const int r = fat_read_sectors(vol, vol.window.data(), sector, 1);
    if (r != fr_ok)
        return r;
    vol.window_sector = sector;
    vol.window_valid = true;
    return fr_ok;
}

// Returns 1 for a cluster outside 2..fat_entries-1 or an unmounted type, and 0xFFFFFFFF when the
// FAT sector cannot be read.
uint32_t fat_get_entry(fat_volume_s &vol, uint32_t c)
{
    if (c < 2 || c >= vol.fat_entries)
        return 1;
    auto byte_at = [&vol](uint64_t offset, uint8_t &out) {
        if (fat_load_window(vol, vol.fat_start + offset / fat_sector_bytes) != fr_ok)
            return false;
        out = vol.window[offset % fat_sector_bytes];
        return true;
    };
    switch (vol.fat_type) {
    case fat_12: {
        // Entry c sits at byte c * 1.5: for c = 3 bytes 4 and 5, odd so the high 12 bits; bytes
        // are fetched one at a time because a pair can straddle two sectors.
        const uint64_t b = c + c / 2;
        uint8_t lo = 0, hi = 0;
        if (!byte_at(b, lo) || !byte_at(b + 1, hi))
            return 0xFFFFFFFF;
        const uint32_t v = lo | uint32_t(hi) << 8;
        return (c & 1) ? v >> 4 : v & 0xFFF;
    }
    case fat_16: {
        const uint64_t b = uint64_t(c) * 2;
        if (fat_load_window(vol, vol.fat_start + b / fat_sector_bytes) != fr_ok)
            return 0xFFFFFFFF;
        return fat_le16(vol.window.data() + b % fat_sector_bytes);
    }
    case fat_32: {
        const uint64_t b = uint64_t(c) * 4;
        if (fat_load_window(vol, vol.fat_start + b / fat_sector_bytes) != fr_ok)
            return 0xFFFFFFFF;
        // The top 4 bits of a FAT32 entry are reserved and masked off.
        return fat_le32(vol.window.data() + b % fat_sector_bytes) & 0x0FFFFFFF;
    }
    default:
        return 1;
    }
}

// Scans from c + 1, wrapping to cluster 2, for at most limit steps; 0 means none found or a read
// error. Reaching *reuse_next returns that in-use cluster and replaces *reuse_next with its FAT
// entry.
uint32_t fat_next_free(fat_volume_s &vol, uint32_t c, uint32_t limit, uint32_t *reuse_next)
{
    for (uint32_t steps = 0; steps < limit; ++steps) {
        if (++c >= vol.fat_entries)
            c = 2;
        const uint32_t v = fat_get_entry(vol, c);
        if (v == 0xFFFFFFFF)
            return 0;
        if (v == 0)
            return c;
        if (reuse_next && c == *reuse_next) {
            *reuse_next = v;
            return c;
        }
    }
    return 0;
}

uint64_t fat_cluster_sector(const fat_volume_s &vol, uint32_t c)
{
    if (c < 2 || c >= vol.fat_entries)
        return 0;
    // Returns 0 for an invalid cluster, which callers must not read as a sector.
    return uint64_t(c - 2) * vol.cluster_size + vol.data_start;
}

int fat_read_usage(fat_volume_s &vol, std::vector<bool> &used)
{
    // Every cluster starts as in use, so entries 0 and 1 and any unread piece never appear free.
    used.assign(vol.fat_entries, true);
    if (vol.fat_entries < 2)
        return fr_int_err;
    const uint32_t bits = vol.fat_type == fat_32 ? 32 : vol.fat_type == fat_16 ? 16 : 12;
    // 96 sectors hold whole entries of every width (FAT12 pairs are 3 bytes).
    constexpr uint32_t piece_sectors = 96;
    // Two zeroed spare bytes let the 16-bit read of a FAT12 entry at the piece's last byte stay
    // inside the buffer.
    std::vector<uint8_t> piece(piece_sectors * fat_sector_bytes + 2);
    const uint64_t fat_bytes = (uint64_t(vol.fat_entries) * bits + 7) / 8;
    int result = fr_ok;
    for (uint64_t offset = 0; offset < fat_bytes; offset += piece_sectors * fat_sector_bytes) {
        const uint64_t length = std::min<uint64_t>(piece_sectors * fat_sector_bytes, fat_bytes - offset);
        const uint32_t sectors = static_cast<uint32_t>((length + fat_sector_bytes - 1) / fat_sector_bytes);
        std::fill(piece.begin(), piece.end(), 0);
        bool ok = true;
        for (uint32_t done = 0; done < sectors && ok;) {
            // Each read is capped at the sector layer's transfer limit.
            const uint32_t n = std::min<uint32_t>(sectors - done, sector_transfer_bytes / fat_sector_bytes);
            ok = fat_read_sectors(vol, piece.data() + done * fat_sector_bytes,
                                  vol.fat_start + offset / fat_sector_bytes + done, n) == fr_ok;
            done += n;
        }
        if (!ok) {
            result = fr_disk_err; // the piece's clusters stay "in use": nothing is read as free
            continue;
        }
        // Only entries starting inside this piece are decoded; for FAT12 cluster 5 sits at byte 7,
        // odd, so its value is the 16-bit word there shifted right by 4.
        const uint64_t first = offset * 8 / bits;
        const uint64_t end = std::min<uint64_t>((offset + length) * 8 / bits, vol.fat_entries);
        for (uint64_t c = std::max<uint64_t>(first, 2); c < end; ++c) {
            const uint64_t at = c * bits / 8 - offset;
            uint32_t v = 0;
            if (bits == 32)
                v = fat_le32(piece.data() + at) & 0x0FFFFFFF;
            else if (bits == 16)
                v = fat_le16(piece.data() + at);
            else
                v = (c & 1) ? fat_le16(piece.data() + at) >> 4 : fat_le16(piece.data() + at) & 0x0FFF;
            used[size_t(c)] = v != 0;
        }
    }
    return result;
}
