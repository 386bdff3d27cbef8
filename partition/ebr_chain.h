#pragma once
// Logical partitions of an MBR disk: the chain of extended boot records (EBRs) inside the
// extended partition, read as evidence by the search and written by the repair when more than
// four partitions were found.
//
// Each EBR is a sector with the MBR's layout: entry 1 points at its logical partition (start
// relative to the EBR itself), entry 2 at the next EBR (start relative to the extended
// partition's first sector, size up to the end of that next logical partition), entries 3 and 4
// are zero.

#include "partition/partition_item.h"
#include "partition/repair_plan.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

constexpr int32_t extended_partition_type = 0x05;

// A partition described by a table sector that survived: the MBR's own entries or an EBR's first.
struct table_entry_s {
    uint64_t table_sector = 0; // where the describing sector is (0: the MBR)
    uint64_t start = 0;        // absolute first sector of the partition
    uint64_t sectors = 0;
    int32_t type = 0;
};

// True when the 512-byte sector at absolute sector at reads as an EBR; entry is the logical
// partition it describes. Sector 0 is never an EBR.
bool ebr_parse(const uint8_t *sector, uint64_t at, table_entry_s &entry);

// The primary entries of an MBR (sector 0) that still hold a partition, whatever the state of
// the boot signature: the remnants of an old table.
QList<table_entry_s> mbr_remnants(const uint8_t *sector0);

// The tables for partitions (ascending start, non-overlapping, as the repair writes them) on a
// disk of disk_sectors sectors. Up to four partitions become primaries in sector0, unless a
// surviving EBR (ebr_sector) shows that some were logical. More become three primaries (fewer
// when surviving EBRs show logical partitions earlier) and an extended partition to the disk's
// end holding the rest as logical partitions, each behind an EBR placed where the partition's
// surviving EBR was, else 2048 sectors before it or in the first free sector behind the previous
// partition. writes get sector 0 and every EBR; entries
// the table as listed (the extended partition as "extended"). 0, or -1 when an EBR has no free
// sector before its partition or a value does not fit in 32 bits (nothing is changed then).
int build_msdos_table(const QByteArray &sector0, const QList<partition_item_s> &partitions, uint64_t disk_sectors,
                      uint32_t heads, uint32_t sectors_per_track, QList<repair_write_s> &writes,
                      QList<partition_item_s> &entries);

// Reads one 512-byte sector of the drive into out; false when it cannot.
using ebr_reader_f = std::function<bool(uint64_t sector, uint8_t *out)>;

// Adds partitions (512-byte sectors, each in a free gap of the intact MBR in sector0, of
// sector_size-byte logical sectors) to that table, leaving its other entries as they are: one
// inside the extended partition joins its chain of EBRs as a logical partition (drives of 512-byte
// sectors), any other takes a free primary entry. writes get sector 0 and every EBR written or
// changed. 0, or -1 with *why set and writes untouched.
int mbr_add_partitions(const QByteArray &sector0, uint32_t sector_size, const ebr_reader_f &read,
                       const QList<partition_item_s> &additions, uint32_t heads, uint32_t sectors_per_track,
                       QList<repair_write_s> &writes, QString *why);
