/*
 * Rebuilds sector 0 of an MBR disk in place from partition records. build_mbr checks every used
 * record against the 32-bit fields before writing anything, notes where the old table's active
 * entries started, and decides whether to put in the bundled boot program. It then chooses the
 * active entry and rewrites all four entries and the boot signature with write_entry, which uses
 * lba_to_chs for the CHS fields.
 */
#include "partition/mbr_table.h"

#include "partition/boot/mbr_boot_code.h"

#include <QList>
#include <cstring>

// The boot program fills bytes 0-439 exactly, leaving the disk signature and the two bytes after
// it untouched.
static_assert(sizeof(mbr_boot_code_bytes) == mbr_boot_code_size, "boot program must be 440 bytes");

namespace {

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool fits_entry(const partition_item_s &r)
{
    // Sizes wrap in unsigned arithmetic, so a record of 0 sectors (end = start - 1) counts as 0.
    const uint64_t sectors = r.end_sector - r.start_sector + 1;
    return r.start_sector <= UINT32_MAX && sectors <= UINT32_MAX;
}

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void write_entry(uint8_t *e, const partition_item_s &r, bool active, uint32_t heads, uint32_t spt)
{
    // Only 0 and 0x80: any other value makes the whole table invalid to boot programs and kernels.
    e[0] = active ? 0x80 : 0x00;
    const auto start = lba_to_chs(r.start_sector, heads, spt);
    const auto end = lba_to_chs(r.end_sector, heads, spt);
    std::memcpy(e + 1, start.data(), 3);
    e[4] = static_cast<uint8_t>(r.partition_type);
    std::memcpy(e + 5, end.data(), 3);
    const auto first = static_cast<uint32_t>(r.start_sector);
    put_le32(e + 8, first);
    // fits_entry has already held start and size within 32 bits, so this subtraction gives the
    // true count.
    put_le32(e + 12, static_cast<uint32_t>(r.end_sector) - first + 1);
}

} // namespace

std::array<uint8_t, 3> lba_to_chs(uint64_t sector, uint32_t heads, uint32_t sectors_per_track)
{
    if (heads == 0 || sectors_per_track == 0) {
        heads = 255;
        sectors_per_track = 63;
    }
    // Unsigned: a sector number above 2^31 still gives in-range head and sector values.
    const auto lba = static_cast<uint32_t>(sector);
    // Example with 255 x 63: sector 2048 gives s 32, t 32, head 32, cylinder 0, stored as {32, 33,
    // 0}.
    const uint32_t s = lba % sectors_per_track;
    const uint32_t t = lba / sectors_per_track;
    const uint32_t head = t % heads;
    const uint32_t cylinder = t / heads;
    // Cylinder bits 8-9 move to bits 6-7 of the sector byte; the uint8_t casts keep the low 8
    // bits, so higher cylinder bits are lost.
    return {static_cast<uint8_t>(head), static_cast<uint8_t>((s + 1) | ((cylinder >> 2) & 0xC0)),
            static_cast<uint8_t>(cylinder)};
}

int build_mbr(uint8_t *sector, const QList<partition_item_s> &records, uint32_t heads,
              uint32_t sectors_per_track, const mbr_options_s &options, mbr_result_s *result)
{
    if (records.isEmpty())
        return mbr_no_partitions;
    // Records past the fourth are neither checked nor written.
    const qsizetype used = records.size() < mbr_entry_count ? records.size() : mbr_entry_count;
    for (qsizetype i = 0; i < used; ++i)
        if (!fits_entry(records[i]))
            return mbr_beyond_32_bits;

    // Where the old table had its active entry (a start sector), before the entries are rebuilt.
    QList<uint32_t> old_active;
    // Old active flags count only in a signed table and only on entries of nonzero type.
    if (sector[510] == 0x55 && sector[511] == 0xAA)
        for (int i = 0; i < mbr_entry_count; ++i) {
            const uint8_t *e = sector + mbr_entry_offset + i * mbr_entry_size;
            if (e[0] == 0x80 && e[4] != 0)
                old_active.append(le32(e + 8));
        }
    bool empty_code = true;
    for (int i = 0; i < mbr_boot_code_size; ++i)
        empty_code = empty_code && sector[i] == 0;
    mbr_result_s done;
    if (options.boot_code || empty_code) {
        std::memcpy(sector, mbr_boot_code_bytes, mbr_boot_code_size);
        done.boot_code_written = true;
    }
    // An explicit choice outside 1..used, such as 3 with two records, marks no entry active and
    // also turns off the inherited choice below.
    int active = options.active >= 1 && options.active <= used ? options.active : 0;
    if (options.active == 0) {
        // The first record starting where an old active entry started inherits the flag; if old
        // flags exist but none matches, no entry is active.
        for (qsizetype i = 0; i < used && !active; ++i)
            if (old_active.contains(static_cast<uint32_t>(records[i].start_sector)))
                active = int(i) + 1;
        if (!active && old_active.isEmpty() && done.boot_code_written)
            active = 1;
    }
    done.active = active;
    for (int i = 0; i < mbr_entry_count; ++i) {
        uint8_t *e = sector + mbr_entry_offset + i * mbr_entry_size;
        // Entries beyond the records are zeroed, so no stale entry from the old table survives.
        std::memset(e, 0, mbr_entry_size);
        if (i < used)
            write_entry(e, records[i], i + 1 == active, heads, sectors_per_track);
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    if (result)
        *result = done;
    return mbr_ok;
}

const uint8_t *mbr_boot_code() { return mbr_boot_code_bytes; }
