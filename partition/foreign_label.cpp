#include "partition/foreign_label.h"

#include "partition/signatures/fs_signature.h"

#include <cstring>

namespace {

// An Amiga Rigid Disk Block: "RDSK", its length in 32-bit words, and a checksum that makes the
// big-endian words of that length add up to zero. It lies in one of the first sixteen sectors.
bool amiga_rdb(const uint8_t *s)
{
    if (std::memcmp(s, "RDSK", 4) != 0)
        return false;
    const uint32_t words = sig_be32(s + 4);
    if (words < 2 || words > search_sector_size / 4)
        return false;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words; ++i)
        sum += sig_be32(s + 4 * i);
    return sum == 0;
}

// A BSD disklabel: the magic at its start and again after the geometry (byte 132).
bool bsd_label(const uint8_t *label)
{
    constexpr uint32_t magic = 0x82564557;
    return sig_le32(label) == magic && sig_le32(label + 132) == magic;
}

} // namespace

QString foreign_disk_label(const source_c &drive)
{
    uint8_t first[2][search_sector_size];
    const bool have0 = sig_read_sector(drive, 0, first[0]);
    const bool have1 = sig_read_sector(drive, 1, first[1]);
    // PC-98: the boot program's "IPL1" four bytes in, the partition table in sector 1.
    if (have0 && std::memcmp(first[0] + 4, "IPL1", 4) == 0 && first[0][510] == 0x55 && first[0][511] == 0xAA)
        return QStringLiteral("a PC-98 partition table");
    // The i386 place (sector 1) and the one of other ports (64 bytes into sector 0).
    if ((have1 && bsd_label(first[1])) || (have0 && bsd_label(first[0] + 64)))
        return QStringLiteral("a BSD disklabel");
    for (uint64_t sector = 0; sector < 16; ++sector) {
        uint8_t s[search_sector_size];
        if (sig_read_sector(drive, sector, s) && amiga_rdb(s))
            return QStringLiteral("an Amiga Rigid Disk Block in sector %1").arg(sector);
    }
    return {};
}
