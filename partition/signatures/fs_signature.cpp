#include "partition/signatures/fs_signature.h"

#include <cstring>

extern const fs_signature_s sig_ntfs;
extern const fs_signature_s sig_exfat;
extern const fs_signature_s sig_fat;
extern const fs_signature_s sig_xfs;
extern const fs_signature_s sig_ext;
extern const fs_signature_s sig_btrfs;

const std::vector<const fs_signature_s *> &fs_signatures()
{
    // Boot-sector file systems first: their sector 0 is the strongest evidence there is.
    static const std::vector<const fs_signature_s *> all{&sig_ntfs, &sig_exfat, &sig_fat,
                                                         &sig_xfs,  &sig_ext,   &sig_btrfs};
    return all;
}

bool sig_read_sector(const source_c &drive, uint64_t sector, uint8_t *out)
{
    if (sector > UINT64_MAX / search_sector_size)
        return false;
    return drive.read_exact(sector * search_sector_size, out, search_sector_size);
}

uint64_t sig_primary_or_backup(const source_c &drive, uint64_t at, const uint8_t *sector, uint64_t distance,
                               bool (*valid)(const uint8_t *sector), sig_anchor_f anchored, fs_match_s &match)
{
    match.from_backup = match.copy = false;
    uint8_t other[search_sector_size];
    if (distance != 0 && at <= UINT64_MAX - distance && sig_read_sector(drive, at + distance, other) &&
        std::memcmp(other, sector, search_sector_size) == 0)
        return at; // its backup follows: this is the primary
    if (distance != 0 && at >= distance) {
        const uint64_t earlier = at - distance;
        if (sig_read_sector(drive, earlier, other) && valid(other)) {
            // A valid primary lies before: this sector is its backup, or (when the two differ) the
            // backup of an older volume that began there.
            match.copy = std::memcmp(other, sector, search_sector_size) == 0;
            match.from_backup = !match.copy;
            return earlier;
        }
        // Not anchored as a primary either way, a copy whose own copy would lie past the drive's end
        // is the backup at the end of a volume whose start has been overwritten. (A primary on an
        // image cut short still finds its MFT or FAT behind it.)
        const uint64_t drive_sectors = drive.size() / search_sector_size;
        if (!anchored(drive, at, sector) && (anchored(drive, earlier, sector) || at + distance >= drive_sectors)) {
            match.from_backup = true;
            return earlier;
        }
    }
    return at; // a primary whose backup is gone or damaged
}
