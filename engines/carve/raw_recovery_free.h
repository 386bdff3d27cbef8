#pragma once
// What of a volume its file system holds in use, for a deep scan of the free space only: the
// clusters or blocks its allocation map gives to files (the FAT, the exFAT allocation bitmap,
// the NTFS $Bitmap, the ext block bitmaps) and its own structures before the first cluster.

#include "platform/source.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class raw_used_map_c {
public:
    // Reads the map of the volume in source, whose file system is named as the volume list names
    // it ("FAT32", "exFAT", "NTFS", "ext4", ...). 0, or -1 when no engine reads that file system
    // or its map cannot be read (the map is then empty and holds nothing in use).
    int read(const QString &file_system, const std::shared_ptr<source_c> &source);
    // Whether a file system of that name has a map we read.
    static bool known(const QString &file_system);
    bool empty() const { return unit_bytes_ == 0; }
    void clear();
    // Whether the byte at offset lies where the file system keeps something: its structures ahead
    // of the first cluster, a cluster in use, or past the last cluster. False for an empty map.
    bool in_use(uint64_t offset) const;
    // Bytes of the clusters the map leaves free.
    uint64_t free_bytes() const;

private:
    uint64_t first_ = 0;      // where unit 0 begins
    uint64_t unit_bytes_ = 0; // a cluster or block; 0: no map
    std::vector<bool> used_;  // per unit
};
