/*
 * Decodes exFAT directory entry sets from raw 32-byte slots and turns their timestamps into
 * seconds since 1970 UTC. exfat_parse_set checks the structure of a whole set, reads its name and
 * compares the checksum. exfat_parse_cut_set accepts a file and stream pair with whatever name
 * entries follow, using the bytes the format keeps zero in place of the checksum. Both fill their
 * shared fields through fill_common and stamp_of, which relies on exfat_time_to_seconds.
 */
#include "engines/exfat/exfat_entry_set.h"

#include "engines/exfat/exfat_layout.h"

#include <algorithm>
#include <ctime>

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls last. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 4*146097+135080-719468=0.
    y -= m <= 2;
    // This floors the division for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

exfat_stamp_s stamp_of(const uint8_t *file, int at, int tens_at, int utc_at)
{
    exfat_stamp_s s;
    s.seconds = exfat_time_to_seconds(exfat_le32(file + at), file[utc_at]);
    // A tens byte of 200 or more is ignored and tens_of_ms stays 0.
    if (tens_at >= 0 && file[tens_at] < 200) {
        s.tens_of_ms = file[tens_at];
        // A zero (invalid) date stays 0. For example, a tens byte of 150 adds one second.
        if (s.seconds != 0)
            s.seconds += s.tens_of_ms / 100; // the odd second
    }
    return s;
}

} // namespace

int64_t exfat_time_to_seconds(uint32_t stamp, uint8_t utc_offset)
{
    // Packed fields: bits 0-4 hold two-second units, 5-10 the minute, 11-15 the hour, 16-20 the
    // day, 21-24 the month, 25-31 the years since 1980.
    const int second = int(stamp & 31) * 2;
    const int minute = int(stamp >> 5) & 63;
    const int hour = int(stamp >> 11) & 31;
    const int day = int(stamp >> 16) & 31;
    const int month = int(stamp >> 21) & 15;
    const int year = 1980 + int(stamp >> 25);
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return 0;
    // Bit 7 marks the offset valid. Bits 0-6 are a signed count of quarter hours: 0xF8 gives
    // 120-128=-8, that is UTC-2h, so 7200 seconds are added to reach UTC.
    if (utc_offset & 0x80) {
        int quarters = utc_offset & 0x7F;
        if (quarters & 0x40)
            quarters -= 0x80;
        const int64_t local = days_from_civil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600
            + minute * 60 + second;
        return local - int64_t(quarters) * 15 * 60;
    }
    // With no valid offset, mktime reads the fields as local time and the library decides daylight
    // saving; a failure gives 0.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t == std::time_t(-1) ? 0 : int64_t(t);
}

uint16_t exfat_set_checksum(const uint8_t *slots, int count)
{
    uint16_t sum = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t *e = slots + size_t(i) * exfat_entry_bytes;
        for (uint32_t k = 0; k < exfat_entry_bytes; ++k) {
            // The checksum's own two bytes in the first slot are left out.
            if (i == 0 && (k == exfat_file_checksum || k == exfat_file_checksum + 1))
                continue;
            // Each slot's first byte counts with the in-use bit set, so a deleted set checks
            // against the sum it had when written.
            const uint8_t byte = k == 0 ? uint8_t(e[0] | exfat_in_use) : e[k];
            // The sum is rotated right by one bit, then the byte is added, within 16 bits.
            sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte);
        }
    }
    return sum;
}

namespace {

// The fields of file entry and stream extension every set has, whole or cut.
void fill_common(const uint8_t *file, const uint8_t *stream, exfat_set_s &s)
{
    s.deleted = (file[0] & exfat_in_use) == 0;
    s.attributes = exfat_le16(file + exfat_file_attributes);
    s.no_fat_chain = stream[exfat_stream_flags] & exfat_flag_no_fat_chain;
    s.first_cluster = exfat_le32(stream + exfat_stream_first_cluster);
    s.valid_length = exfat_le64(stream + exfat_stream_valid_length);
    s.data_length = exfat_le64(stream + exfat_stream_data_length);
    s.created = stamp_of(file, exfat_file_created, exfat_file_created_10ms, exfat_file_created_utc);
    s.modified = stamp_of(file, exfat_file_modified, exfat_file_modified_10ms, exfat_file_modified_utc);
    s.accessed = stamp_of(file, exfat_file_accessed, -1, exfat_file_accessed_utc);
}

bool sound_place(uint32_t first_cluster, uint64_t valid_length, uint64_t data_length, uint64_t cluster_limit)
{
    // First cluster 0 is allowed only with no data; otherwise it must lie in [2, cluster_limit).
    return valid_length <= data_length
        && (first_cluster == 0 ? data_length == 0 : first_cluster >= 2 && first_cluster < cluster_limit);
}

} // namespace

