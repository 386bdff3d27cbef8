// XFS: the superblock "XFSB" at the start of the file system (big-endian fields). Every
// allocation group begins with a copy; the group's free-space header (AGF) in the sector after it
// carries the group's number, which tells where the file system begins.
#include "partition/signatures/fs_signature.h"

#include <algorithm>
#include <cstring>

namespace {

bool quick(const uint8_t *s)
{
    if (std::memcmp(s, "XFSB", 4) != 0)
        return false;
    const uint32_t block = sig_be32(s + 4);
    const uint16_t sector = sig_be16(s + 102);
    const uint64_t blocks = sig_be64(s + 8);
    const uint32_t ag_blocks = sig_be32(s + 84), ag_count = sig_be32(s + 88);
    return block >= 512 && block <= 65536 && sig_power_of_two(block) && sector >= 512 && sector <= 32768 &&
           sig_power_of_two(sector) && blocks > 0 && blocks < (UINT64_MAX >> 17) && ag_blocks > 0 &&
           ag_count > 0 && uint64_t{ag_blocks} * ag_count >= blocks;
}

bool examine(const source_c &drive, uint64_t at, const uint8_t *s, fs_match_s &m)
{
    const uint64_t block_sectors = sig_be32(s + 4) / 512;
    const uint64_t group_sectors = uint64_t{sig_be32(s + 84)} * block_sectors;
    const uint64_t sector_sectors = std::max<uint64_t>(1, sig_be16(s + 102) / 512);
    uint8_t agf[search_sector_size];
    uint64_t group = 0;
    if (at <= UINT64_MAX - sector_sectors && sig_read_sector(drive, at + sector_sectors, agf) &&
        std::memcmp(agf, "XAGF", 4) == 0)
        group = sig_be32(agf + 8);
    if (group >= sig_be32(s + 88) || (group > 0 && group > at / group_sectors))
        return false;
    m.fs_name = QStringLiteral("xfs");
    m.mbr_type = 0x83;
    m.from_backup = group > 0;
    m.start_sector = at - group * group_sectors;
    m.sectors = sig_be64(s + 8) * (sig_be32(s + 4) / 512);
    m.sector_size = sig_be16(s + 102);
    m.identity = QByteArray(reinterpret_cast<const char *>(s + 32), 16);
    return true;
}

const char *const blkid_types[] = {"xfs", nullptr};

} // namespace

extern const fs_signature_s sig_xfs{"XFS", blkid_types, quick, examine};
