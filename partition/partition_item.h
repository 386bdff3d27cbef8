#pragma once
// One partition found by the partition search, as the partition page lists it and the repair
// writes it into the partition table.

#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>

struct partition_item_s {
    QString fs_name;            // "NTFS", "FAT32", "exFAT", "ext4" ...; empty for a row that is not a partition
    int32_t partition_type = 0; // MBR type: 0x07 NTFS and exFAT, 0x0C FAT32, 0x0E FAT16, 0x83 Linux
    uint64_t start_sector = 0;  // absolute 512-byte sector where the file system begins
    uint64_t end_sector = 0;    // start_sector + size - 1
    QString label;              // the file system's label, when it has one
    bool from_backup = false;   // found through a backup copy: its first sector is damaged
    // Where the file system's own recorded size ends; past end_sector when the search decided its
    // partition ended before (the next partition begins there). 0: at end_sector.
    uint64_t recorded_end_sector = 0;
    bool chosen = true;         // part of the set the repair writes
    bool overlapping = false;   // overlaps a chosen partition (an alternative to it)
    uint64_t ebr_sector = 0;    // a surviving extended boot record describes it there (0: none)
    uint32_t fs_sector_size = 0; // the logical sector size its file system records (0: it records none)
    bool in_table = false;      // an entry of the drive's intact partition table
    bool addition = false;      // found in a free gap of the intact table: a deleted partition that
                                // can be added to it (not chosen: the table is not rewritten)
};
Q_DECLARE_METATYPE(partition_item_s)

// The chosen partitions of a search's list, in its order.
QList<partition_item_s> chosen_partitions(const QList<partition_item_s> &all);
// Sets every record's overlapping flag (all sorted by start): an alternative that shares a sector
// with a chosen record, and chosen records that share one with each other. Returns whether two
// chosen records overlap.
bool mark_overlaps(QList<partition_item_s> &all);

// Registers partition_item_s with the meta-type system (done once at start; safe to repeat).
void register_partition_item();

// The MBR partition type that fits a file system: 0x07 NTFS and exFAT, 0x0C FAT32, 0x0E FAT16,
// 0x01 FAT12, 0x83 for the Linux file systems and anything else.
int32_t mbr_type_for(const QString &fs_name);
