// btrfs: the superblock "_BHRfS_M" at 64 KiB, with mirrors at 64 MiB and 256 GiB that record
// their own byte offset, so any copy tells where the file system begins.
#include "partition/signatures/fs_signature.h"

#include <cstring>

namespace {

constexpr uint64_t copies[] = {uint64_t{64} << 10, uint64_t{64} << 20, uint64_t{256} << 30};

bool quick(const uint8_t *s)
{
    if (std::memcmp(s + 0x40, "_BHRfS_M", 8) != 0)
        return false;
    const uint64_t bytenr = sig_le64(s + 0x30);
    const uint32_t sector = sig_le32(s + 0x90), node = sig_le32(s + 0x94);
    const uint64_t total = sig_le64(s + 0x70);
    bool known = false;
    for (uint64_t c : copies)
        known = known || bytenr == c;
    return known && sector >= 4096 && sector <= 65536 && sig_power_of_two(sector) && node >= sector &&
           sig_power_of_two(node) && total > bytenr && total < (UINT64_MAX >> 1);
}

bool examine(const source_c &, uint64_t at, const uint8_t *s, fs_match_s &m)
{
    const uint64_t offset = sig_le64(s + 0x30) / 512;
    if (at < offset)
        return false;
    m.fs_name = QStringLiteral("btrfs");
    m.mbr_type = 0x83;
    m.start_sector = at - offset;
    m.from_backup = offset != copies[0] / 512;
    m.sectors = sig_le64(s + 0x70) / 512;
    m.identity = QByteArray(reinterpret_cast<const char *>(s + 0x20), 16);
    return true;
}

const char *const blkid_types[] = {"btrfs", nullptr};

} // namespace

extern const fs_signature_s sig_btrfs{"btrfs", blkid_types, quick, examine};
