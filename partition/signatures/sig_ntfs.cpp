// NTFS: the boot sector with OEM name "NTFS    "; a backup copy is the volume's last sector.
#include "partition/signatures/fs_signature.h"

#include <cstring>

namespace {

uint32_t bytes_per_sector(const uint8_t *s) { return sig_le16(s + 0x0B); }

// Cluster size in bytes, or 0 when the field is not a valid encoding.
uint64_t cluster_bytes(const uint8_t *s)
{
    const uint8_t spc = s[0x0D];
    if (spc >= 0xF4) // 2^(256 - spc) bytes for clusters over 64 KiB sectors' worth
        return uint64_t{1} << (256 - spc);
    return sig_power_of_two(spc) ? uint64_t{spc} * bytes_per_sector(s) : 0;
}

bool valid(const uint8_t *s)
{
    if (s[510] != 0x55 || s[511] != 0xAA || std::memcmp(s + 3, "NTFS    ", 8) != 0)
        return false;
    const uint32_t bps = bytes_per_sector(s);
    if (bps < 512 || bps > 4096 || !sig_power_of_two(bps) || cluster_bytes(s) == 0)
        return false;
    const uint64_t total = sig_le64(s + 0x28);
    return total > 0 && total < (UINT64_MAX / 4096) - 1;
}

// The volume's sectors (its own size) counted in 512-byte sectors, backup boot sector included.
uint64_t volume_sectors(const uint8_t *s) { return (sig_le64(s + 0x28) + 1) * (bytes_per_sector(s) / 512); }

// The first MFT record lies where the boot sector says and starts with "FILE".
bool mft_anchored(const source_c &drive, uint64_t start, const uint8_t *s)
{
    const uint64_t lcn = sig_le64(s + 0x30);
    const uint64_t cluster = cluster_bytes(s);
    if (cluster == 0 || lcn > (UINT64_MAX / 2) / cluster)
        return false;
    const uint64_t byte = lcn * cluster;
    if (byte / 512 > UINT64_MAX - start)
        return false;
    uint8_t record[search_sector_size];
    return sig_read_sector(drive, start + byte / 512, record) && std::memcmp(record, "FILE", 4) == 0;
}

bool quick(const uint8_t *s) { return s[3] == 'N' && valid(s); }

bool examine(const source_c &drive, uint64_t at, const uint8_t *s, fs_match_s &m)
{
    // The backup is the volume's last sector: total-sectors (in the volume's sector size) away.
    const uint64_t distance = sig_le64(s + 0x28) * (bytes_per_sector(s) / 512);
    const uint64_t start = sig_primary_or_backup(drive, at, s, distance, valid, mft_anchored, m);
    m.fs_name = QStringLiteral("NTFS");
    m.mbr_type = 0x07;
    m.start_sector = start;
    m.sectors = volume_sectors(s);
    m.sector_size = bytes_per_sector(s);
    m.identity = QByteArray(reinterpret_cast<const char *>(s + 0x48), 8);
    return true;
}

const char *const blkid_types[] = {"NTFS", nullptr};

} // namespace

extern const fs_signature_s sig_ntfs{"NTFS", blkid_types, quick, examine};
