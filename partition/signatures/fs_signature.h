#pragma once
// File-system signatures the partition search recognises, one file per file system.
//
// The search shows every 512-byte sector of the drive to each signature in turn. A signature
// first looks at the sector's bytes alone (quick); when they fit, it examines the structure it
// found, reading more of the drive where it needs to (a backup copy, a second field), and reports
// where the file system begins and how long it is.

#include "platform/source.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

constexpr uint64_t search_sector_size = 512;

struct fs_match_s {
    QString fs_name;            // "NTFS", "FAT32", "exFAT", "ext4", "btrfs", "XFS" ...
    int32_t mbr_type = 0;       // the MBR partition type that fits it
    uint64_t start_sector = 0;  // absolute 512-byte sector where the file system begins
    uint64_t sectors = 0;       // its length in 512-byte sectors
    bool from_backup = false;   // located through a backup copy: its primary structure is damaged
    bool copy = false;          // this sector is a further copy of the structure of a file system
                                // whose primary at start_sector is intact: evidence, not a new find
    QByteArray identity;        // the file system's UUID or serial number; empty when it has none
    uint32_t sector_size = 0;   // the logical sector size it was made for, where it records one
};

struct fs_signature_s {
    const char *name;
    // File-system names (as platform_probe_filesystem gives them) that confirm a find of this signature (null-terminated list).
    const char *const *blkid_types;
    // The sector's own bytes could hold this file system's structure.
    bool (*quick)(const uint8_t *sector);
    // Full check of the structure in sector (absolute number at), which may read drive. False
    // when the structure does not hold together.
    bool (*examine)(const source_c &drive, uint64_t at, const uint8_t *sector, fs_match_s &match);
};

// Every signature, in the order the search tries them.
const std::vector<const fs_signature_s *> &fs_signatures();

// Little- and big-endian fields of on-disk structures.
inline uint16_t sig_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t sig_le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t sig_le64(const uint8_t *p) { return sig_le32(p) | (uint64_t{sig_le32(p + 4)} << 32); }
inline uint16_t sig_be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t sig_be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline uint64_t sig_be64(const uint8_t *p) { return (uint64_t{sig_be32(p)} << 32) | sig_be32(p + 4); }
inline bool sig_power_of_two(uint64_t v) { return v && !(v & (v - 1)); }

// Boot sectors keep a primary and a backup copy a fixed distance (in 512-byte sectors) apart. Seen
// at sector at, the copy is the primary when the sector that distance further holds the same bytes.
// Otherwise the start it implies is checked against a structure the boot sector points to (the MFT,
// the FAT): anchored(drive, start, sector) tells whether that structure is where the boot sector
// says when the file system begins at start. The copy is a backup of a damaged primary when only
// the earlier start is anchored, or when its own copy would lie past the drive's end (an old
// volume's backup at the last sector, its start since overwritten). Returns the start; sets
// match.copy when at is the backup of a valid primary before it (valid tests a sector), and
// match.from_backup when it stands in for a damaged primary.
using sig_anchor_f = bool (*)(const source_c &drive, uint64_t start, const uint8_t *sector);
uint64_t sig_primary_or_backup(const source_c &drive, uint64_t at, const uint8_t *sector, uint64_t distance,
                               bool (*valid)(const uint8_t *sector), sig_anchor_f anchored, fs_match_s &match);

// Reads one 512-byte sector; false past the end or on an error.
bool sig_read_sector(const source_c &drive, uint64_t sector, uint8_t *out);
