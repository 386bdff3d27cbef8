#pragma once
// Turns a loaded MFT base record into the 576-byte record the engine receives.

#include "engines/found_entries.h"
#include "engines/ntfs/ntfs_volume.h"

namespace ntfs {

// A further name of a file: another $FILE_NAME (not a DOS 8.3 alias) with its own folder or text.
struct further_name_s {
    uint64_t parent_reference = 0;
    std::u16string name;
};

// Fills out for record number. Returns false when the record has no usable $FILE_NAME (not
// worth delivering). Follows $ATTRIBUTE_LIST when the name or the data lie in extension records.
// further, when given, receives the file's other names (hard links) in the order they are met,
// at most ntfs_max_links.
bool describe_record(const volume_c &volume, int64_t number, const uint8_t *record,
                     const record_header_s &header, ntfs_record_s &out,
                     std::vector<further_name_s> *further = nullptr);

} // namespace ntfs
