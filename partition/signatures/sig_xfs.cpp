// XFS: the primary superblock "XFSB" at the start of the file system (big-endian fields).
#include "partition/signatures/fs_signature.h"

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

bool examine(const source_c &, uint64_t at, const uint8_t *s, fs_match_s &m)
{
    m.fs_name = QStringLiteral("xfs");
    m.mbr_type = 0x83;
    m.start_sector = at;
    m.sectors = sig_be64(s + 8) * (sig_be32(s + 4) / 512);
    return true;
}

const char *const blkid_types[] = {"xfs", nullptr};

} // namespace

extern const fs_signature_s sig_xfs{"XFS", blkid_types, quick, examine};
