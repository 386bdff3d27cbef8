#pragma once
// A volume that no partition table lists: a byte range of a drive or image file, such as a
// partition the partition search found before any table is written. Its name carries the range,
// so every engine opens it as it opens a listed volume.

#include <QString>
#include <cstdint>

// "DRIVE@OFFSET+LENGTH" (bytes).
QString platform_range_volume_name(const QString &drive, uint64_t offset, uint64_t length);
// Splits such a name; false when name is not one (or DRIVE does not exist).
bool platform_parse_range_volume(const QString &name, QString *drive, uint64_t *offset, uint64_t *length);
