#pragma once
// Extraction: writes a record's unnamed $DATA to a file.

#include "engines/ntfs/ntfs_volume.h"
#include "engines/recovery_output.h"

namespace ntfs {

// Writes record number's data through out. 0; recover_partial (-2) when the data could not all be
// read (the partial file is kept); another negative ntfs_extract_error_e otherwise.
int extract_record(const volume_c &volume, int64_t number, recovery_output_c &out);

} // namespace ntfs
