#pragma once
// Copies a live file from a mounted volume to the destination.

#include <QString>

// The source is opened without updating its access time (O_NOATIME); when the kernel refuses that
// the copy is not made and -1 is returned, so that the caller reads the file another way.
// 0 copied; -1 nothing written (source or destination cannot be opened); recover_partial when a
// read or write failed part way (the partial file is kept).
int copy_plain_file(const QString &source, const QString &destination);
