#pragma once
// Building a master boot record from found partitions: four primary entries and the boot
// signature; the boot program and the active flags are kept unless asked otherwise, the disk
// signature and the two bytes after it always.

#include "partition/partition_item.h"

#include <QList>
#include <array>
#include <cstdint>

constexpr int mbr_boot_code_size = 440;
constexpr int mbr_entry_offset = 446;
constexpr int mbr_entry_size = 16;
constexpr int mbr_entry_count = 4;

// CHS address of a sector for a drive with the given heads and sectors per track: head, then
// sector (bits 0-5) with cylinder bits 8-9 (bits 6-7), then the cylinder's low 8 bits. The cylinder
// is stored modulo 1024. A geometry of 0 heads or 0 sectors is taken as 255 x 63.
std::array<uint8_t, 3> lba_to_chs(uint64_t sector, uint32_t heads, uint32_t sectors_per_track);

// Why build_mbr refused.
enum mbr_build_e : int {
    mbr_ok = 0,
    mbr_no_partitions = -1,    // nothing found: an empty table would be no repair
    mbr_beyond_32_bits = -2,   // a start or a sector count an MBR entry cannot hold
};

struct mbr_options_s {
    // Put the standard boot program in even where sector 0 holds boot code of its own. An empty
    // (all-zero) boot code area always gets it: there is nothing to keep.
    bool boot_code = false;
    // 1-4: that entry alone is active. 0: an entry that starts where an old active entry started
    // keeps the flag; with no old flag at all and a boot program put in, entry 1 is made active so
    // the drive boots.
    int active = 0;
};

// What build_mbr did beyond the entries, for the plan to say.
struct mbr_result_s {
    bool boot_code_written = false; // the standard boot program replaced bytes 0-439
    int active = 0;                 // the entry marked active (1-4), 0 for none
};

// Rewrites sector (512 bytes as read from the drive) in place from the first four records, whose
// sectors are in the drive's logical sectors. Returns mbr_ok, or a negative mbr_build_e with
// sector unchanged.
int build_mbr(uint8_t *sector, const QList<partition_item_s> &records, uint32_t heads,
              uint32_t sectors_per_track, const mbr_options_s &options = {}, mbr_result_s *result = nullptr);

// The 440-byte boot program placed at the start of every repaired sector 0.
const uint8_t *mbr_boot_code();
