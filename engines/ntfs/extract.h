#pragma once
// Extraction: writes a record's unnamed $DATA, or one of its named streams, to a file.

#include "engines/ntfs/ntfs_volume.h"
#include "engines/recovery_output.h"

namespace ntfs {

// The data a found-entry key stands for: a record's unnamed $DATA, or for a stream key
// (ntfs_stream_key) that record's named stream. Also the record's header, for its flags. False
// when the record cannot be read, is an extension record, or has no such stream.
bool data_of_key(const volume_c &volume, int64_t key, record_header_s &header, data_stream_s &data);

// Writes the data of key (a record number or a stream key) through out. 0; recover_partial (-2) when the data could not all be
// read (the partial file is kept); another negative ntfs_extract_error_e otherwise.
int extract_record(const volume_c &volume, int64_t key, recovery_output_c &out);

} // namespace ntfs
