// FAT12, FAT16 and FAT32: a boot sector whose BIOS parameter block holds together, read the way
// the Linux driver reads it. A 16-bit FAT size of 0 makes the FAT32 layout, whatever the cluster
// count (mkfs.fat writes FAT32 volumes far below 65525 clusters, and below 32 MiB with the sector
// count in the 16-bit field); otherwise FAT12 or FAT16 follows the cluster count, not the type
// text. FAT32 keeps a backup boot sector (usually sector 6).
#include "partition/signatures/fs_signature.h"

namespace {

struct bpb_s {
    uint32_t bytes_per_sector = 0;
    uint32_t reserved = 0;
    uint64_t total = 0;      // in the volume's own sectors
    uint64_t fat_sectors = 0;
    uint64_t clusters = 0;
    uint32_t backup = 0;     // FAT32 backup boot sector, 0 when none
    bool fat32_layout = false;
    int fat_bits = 0;
};

bool parse(const uint8_t *s, bpb_s &b)
{
    if (s[510] != 0x55 || s[511] != 0xAA)
        return false;
    if (s[0] != 0xEB && s[0] != 0xE9)
        return false;
    b.bytes_per_sector = sig_le16(s + 11);
    const uint32_t spc = s[13];
    b.reserved = sig_le16(s + 14);
    const uint32_t fats = s[16];
    const uint32_t root_entries = sig_le16(s + 17);
    const uint8_t media = s[21];
    if (b.bytes_per_sector < 512 || b.bytes_per_sector > 4096 || !sig_power_of_two(b.bytes_per_sector) ||
        !sig_power_of_two(spc) || spc > 128 || b.reserved == 0 || fats < 1 || fats > 4 ||
        (media != 0xF0 && media < 0xF8))
        return false;
    b.total = sig_le16(s + 19) ? sig_le16(s + 19) : sig_le32(s + 32);
    b.fat32_layout = sig_le16(s + 22) == 0;
    b.fat_sectors = b.fat32_layout ? sig_le32(s + 36) : sig_le16(s + 22);
    if (b.total == 0 || b.fat_sectors == 0 || (b.fat32_layout && root_entries != 0))
        return false;
    const uint64_t root_sectors = (uint64_t{root_entries} * 32 + b.bytes_per_sector - 1) / b.bytes_per_sector;
    const uint64_t meta = b.reserved + fats * b.fat_sectors + root_sectors;
    if (meta >= b.total)
        return false;
    b.clusters = (b.total - meta) / spc;
    if (b.clusters == 0 || (!b.fat32_layout && b.clusters >= 65525) || b.clusters > 0x0FFFFFF5)
        return false; // a FAT12/16 layout with more clusters than 16 bits can number
    // The FAT must be large enough for every cluster it maps.
    b.fat_bits = b.fat32_layout ? 32 : b.clusters >= 4085 ? 16 : 12;
    const uint64_t fat_bits = b.fat_bits;
    if (b.fat_sectors * b.bytes_per_sector * 8 < (b.clusters + 2) * fat_bits)
        return false;
    b.backup = b.fat32_layout ? sig_le16(s + 50) : 0;
    if (b.backup >= b.reserved)
        b.backup = 0;
    return true;
}

bool valid(const uint8_t *s)
{
    bpb_s b;
    return parse(s, b);
}

// The first FAT begins with the media byte followed by all-ones bits.
bool fat_anchored(const source_c &drive, uint64_t start, const uint8_t *s)
{
    bpb_s b;
    parse(s, b);
    const uint64_t first_fat = uint64_t{b.reserved} * (b.bytes_per_sector / 512);
    uint8_t sector[search_sector_size];
    if (first_fat > UINT64_MAX - start || !sig_read_sector(drive, start + first_fat, sector))
        return false;
    return sector[0] == s[21] && sector[1] == 0xFF && sector[2] == 0xFF;
}

bool quick(const uint8_t *s) { return (s[0] == 0xEB || s[0] == 0xE9) && valid(s); }

bool examine(const source_c &drive, uint64_t at, const uint8_t *s, fs_match_s &m)
{
    bpb_s b;
    if (!parse(s, b))
        return false;
    const uint64_t scale = b.bytes_per_sector / 512;
    const uint64_t start = sig_primary_or_backup(drive, at, s, uint64_t{b.backup} * scale, valid, fat_anchored,
                                                 m);
    if (b.fat_bits == 32) {
        m.fs_name = QStringLiteral("FAT32");
        m.mbr_type = 0x0C;
    } else if (b.fat_bits == 16) {
        m.fs_name = QStringLiteral("FAT16");
        m.mbr_type = 0x0E;
    } else {
        m.fs_name = QStringLiteral("FAT12");
        m.mbr_type = 0x01;
    }
    m.start_sector = start;
    m.sectors = b.total * scale;
    m.sector_size = b.bytes_per_sector;
    // The volume serial number, where the extended boot signature says there is one.
    const int ext = b.fat32_layout ? 66 : 38;
    if (s[ext] == 0x29)
        m.identity = QByteArray(reinterpret_cast<const char *>(s + ext + 1), 4);
    return true;
}

const char *const blkid_types[] = {"FAT12", "FAT16", "FAT32", "vfat", nullptr};

} // namespace

extern const fs_signature_s sig_fat{"FAT", blkid_types, quick, examine};
