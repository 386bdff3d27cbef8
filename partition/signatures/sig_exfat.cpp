// exFAT: the main boot sector with file-system name "EXFAT   "; the backup boot region starts
// twelve sectors (of the volume's own size) later.
#include "partition/signatures/fs_signature.h"

#include <cstring>

namespace {

bool valid(const uint8_t *s)
{
    if (s[510] != 0x55 || s[511] != 0xAA || std::memcmp(s + 3, "EXFAT   ", 8) != 0)
        return false;
    for (int i = 11; i < 64; ++i) // the old BIOS parameter block must be zero
        if (s[i] != 0)
            return false;
    const uint8_t bps_shift = s[108], spc_shift = s[109];
    if (bps_shift < 9 || bps_shift > 12 || spc_shift > 25 - bps_shift || s[110] < 1 || s[110] > 2)
        return false;
    const uint64_t length = sig_le64(s + 72);
    const uint32_t fat_offset = sig_le32(s + 80), heap_offset = sig_le32(s + 88);
    return length > 0 && length < (UINT64_MAX >> 13) && fat_offset >= 24 && heap_offset > fat_offset &&
           heap_offset < length;
}

uint64_t scale(const uint8_t *s) { return uint64_t{1} << (s[108] - 9); }

// The FAT begins with the media entry 0xFFFFFFF8 and the reserved 0xFFFFFFFF.
bool fat_anchored(const source_c &drive, uint64_t start, const uint8_t *s)
{
    const uint64_t fat = uint64_t{sig_le32(s + 80)} * scale(s);
    uint8_t sector[search_sector_size];
    if (fat > UINT64_MAX - start || !sig_read_sector(drive, start + fat, sector))
        return false;
    return sig_le32(sector) == 0xFFFFFFF8 && sig_le32(sector + 4) == 0xFFFFFFFF;
}

bool quick(const uint8_t *s) { return s[3] == 'E' && valid(s); }

bool examine(const source_c &drive, uint64_t at, const uint8_t *s, fs_match_s &m)
{
    const uint64_t start = sig_primary_or_backup(drive, at, s, 12 * scale(s), valid, fat_anchored, m);
    m.fs_name = QStringLiteral("exFAT");
    m.mbr_type = 0x07;
    m.start_sector = start;
    m.sectors = sig_le64(s + 72) * scale(s);
    m.sector_size = uint32_t{1} << s[108];
    m.identity = QByteArray(reinterpret_cast<const char *>(s + 100), 4);
    return true;
}

const char *const blkid_types[] = {"exFAT", nullptr};

} // namespace

extern const fs_signature_s sig_exfat{"exFAT", blkid_types, quick, examine};
