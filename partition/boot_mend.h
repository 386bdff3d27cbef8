#pragma once
// Mending a volume's boot sector from its backup copy, or the backup from the boot sector: the
// FAT32 boot sector and its copy (usually sector 6), the exFAT main and backup boot regions
// (twelve sectors each), the NTFS boot sector and its copy in the volume's last sector. The writes
// go through the repair's backup, confirmation and undo like a table's.

#include "partition/partition_item.h"
#include "partition/repair_plan.h"
#include "platform/source.h"

#include <QList>
#include <QString>

enum boot_mend_e : int {
    boot_mend_ok = 0,         // writes filled: the damaged copy from the good one
    boot_mend_intact = 1,     // both copies are valid and alike: nothing to mend
    boot_mend_unknown = -1,   // no FAT32, exFAT or NTFS volume there, or no valid copy of its boot sector
};

// Plans the mend of the volume p (as the search found it, 512-byte sectors). *what says in a
// sentence which copy is written from which, or why there is nothing to do.
int plan_boot_mend(const source_c &drive, const partition_item_s &p, QList<repair_write_s> &writes, QString *what);
