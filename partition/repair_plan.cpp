#include "partition/repair_plan.h"

#include "partition/ebr_chain.h"
#include "partition/mbr_table.h"
#include "partition/signatures/fs_signature.h"

#include <cstring>

namespace {

uint64_t entry_sectors(const gpt_table_s &t, uint32_t sector_size)
{
    return (uint64_t{t.entry_count} * t.entry_size + sector_size - 1) / sector_size;
}

void add_write(repair_plan_s &plan, uint64_t lba, uint32_t sector_size, const QByteArray &bytes)
{
    // Entry arrays are padded to whole sectors so the read-back compares what the drive holds.
    QByteArray padded = bytes;
    if (padded.size() % sector_size)
        padded.append(QByteArray(sector_size - padded.size() % sector_size, '\0'));
    plan.writes.append({lba * sector_size, padded});
}

// True when any byte of the writes lies inside a found partition.
bool overlaps_found(const repair_plan_s &plan, const QList<partition_item_s> &found)
{
    for (const repair_write_s &w : plan.writes) {
        const uint64_t first = w.offset / search_sector_size;
        const uint64_t last = (w.offset + uint64_t(w.bytes.size()) - 1) / search_sector_size;
        for (const partition_item_s &p : found)
            if (first <= p.end_sector && p.start_sector <= last)
                return true;
    }
    return false;
}

QList<partition_item_s> entries_of(const gpt_table_s &t, uint32_t sector_size, const QList<partition_item_s> &found)
{
    const uint64_t per = sector_size / search_sector_size;
    QList<partition_item_s> out;
    for (const gpt_entry_s &e : t.partitions) {
        partition_item_s p;
        p.start_sector = e.first_lba * per;
        p.end_sector = (e.last_lba + 1) * per - 1;
        p.fs_name = e.name;
        for (const partition_item_s &f : found)
            if (f.start_sector == p.start_sector)
                p.fs_name = f.fs_name;
        p.label = e.name;
        out.append(p);
    }
    return out;
}

QByteArray protective_sector0(const QByteArray &sector0, uint64_t disk_sectors)
{
    QByteArray s = sector0;
    if (!mbr_has_protective_entry(reinterpret_cast<const uint8_t *>(s.constData())))
        gpt_protective_mbr(reinterpret_cast<uint8_t *>(s.data()), disk_sectors);
    return s;
}

repair_refusal_e plan_new_gpt(const repair_input_s &in, uint64_t disk_sectors, repair_plan_s &plan)
{
    gpt_table_s t;
    if (gpt_new_table(in.found, in.sector_size, disk_sectors, t) != 0)
        return refusal_gpt_no_room;
    const uint64_t n = entry_sectors(t, in.sector_size);
    const uint64_t last = disk_sectors - 1;
    plan.kind = repair_plan_s::gpt_new;
    plan.writes.append({0, protective_sector0(in.sector0, disk_sectors)});
    add_write(plan, 1, in.sector_size, gpt_header_sector(t, 1, last, 2, in.sector_size));
    add_write(plan, 2, in.sector_size, t.entries);
    add_write(plan, last - n, in.sector_size, t.entries);
    add_write(plan, last, in.sector_size, gpt_header_sector(t, last, 1, last - n, in.sector_size));
    plan.entries = in.found;
    return refusal_none;
}

repair_refusal_e plan_restore(const repair_input_s &in, uint64_t disk_sectors, repair_plan_s &plan)
{
    const gpt_table_s &t = in.gpt;
    const uint64_t n = entry_sectors(t, in.sector_size);
    const uint64_t last = disk_sectors - 1;
    plan.entries = entries_of(t, in.sector_size, in.found);
    if (in.gpt_state == gpt_primary_damaged) {
        // The primary goes back to its standard place: header at 1, entries from 2.
        if (2 + n > t.first_usable)
            return refusal_gpt_no_room;
        plan.kind = repair_plan_s::gpt_restore_primary;
        plan.writes.append({0, protective_sector0(in.sector0, disk_sectors)});
        add_write(plan, 1, in.sector_size, gpt_header_sector(t, 1, t.header_lba, 2, in.sector_size));
        add_write(plan, 2, in.sector_size, t.entries);
        return refusal_none;
    }
    // The backup goes to the disk's last sector, its entries just before it.
    if (last < n + 1 || last - n <= t.last_usable)
        return refusal_gpt_no_room;
    plan.kind = repair_plan_s::gpt_restore_backup;
    if (t.alternate_lba != last) // the primary points elsewhere (a disk grown since): point it here
        add_write(plan, 1, in.sector_size, gpt_header_sector(t, 1, last, t.entries_lba, in.sector_size));
    add_write(plan, last - n, in.sector_size, t.entries);
    add_write(plan, last, in.sector_size, gpt_header_sector(t, last, 1, last - n, in.sector_size));
    return refusal_none;
}

} // namespace

QString boot_sector_file_system(const uint8_t *sector0)
{
    for (const fs_signature_s *sig : fs_signatures()) {
        // Only file systems whose structure begins in sector 0 itself can be seen there.
        const QLatin1String name(sig->name);
        if ((name == QLatin1String("NTFS") || name == QLatin1String("exFAT") || name == QLatin1String("FAT") ||
             name == QLatin1String("XFS")) &&
            sig->quick(sector0))
            return name;
    }
    return {};
}

