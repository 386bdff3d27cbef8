#pragma once
// Telling an ext2/3/4 volume whose primary superblock is damaged: blkid reads only the primary,
// so such a volume shows no file system, but the backup copies at the start of block groups
// 1, 3, 5, 7 and 9 still describe it. The engine reads the volume through them itself; this only
// tells the command line which engine to choose.

#include "platform/source.h"

#include <QString>

// "ext4", "ext3" or "ext2" after the features of the first backup superblock found, or empty
// when none is where a volume made with the usual group size keeps one.
QString cli_ext_backup_probe(const source_c &source);
