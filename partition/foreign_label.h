#pragma once
// Disk labels libblkid does not read but that a repair must leave alone all the same: the Amiga
// Rigid Disk Block, a BSD disklabel on the bare drive, and the PC-98 table (whose boot program
// fills the place of an MBR's entries).

#include "platform/source.h"

#include <QString>

// The label found in the drive's first sectors, named for a sentence ("an Amiga Rigid Disk Block
// in sector 2"); empty when there is none.
QString foreign_disk_label(const source_c &drive);
