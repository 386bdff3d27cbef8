#pragma once
// Whether a partition holds its file system: the structure at the partition's first sector is one
// the search knows, begins there, and the size it records fits inside the partition. The repair
// asks this of every partition of a planned table before writing, and of each partition the
// drive's new table gives after writing.

#include "partition/partition_item.h"
#include "platform/source.h"

#include <QString>

// 0 when p (512-byte sectors) holds its file system, else -1 with *why saying what is wrong. A
// partition found through a backup (its first sector damaged) is judged by the size its backup
// records.
int fs_fits_partition(const source_c &drive, const partition_item_s &p, QString *why);