int exfat_parse_set(const uint8_t *slots, size_t slot_count, uint64_t cluster_limit, exfat_set_s &set)
{
    // A whole set needs at least a file entry, a stream extension and one name entry.
    if (slot_count < 3)
        return 0;
    const uint8_t *file = slots;
    const uint8_t use = file[0] & exfat_in_use;
    // The type is compared without the in-use bit, so deleted entries match. use keeps that bit,
    // and every secondary entry must carry the same one.
    if ((file[0] & 0x7F) != (exfat_type_file & 0x7F))
        return 0;
    const int secondary = file[exfat_file_secondary_count];
    // secondary < slot_count guarantees slots 0..secondary were all supplied.
    if (secondary < 2 || secondary > exfat_max_secondary || size_t(secondary) >= slot_count)
        return 0;
    const uint8_t *stream = slots + exfat_entry_bytes;
    if (stream[0] != uint8_t((exfat_type_stream & 0x7F) | use))
        return 0;
    const int name_length = stream[exfat_stream_name_length];
    // For example, 20 units need (20+14)/15 = 2 name entries, which a secondary count of 2 (stream
    // plus one) cannot hold.
    const int name_entries = (name_length + exfat_name_units_per_entry - 1) / exfat_name_units_per_entry;
    if (name_length == 0 || name_entries > secondary - 1)
        return 0;
    for (int i = 2; i <= secondary; ++i) {
        const uint8_t type = slots[size_t(i) * exfat_entry_bytes];
        if ((type & exfat_in_use) != use)
            return 0;
        // The first name_entries slots after the stream must be name entries; any later slot only
        // needs the secondary bit.
        if (i < 2 + name_entries ? type != uint8_t((exfat_type_name & 0x7F) | use) : !(type & exfat_secondary))
            return 0;
    }
    if (!sound_place(exfat_le32(stream + exfat_stream_first_cluster), exfat_le64(stream + exfat_stream_valid_length),
                     exfat_le64(stream + exfat_stream_data_length), cluster_limit))
        return 0;
    exfat_set_s s;
    for (int u = 0; u < name_length; ++u) {
        // Unit u lies in slot 2+u/15 at byte 2+2*(u%15): u=16 is in slot 3 at byte 4.
        const uint8_t *p = slots + size_t(2 + u / exfat_name_units_per_entry) * exfat_entry_bytes + 2
            + (u % exfat_name_units_per_entry) * 2;
        s.name[u] = char16_t(exfat_le16(p));
        // A NUL inside the declared length rejects the whole set.
        if (s.name[u] == 0)
            return 0;
    }
    s.entries = secondary + 1;
    // A failed checksum does not reject the set; callers see checksum_ok.
    s.checksum_ok = exfat_set_checksum(slots, s.entries) == exfat_le16(file + exfat_file_checksum);
    fill_common(file, stream, s);
    s.name_length = uint8_t(name_length);
    // set is written only on success; on a 0 return it is left as it was.
    set = s;
    return s.entries;
}

int exfat_parse_cut_set(const uint8_t *slots, size_t slot_count, uint64_t cluster_limit, uint64_t heap_bytes,
                        exfat_set_s &set)
{
    // Only the file entry and stream extension are required here.
    if (slot_count < 2)
        return 0;
    const uint8_t *file = slots;
    const uint8_t *stream = slots + exfat_entry_bytes;
    const uint8_t use = file[0] & exfat_in_use;
    const int secondary = file[exfat_file_secondary_count];
    if ((file[0] & 0x7F) != (exfat_type_file & 0x7F) || secondary < 2 || secondary > exfat_max_secondary
        || stream[0] != uint8_t((exfat_type_stream & 0x7F) | use))
        return 0;
    // Without the checksum, the bytes the format keeps zero stand in for it.
    const auto zero = [](const uint8_t *p, int from, int to) {
        for (int i = from; i < to; ++i)
            if (p[i] != 0)
                return false;
        return true;
    };
    const uint8_t flags = stream[exfat_stream_flags];
    const uint32_t first_cluster = exfat_le32(stream + exfat_stream_first_cluster);
    const uint64_t data_length = exfat_le64(stream + exfat_stream_data_length);
    const int name_length = stream[exfat_stream_name_length];
    // The checks cover the zero bytes: file bytes 6-7 and 25-31, and stream bytes 2, 6-7 and
    // 16-19. Flags may use only bits 0-1, a nonzero first cluster needs the allocation bit, and
    // data may not exceed the heap.
    if (!zero(file, 6, 8) || !zero(file, 25, 32) || !zero(stream, 2, 3) || !zero(stream, 6, 8)
        || !zero(stream, 16, 20) || (flags & 0xFC) != 0 || (first_cluster != 0 && !(flags & 1)) || name_length == 0
        || data_length > heap_bytes
        || !sound_place(first_cluster, exfat_le64(stream + exfat_stream_valid_length), data_length, cluster_limit))
        return 0;
    exfat_set_s s;
    s.cut = true;
    // The name entries that follow in place, up to the first unit that is not part of a name.
    const int wanted = std::min(secondary - 1, (name_length + exfat_name_units_per_entry - 1) / exfat_name_units_per_entry);
    int units = 0;
    int found = 0;
    bool ended = false;
    // The scan stops at the end of the slots or at the first slot that is not a name entry with
    // the same in-use bit.
    while (found < wanted && size_t(2 + found) < slot_count) {
        const uint8_t *e = slots + size_t(2 + found) * exfat_entry_bytes;
        if (e[0] != uint8_t((exfat_type_name & 0x7F) | use))
            break;
        ++found;
        // Units stop at a NUL or at name_length. A later well-typed slot still counts in found
        // even after the NUL. For example, with length 20 and only one matching name slot:
        // found=1, units=15, entries=3.
        for (int k = 0; k < exfat_name_units_per_entry && !ended && units < name_length; ++k) {
            const char16_t unit = char16_t(exfat_le16(e + 2 + 2 * k));
            if (unit == 0)
                ended = true;
            else
                s.name[units++] = unit;
        }
    }
    s.entries = 2 + found;
    fill_common(file, stream, s);
    // The name stays NUL-terminated because the array starts zeroed and units never exceeds 255.
    s.name_length = uint8_t(units);
    set = s;
    return s.entries;
}
