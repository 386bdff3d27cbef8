#pragma once
// One file entry set of an exFAT directory (file entry, stream extension, name entries), live or
// deleted, decoded from its 32-byte slots.

#include <cstddef>
#include <cstdint>

struct exfat_stamp_s {
    int64_t seconds = 0;   // since 1970 UTC; 0 for an invalid date
    uint8_t tens_of_ms = 0; // 0..199 beyond the even second
};

struct exfat_set_s {
    int entries = 0;            // slots the set takes, the file entry included
    bool deleted = false;       // the in-use bits are clear
    bool checksum_ok = false;
    uint16_t attributes = 0;
    bool no_fat_chain = false;
    uint32_t first_cluster = 0;
    uint64_t valid_length = 0;
    uint64_t data_length = 0;
    exfat_stamp_s created;
    exfat_stamp_s modified;
    exfat_stamp_s accessed;
    uint8_t name_length = 0; // units in name
    char16_t name[256] = {}; // NUL-terminated
    bool cut = false; // the name entries are missing or broken: name is what survives of them
};

// Decodes the set that starts at slots[0] when it is whole: a file entry, a stream extension and
// the name entries its length needs, all with the same in-use bit, a name of 1..255 units
// without NUL, a first cluster below cluster_limit (or 0 with no data) and a valid length not
// above the data length. Returns the number of slots taken, or 0 when no whole set starts there.
// A set whose checksum fails is still returned, with checksum_ok false.
int exfat_parse_set(const uint8_t *slots, size_t slot_count, uint64_t cluster_limit, exfat_set_s &set);

// What survives of a set whose name entries were cut off (by the end of the slots read, or by
// slots that are not its name entries) or are broken: a file entry and its stream extension with
// the same in-use bit, the bytes the format keeps zero zero, a name length, a first cluster below
// cluster_limit (or 0 with no data), a data length not above heap_bytes and a valid length not
// above it. The name is what the name entries that follow in place hold, up to a NUL (it may be
// empty); cut is set and checksum_ok is false. Returns the slots taken (2 and those name
// entries), or 0.
int exfat_parse_cut_set(const uint8_t *slots, size_t slot_count, uint64_t cluster_limit, uint64_t heap_bytes,
                        exfat_set_s &set);

// The checksum of a set of count slots as it was when it was written (in-use bits set).
uint16_t exfat_set_checksum(const uint8_t *slots, int count);

// An exFAT timestamp with its 10 ms part and UTC offset byte: seconds since 1970 UTC. Without a
// valid offset the time is taken as the local time. 0 for an invalid date.
int64_t exfat_time_to_seconds(uint32_t stamp, uint8_t utc_offset);
