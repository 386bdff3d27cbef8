#pragma once
// GUID partition tables: reading and checking a header with its entry array (both CRC32s), and
// building the sectors of a GPT (protective MBR, headers, entries) for the repair.

#include "partition/partition_item.h"
#include "platform/source.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <cstdint>

using gpt_guid = std::array<uint8_t, 16>; // as stored on disk (mixed-endian)

struct gpt_entry_s {
    gpt_guid type{};
    gpt_guid unique{};
    uint64_t first_lba = 0;
    uint64_t last_lba = 0;
    uint64_t attributes = 0;
    QString name;
};

struct gpt_table_s {
    uint64_t header_lba = 0;
    uint64_t alternate_lba = 0;
    uint64_t first_usable = 0;
    uint64_t last_usable = 0;
    gpt_guid disk_guid{};
    uint64_t entries_lba = 0;
    uint32_t entry_count = 0;
    uint32_t entry_size = 0;
    QByteArray entries;            // the whole entry array as stored
    QList<gpt_entry_s> partitions; // the entries in use, in table order
};

// Largest entry array accepted (bytes): 128 entries of 128 bytes is usual, a few times that is
// the most any tool writes.
constexpr uint32_t gpt_max_entry_bytes = 1024 * 1024;

// Reads the header at lba of a drive of disk_sectors sectors of sector_size bytes and its entries.
// 0 when signature, size, both CRC32s and every location check out; -1 otherwise. With
// drive_shrunk a usable area that runs past the drive's end is accepted (a table written for a
// larger drive: a disk image cut short, a volume made smaller); its entries must still be there.
int gpt_read(const source_c &drive, uint64_t lba, uint32_t sector_size, uint64_t disk_sectors, gpt_table_s &out,
             bool drive_shrunk = false);

// Sector 0 holds an MBR entry of type 0xEE (a protective or hybrid MBR).
bool mbr_has_protective_entry(const uint8_t *sector0);

// The header sector (sector_size bytes) of table placed at my_lba, pointing at alternate_lba and
// at entries stored from entries_lba, with both CRC32s computed.
QByteArray gpt_header_sector(const gpt_table_s &table, uint64_t my_lba, uint64_t alternate_lba,
                             uint64_t entries_lba, uint32_t sector_size);

// A new table for found partitions on a disk of disk_sectors sectors: 128 entries, usable area
// between the two copies, partition type by file system, fresh random GUIDs. -1 when a partition
// lies outside the usable area.
int gpt_new_table(const QList<partition_item_s> &found, uint32_t sector_size, uint64_t disk_sectors,
                  gpt_table_s &out);

// Puts p (512-byte sectors) into the first unused entry of t: the type that fits its file system,
// a fresh unique GUID, its label (or file-system name) as the name. The other entries stay as they
// are. -1 with *why set when no entry is free, p does not fit the usable area, is not aligned to
// sector_size, or overlaps a partition of t.
int gpt_add_partition(gpt_table_s &t, const partition_item_s &p, uint32_t sector_size, QString *why);

// Sector 0 rewritten as a protective MBR for a disk of disk_sectors sectors; the boot code area
// and disk signature are kept.
void gpt_protective_mbr(uint8_t *sector0, uint64_t disk_sectors);

// The partition type GUID (on-disk byte order) for a file-system name.
gpt_guid gpt_type_for(const QString &fs_name);
// The text form of a GUID ("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7").
QString gpt_guid_text(const gpt_guid &guid);
