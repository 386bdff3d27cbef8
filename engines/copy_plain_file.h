#pragma once
// Copies a live file from a mounted volume to the destination.

#include "engines/recovery_output.h"

#include <QString>

// The source is opened without updating its access time (O_NOATIME): the volume is the one being
// recovered, and its metadata is evidence too.
// Copies source through out (which names and finishes the file): 0 copied; copy_source_refused
// when the source cannot be opened so (the kernel refuses O_NOATIME to this user, a FUSE mount
// keeps access times itself, or it is missing): nothing was written and out is untouched, so the
// caller can read the file another way (through the device); -1 when out failed; recover_partial
// when a read failed part way.
constexpr int copy_source_refused = -3;
int copy_plain_file(const QString &source, recovery_output_c &out);
// A live file of the volume mounted at mount_point: source is built from names on the disk, so it
// is copied only when it lies below the mount point (-1 otherwise); else as copy_plain_file.
int copy_live_file(const QString &source, const QString &mount_point, recovery_output_c &out);
// The same into exactly destination, replacing what is there; the result of out.finish.
int copy_plain_file(const QString &source, const QString &destination);
