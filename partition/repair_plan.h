#pragma once
// What a partition table repair would write, decided before anything is opened for writing: an
// MBR, a new GPT, or one GPT copy restored from the other, and every reason to write nothing.

#include "partition/gpt_table.h"
#include "partition/mbr_table.h"
#include "partition/partition_item.h"
#include "platform/disk_probe.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

enum gpt_state_e : int {
    gpt_none = 0,            // no valid GPT header at either end
    gpt_intact = 1,          // primary and backup both valid
    gpt_backup_damaged = 2,  // the primary is valid, the backup at the end is not
    gpt_primary_damaged = 3, // the backup at the end is valid, the primary is not
    gpt_shrunk = 4,          // the primary is valid but made for a larger drive; its backup is gone
};

// Why a repair wrote nothing (or, from refusal_open on, failed while writing).
enum repair_refusal_e : int {
    refusal_none = 0,
    refusal_searching,        // the search is still running
    refusal_no_drive,         // no drive chosen
    refusal_nothing_found,    // no partition found: an empty table is no repair
    refusal_bare_file_system, // sector 0 is a file system's own boot sector, or a find covers it
    refusal_overlap,          // a found partition lies where the table would be written
    refusal_gpt_intact,       // both GPT copies are valid: nothing to repair
    refusal_gpt_no_room,      // the found partitions do not fit between the GPT's two copies
    refusal_not_raw,          // a disk image that is not plain raw bytes cannot be written in place
    refusal_open,             // the drive cannot be opened for writing
    refusal_read,             // what would be overwritten cannot be read (so no backup)
    refusal_backup,           // the backup file cannot be saved
    refusal_write,            // a write failed (the backup file holds what was there)
    refusal_verify,           // what was written reads back differently
    refusal_backup_mismatch,  // undo: the backup file is unreadable or of another drive
    refusal_table_intact,     // an intact MBR, or a disk label of another kind (Apple, Sun, SGI, BSD ...)
    refusal_signature,        // libblkid sees a file system or container where the repair would write
    refusal_past_end,         // a partition of the table would end past the drive's last sector
    refusal_sector_size,      // the table on the drive is of another sector size, or a find is not aligned
    refusal_read_only,        // the image file or the device is read-only
    refusal_unprobed,         // the drive could not be checked for signatures, so nothing is written
    refusal_option,           // an option that does not fit the table (an active entry that is not there)
    refusal_selection_overlaps, // the partitions chosen for the table overlap each other
    refusal_file_system_fit,  // a partition of the table would not hold its file system whole
    refusal_addition,         // a deleted partition cannot be added to the drive's intact table
    refusal_boot_sector,      // a boot sector cannot be mended (no valid copy, nothing damaged)
};

struct repair_write_s {
    uint64_t offset = 0; // byte offset on the drive
    QByteArray bytes;
};

struct repair_input_s {
    QByteArray sector0;         // the drive's first logical sector as it is now (sector_size bytes)
    uint64_t size_bytes = 0;
    uint32_t sector_size = 512; // the drive's logical sector size: every table is written in it
    uint32_t heads = 0, sectors_per_track = 0;
    QList<partition_item_s> found; // in 512-byte sectors
    gpt_state_e gpt_state = gpt_none;
    gpt_table_s gpt; // the valid copy when gpt_state is not gpt_none (in sector_size units)
    // A GPT valid at a sector size other than sector_size (0: none): a table of another drive.
    uint32_t gpt_other_sector_size = 0;
    QList<disk_label_s> labels;            // what libblkid's partition probing sees on the drive
    QString foreign_label;                 // a label of our own checks (Amiga, BSD, PC-98); empty: none
    QList<disk_signature_s> signatures;    // what libblkid's superblock probing sees on the drive
    bool signatures_known = true;          // false: the drive could not be probed
    QString write_protection;              // why the drive must not be written; empty when it may
    mbr_options_s mbr_options;
};

struct repair_plan_s {
    enum kind_e { mbr, gpt_new, gpt_restore_primary, gpt_restore_backup, gpt_move_backup, add_mbr, add_gpt, boot_sector } kind = mbr;
    QList<repair_write_s> writes;
    uint32_t sector_size = 512;      // the logical sector size the table is written in
    QList<partition_item_s> entries; // the partitions the written table holds (512-byte sectors)
    QString bare_file_system;        // refusal_bare_file_system: what the drive holds
    QString detail;                  // for a refusal: what was found, in a sentence
    mbr_result_s mbr_done;           // for an MBR: whether boot code was put in, the active entry
};

// Plans the repair. refusal_none with the plan filled, or the reason to write nothing.
repair_refusal_e plan_repair(const repair_input_s &input, repair_plan_s &plan);

// The file system whose boot sector sector0 (512 bytes) is, or an empty string.
QString boot_sector_file_system(const uint8_t *sector0);

// The table a plan writes, as lines of text for a question or the command line.
QString describe_plan(const repair_plan_s &plan);

// The reason in English, for the command line and the log.
QString repair_refusal_text(repair_refusal_e why);
// The reason with what was found, as the command line and the page say it.
QString repair_refusal_sentence(repair_refusal_e why, const repair_plan_s &plan);
// A sentence on what the last search saw of a GPT; empty for gpt_none.
QString gpt_state_text(gpt_state_e state);