repair_refusal_e plan_repair(const repair_input_s &in, repair_plan_s &plan)
{
    plan = repair_plan_s{};
    if (in.sector0.size() != 512)
        return refusal_read;
    const auto *s0 = reinterpret_cast<const uint8_t *>(in.sector0.constData());
    // Never write over a file system: sector 0 that is itself a boot sector belongs to a volume
    // without a partition table, and so does anything a find starts at or covers.
    plan.bare_file_system = boot_sector_file_system(s0);
    if (plan.bare_file_system.isEmpty())
        for (const partition_item_s &p : in.found)
            if (p.start_sector == 0)
                plan.bare_file_system = p.fs_name;
    if (!plan.bare_file_system.isEmpty())
        return refusal_bare_file_system;
    const uint64_t disk_sectors = in.size_bytes / in.sector_size;
    if (in.gpt_state == gpt_intact)
        return refusal_gpt_intact;
    repair_refusal_e why = refusal_none;
    if (in.gpt_state != gpt_none) {
        why = plan_restore(in, disk_sectors, plan);
    } else {
        if (in.found.isEmpty())
            return refusal_nothing_found;
        bool beyond_mbr = false;
        for (const partition_item_s &p : in.found)
            beyond_mbr = beyond_mbr || p.end_sector > UINT32_MAX;
        // A disk that was GPT (its protective entry survived) or needs more than 2 TiB gets a GPT.
        if (mbr_has_protective_entry(s0) || beyond_mbr) {
            why = plan_new_gpt(in, disk_sectors, plan);
        } else {
            // Past four partitions the rest become logical ones behind extended boot records.
            plan.kind = repair_plan_s::mbr;
            if (build_msdos_table(in.sector0, in.found, disk_sectors, in.heads, in.sectors_per_track, plan.writes,
                                  plan.entries) != 0)
                return refusal_gpt_no_room;
        }
    }
    if (why != refusal_none)
        return why;
    return overlaps_found(plan, in.found) ? refusal_overlap : refusal_none;
}

QString describe_plan(const repair_plan_s &plan)
{
    static const char *const kinds[] = {"MBR (sector 0)", "new GPT (protective MBR, primary and backup)",
                                        "GPT: primary header and entries restored from the backup",
                                        "GPT: backup header and entries restored from the primary"};
    QString text = QStringLiteral("Table: %1\n").arg(QLatin1String(kinds[plan.kind]));
    text += QStringLiteral("%1  %2  %3  %4  %5\n")
                .arg(QStringLiteral("#"), 2)
                .arg(QStringLiteral("File system"), -11)
                .arg(QStringLiteral("Type"), 6)
                .arg(QStringLiteral("Start sector"), 14)
                .arg(QStringLiteral("End sector"), 14);
    for (qsizetype i = 0; i < plan.entries.size(); ++i) {
        const partition_item_s &p = plan.entries[i];
        const QString type = plan.kind == repair_plan_s::mbr
                                 ? QStringLiteral("0x%1").arg(p.partition_type, 2, 16, QLatin1Char('0'))
                                 : QStringLiteral("GPT");
        text += QStringLiteral("%1  %2  %3  %4  %5\n")
                    .arg(i + 1, 2)
                    .arg(p.fs_name, -11)
                    .arg(type, 6)
                    .arg(p.start_sector, 14)
                    .arg(p.end_sector, 14);
    }
    return text;
}

QString repair_refusal_text(repair_refusal_e why)
{
    switch (why) {
    case refusal_none:
        return {};
    case refusal_searching:
        return QStringLiteral("the partition search is still running");
    case refusal_no_drive:
        return QStringLiteral("no drive chosen");
    case refusal_nothing_found:
        return QStringLiteral("no partition was found, so there is no table to write");
    case refusal_bare_file_system:
        return QStringLiteral("sector 0 of this drive belongs to a file system (a volume without a partition "
                              "table); writing a partition table there would destroy it");
    case refusal_overlap:
        return QStringLiteral("a found partition lies where the table would be written");
    case refusal_gpt_intact:
        return QStringLiteral("both copies of this drive's GPT are valid; there is nothing to repair");
    case refusal_gpt_no_room:
        return QStringLiteral("the found partitions do not fit in the table (outside the GPT's usable area, or "
                              "beyond what an MBR can hold)");
    case refusal_not_raw:
        return QStringLiteral("this is not a plain raw image of the drive (a container format, a split image "
                              "or a file of another size); it cannot be written in place");
    case refusal_open:
        return QStringLiteral("the drive cannot be opened for writing");
    case refusal_read:
        return QStringLiteral("the sectors to be written cannot be read, so no backup can be made");
    case refusal_backup:
        return QStringLiteral("the backup file cannot be saved");
    case refusal_write:
        return QStringLiteral("writing failed");
    case refusal_verify:
        return QStringLiteral("what was written reads back differently");
    case refusal_backup_mismatch:
        return QStringLiteral("the backup file does not fit this drive");
    case refusal_selection_overlaps:
        return QStringLiteral("the partitions chosen for the table overlap each other; choose a set that does not");
    }
    return {};
}

QString gpt_state_text(gpt_state_e state)
{
    switch (state) {
    case gpt_none:
        break;
    case gpt_intact:
        return QStringLiteral("The drive has a valid GPT (primary and backup); the partitions are those of its table.");
    case gpt_backup_damaged:
        return QStringLiteral("The drive's primary GPT is valid but its backup at the end is damaged; the "
                              "partitions are those of the primary table.");
    case gpt_primary_damaged:
        return QStringLiteral("The drive's primary GPT is damaged or wiped; its backup at the end is valid and "
                              "the partitions are those of the backup table.");
    }
    return {};
}
