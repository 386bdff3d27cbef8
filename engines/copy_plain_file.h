#pragma once
// Copies a live file from a mounted volume to the destination.

#include "engines/recovery_output.h"

#include <QString>

// Copies source through out (which names and finishes the file): 0 copied; -1 nothing written
// (the source cannot be opened, or out failed); recover_partial when a read failed part way.
int copy_plain_file(const QString &source, recovery_output_c &out);
// The same into exactly destination, replacing what is there; the result of out.finish.
int copy_plain_file(const QString &source, const QString &destination);
