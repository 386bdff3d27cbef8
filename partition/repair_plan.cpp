/*
 * Turns what the search found and what was read from the drive into a repair plan (byte writes and
 * the table entries to show), or into a refusal with a sentence that says why. plan_repair first
 * rules out drives it must not touch: an odd sector size, write protection, no probe, a file
 * system at sector 0, a GPT of another sector size, or an intact table. It then picks one builder:
 * a shrunk GPT, a restored GPT copy, a new GPT, a plain MBR or an MBR with logical partitions.
 * Finally it checks the result against the drive's end, the finds and the probed signatures. The
 * remaining functions turn plans, refusals and GPT states into text.
 */
#include "partition/repair_plan.h"

#include "partition/ebr_chain.h"
#include "partition/mbr_table.h"
#include "partition/signatures/fs_signature.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t entry_sectors(const gpt_table_s &t, uint32_t sector_size)
{
    // Rounded up to whole sectors. For example, 128 entries of 128 bytes need 32 sectors of 512
    // bytes, or 4 of 4096.
    return (uint64_t{t.entry_count} * t.entry_size + sector_size - 1) / sector_size;
}

void add_write(repair_plan_s &plan, uint64_t lba, uint32_t sector_size, const QByteArray &bytes)
{
    // Entry arrays are padded to whole sectors so the read-back compares what the drive holds.
    QByteArray padded = bytes;
    // For example, 16384 bytes of entries fit whole; 100 bytes with 512-byte sectors gain 412 zero
    // bytes.
    if (padded.size() % sector_size)
        padded.append(QByteArray(sector_size - padded.size() % sector_size, '\0'));
    plan.writes.append({lba * sector_size, padded});
}

// The found partition that a byte of the writes lies inside, described; empty when there is none.
QString overlapping_find(const repair_plan_s &plan, const QList<partition_item_s> &found)
{
    for (const repair_write_s &w : plan.writes) {
        // first and last are inclusive, in 512-byte search sectors, so the test below finds any
        // shared sector.
        const uint64_t first = w.offset / search_sector_size;
        const uint64_t last = (w.offset + uint64_t(w.bytes.size()) - 1) / search_sector_size;
        for (const partition_item_s &p : found)
            if (first <= p.end_sector && p.start_sector <= last)
                return QStringLiteral("the %1 partition at sectors %2-%3 covers sectors %4-%5, which the table "
                                      "would be written to")
                    .arg(p.fs_name)
                    .arg(p.start_sector)
                    .arg(p.end_sector)
                    .arg(first)
                    .arg(last);
    }
    return {};
}

QList<partition_item_s> entries_of(const gpt_table_s &t, uint32_t sector_size, const QList<partition_item_s> &found)
{
    // GPT LBAs are in the drive's own sectors; per converts them to search sectors. For example,
    // with 4096-byte sectors per is 8, and LBAs 10-20 become 80-167.
    const uint64_t per = sector_size / search_sector_size;
    QList<partition_item_s> out;
    for (const gpt_entry_s &e : t.partitions) {
        partition_item_s p;
        p.start_sector = e.first_lba * per;
        p.end_sector = (e.last_lba + 1) * per - 1;
        p.fs_name = e.name;
        // A find at the same start gives the file system name; otherwise the GPT entry's name
        // fills the column.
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
    // Only a missing protective entry is added; the rest of sector 0 is written as it was read.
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
    // Writes sector 0, the header at 1, entries at 2, the backup entries just before the last
    // sector and the backup header at the last. For example, 1000 sectors with n = 32 put the
    // backup entries at 967 and its header at 999.
    plan.writes.append({0, protective_sector0(in.sector0, disk_sectors)});
    add_write(plan, 1, in.sector_size, gpt_header_sector(t, 1, last, 2, in.sector_size));
    add_write(plan, 2, in.sector_size, t.entries);
    add_write(plan, last - n, in.sector_size, t.entries);
    add_write(plan, last, in.sector_size, gpt_header_sector(t, last, 1, last - n, in.sector_size));
    // The shown entries are the finds themselves, in 512-byte sectors.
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

// A primary GPT made for a larger drive: its entries, names and GUIDs stay as they are; the usable
// area ends before the new end, where the backup goes. A partition that reaches past it is refused.
repair_refusal_e plan_shrunk(const repair_input_s &in, uint64_t disk_sectors, repair_plan_s &plan)
{
    const gpt_table_s &t = in.gpt;
    const uint64_t n = entry_sectors(t, in.sector_size);
    plan.entries = entries_of(t, in.sector_size, in.found);
    // The first test guards the subtractions. last_usable becomes disk_sectors - n - 2. For
    // example, 1000 sectors with n = 32 give 966, with the entries at 967 and the header at 999.
    if (disk_sectors < n + 3 || disk_sectors - n - 2 < t.first_usable)
        return refusal_gpt_no_room;
    const uint64_t last = disk_sectors - 1;
    const uint64_t last_usable = last - n - 1;
    // Names, GUIDs and positions are kept, so any entry past the new usable end cannot be mended
    // and is refused.
    for (qsizetype i = 0; i < t.partitions.size(); ++i) {
        const gpt_entry_s &e = t.partitions[i];
        if (e.last_lba > last_usable) {
            plan.detail = QStringLiteral("partition %1 (\"%2\") of the GPT ends at sector %3 of %4 bytes, past "
                                         "sector %5, the last one a GPT can use on this drive of %6 sectors: the "
                                         "drive or image is smaller than its table says")
                              .arg(i + 1)
                              .arg(e.name)
                              .arg(e.last_lba)
                              .arg(in.sector_size)
                              .arg(last_usable)
                              .arg(disk_sectors);
            return refusal_past_end;
        }
    }
    gpt_table_s table = t;
    // min keeps an old last_usable that was already smaller.
    table.last_usable = std::min(t.last_usable, last_usable);
    plan.kind = repair_plan_s::gpt_move_backup;
    // The protective entry covers the drive as it is now.
    QByteArray sector0 = in.sector0;
    auto *s0 = reinterpret_cast<uint8_t *>(sector0.data());
    // Rewrites the sector-count field (bytes 12-15, little-endian) of each 0xEE entry among the
    // four at byte 446. It is capped at the 32-bit maximum; for example, 1000 sectors give 999.
    for (int i = 0; i < 4 && mbr_has_protective_entry(s0); ++i) {
        uint8_t *e = s0 + 446 + 16 * i;
        if (e[4] != 0xEE)
            continue;
        const uint64_t count = std::min<uint64_t>(disk_sectors - 1, UINT32_MAX);
        for (int b = 0; b < 4; ++b)
            e[12 + b] = static_cast<uint8_t>(count >> (8 * b));
    }
    // Sector 0 is written only when the count actually changed.
    if (sector0 != in.sector0)
        plan.writes.append({0, sector0});
    add_write(plan, 1, in.sector_size, gpt_header_sector(table, 1, last, t.entries_lba, in.sector_size));
    add_write(plan, last - n, in.sector_size, t.entries);
    add_write(plan, last, in.sector_size, gpt_header_sector(table, last, 1, last - n, in.sector_size));
    return refusal_none;
}

repair_refusal_e plan_mbr(const repair_input_s &in, repair_plan_s &plan)
{
    const uint64_t per = in.sector_size / search_sector_size;
    QList<partition_item_s> logical; // the finds in the drive's own sectors
    for (const partition_item_s &p : in.found.mid(0, mbr_entry_count)) {
        // Each find must convert whole. For example, with per = 8, 2048-10239 becomes 256-1279,
        // but a start at 2050 is refused.
        if (p.start_sector % per || (p.end_sector + 1) % per) {
            plan.detail = QStringLiteral("the %1 partition at 512-byte sector %2 does not begin and end on a "
                                         "boundary of this drive's %3-byte sectors")
                              .arg(p.fs_name)
                              .arg(p.start_sector)
                              .arg(in.sector_size);
            return refusal_sector_size;
        }
        partition_item_s q = p;
        q.start_sector = p.start_sector / per;
        q.end_sector = (p.end_sector + 1) / per - 1;
        logical.append(q);
    }
    // Accepted values run from 0 to the number of entries; anything else is refused before
    // build_mbr runs.
    if (in.mbr_options.active < 0 || in.mbr_options.active > logical.size()) {
        plan.detail = QStringLiteral("the table has %1 entries; entry %2 cannot be made active")
                          .arg(logical.size())
                          .arg(in.mbr_options.active);
        return refusal_option;
    }
    QByteArray sector = in.sector0;
    // A build_mbr failure is reported as no room.
    if (build_mbr(reinterpret_cast<uint8_t *>(sector.data()), logical, in.heads, in.sectors_per_track,
                  in.mbr_options, &plan.mbr_done) != mbr_ok)
        return refusal_gpt_no_room;
    plan.kind = repair_plan_s::mbr;
    plan.writes.append({0, sector});
    // The shown entries stay in 512-byte sectors, as found, not the converted ones written.
    plan.entries = in.found.mid(0, mbr_entry_count);
    return refusal_none;
}

QString count_text(qsizetype n, const char *one)
{
    // For example, (1, "partition") gives "1 partition" and (3, "partition") gives "3 partitions".
    return n == 1 ? QStringLiteral("1 %1").arg(QLatin1String(one)) : QStringLiteral("%1 %2s").arg(n).arg(QLatin1String(one));
}

// The intact table on the drive that a repair must leave alone, described; empty when there is none.
QString intact_table(const repair_input_s &in)
{
    // A foreign label is named at once, before the labels read from the drive.
    if (!in.foreign_label.isEmpty())
        return QStringLiteral("the drive has %1").arg(in.foreign_label);
    const bool protective = mbr_has_protective_entry(reinterpret_cast<const uint8_t *>(in.sector0.constData()));
    for (const disk_label_s &l : in.labels) {
        // GPT labels are left to gpt_state in plan_repair.
        if (l.type == QLatin1String("gpt") || l.type == QLatin1String("PMBR"))
            continue;
        if (l.type == QLatin1String("dos") && (protective || l.entries.isEmpty()))
            continue; // a protective MBR is the GPT's; an empty MBR is a table to mend
        // Only the first label that is not skipped is described: its type, partition count and the
        // sector size it was read with.
        QString text = QStringLiteral("the drive has an intact %1 (%2, read with %3-byte sectors")
                           .arg(platform_label_name(l.type), count_text(l.entries.size(), "partition"))
                           .arg(l.sector_size);
        qsizetype logical = 0;
        for (const disk_label_entry_s &e : l.entries)
            logical += e.logical ? 1 : 0;
        if (logical)
            text += QStringLiteral(", %1").arg(count_text(logical, "logical partition"));
        if (!l.entries.isEmpty())
            text += QStringLiteral(", the first at sector %1").arg(l.entries.first().start);
        text += QLatin1Char(')');
        if (l.type == QLatin1String("dos") && in.gpt_state != gpt_none)
            text += QStringLiteral("; the GPT found at the drive's end is older than this table and is not restored");
        return text;
    }
    return {};
}

// The signature a plan must not write over: one in a written sector, or one outside every
// partition of the table (the drive holds that volume directly). Empty when there is none.
QString signature_in_the_way(const repair_input_s &in, const repair_plan_s &plan)
{
    for (const disk_signature_s &sig : in.signatures) {
        // A zero-length signature still counts as one byte, so the overlap test below can catch
        // it.
        const uint64_t end = sig.offset + std::max<uint64_t>(sig.length, 1);
        bool written = false;
        for (const repair_write_s &w : plan.writes)
            written = written || (sig.offset < w.offset + uint64_t(w.bytes.size()) && w.offset < end);
        bool inside = false;
        for (const partition_item_s &p : plan.entries)
            inside = inside || (sig.offset >= p.start_sector * search_sector_size &&
                                sig.offset < (p.end_sector + 1) * search_sector_size);
        // A signature is tolerated only when no write touches it and it lies inside a planned
        // partition; the first other one is reported.
        if (!written && inside)
            continue;
        return QStringLiteral("libblkid finds the signature of %1 (%2) at byte %3, in sector %4 of %5 bytes, %6")
            .arg(sig.type, sig.usage.isEmpty() ? QStringLiteral("other") : sig.usage)
            .arg(sig.offset)
            .arg(sig.offset / in.sector_size)
            .arg(in.sector_size)
            .arg(written ? QStringLiteral("which the repair would overwrite")
                         : QStringLiteral("outside every partition of the table: the drive holds it directly"));
    }
    return {};
}

} // namespace

QString boot_sector_file_system(const uint8_t *sector0)
{
    // The first matching signature's name wins; other file systems are never tested here.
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
    const auto refuse = [&plan](repair_refusal_e why, QString detail) { // a copy: it may be plan's own
        // bare_file_system survives the reset, so a caller can still name the file system that
        // blocked the repair.
        const QString bare = plan.bare_file_system;
        plan = repair_plan_s{};
        plan.bare_file_system = bare;
        plan.detail = detail;
        return why;
    };
    const uint32_t ss = in.sector_size;
    // Only powers of two from 512 to 4096 pass. For example, 520 fails because 520 & 519 is not 0.
    if (ss < search_sector_size || ss > 4096 || (ss & (ss - 1)) != 0)
        return refuse(refusal_sector_size, QStringLiteral("a logical sector size of %1 bytes").arg(ss));
    // The sector 0 that was read must be exactly one logical sector, since builders write it back
    // whole.
    if (in.sector0.size() != qsizetype(ss))
        return refusal_read;
    if (!in.write_protection.isEmpty())
        return refuse(refusal_read_only, in.write_protection);
    if (!in.signatures_known)
        return refuse(refusal_unprobed, QStringLiteral("libblkid could not probe the drive"));
    const auto *s0 = reinterpret_cast<const uint8_t *>(in.sector0.constData());
    // Never write over a file system: sector 0 that is itself a boot sector belongs to a volume
    // without a partition table, and so does anything a find starts at or covers.
    plan.bare_file_system = boot_sector_file_system(s0);
    // When sector 0 is not a boot sector, a find starting at sector 0 counts as a bare file system
    // too.
    if (plan.bare_file_system.isEmpty())
        for (const partition_item_s &p : in.found)
            if (p.start_sector == 0)
                plan.bare_file_system = p.fs_name;
    if (!plan.bare_file_system.isEmpty())
        return refuse(refusal_bare_file_system,
                      QStringLiteral("sector 0 belongs to a %1 file system").arg(plan.bare_file_system));
    // Only what is broken is mended: a table that reads well stays, whatever the search found.
    if (in.gpt_other_sector_size)
        return refuse(refusal_sector_size,
                      QStringLiteral("the drive holds a GPT made for %1-byte sectors, but it is read with %2-byte "
                                     "sectors")
                          .arg(in.gpt_other_sector_size)
                          .arg(ss));
    // An MBR without a protective entry is the drive's current table, whatever GPT copies linger.
    if (const QString table = intact_table(in); !table.isEmpty())
        return refuse(refusal_table_intact, table);
    if (in.gpt_state == gpt_intact)
        return refuse(refusal_gpt_intact, {});
    // In the drive's logical sectors, as the GPT builders expect.
    const uint64_t disk_sectors = in.size_bytes / ss;
    repair_refusal_e why = refusal_none;
    if (in.gpt_state == gpt_shrunk) {
        why = plan_shrunk(in, disk_sectors, plan);
    } else if (in.gpt_state != gpt_none) {
        why = plan_restore(in, disk_sectors, plan);
    } else {
        if (in.found.isEmpty())
            return refusal_nothing_found;
        bool beyond_mbr = false;
        for (const partition_item_s &p : in.found)
            beyond_mbr = beyond_mbr || p.end_sector / (ss / search_sector_size) > UINT32_MAX;
        // A disk that was GPT (its protective entry survived) or needs more than 2 TiB gets a GPT.
        if (mbr_has_protective_entry(s0) || beyond_mbr) {
            why = plan_new_gpt(in, disk_sectors, plan);
        } else if (in.found.size() <= mbr_entry_count &&
                   std::none_of(in.found.begin(), in.found.end(),
                                [](const partition_item_s &p) { return p.ebr_sector != 0; })) {
            why = plan_mbr(in, plan);
        } else if (ss != search_sector_size) {
            plan.detail = QStringLiteral("logical partitions are written on drives of 512-byte sectors only; this "
                                         "drive has %1-byte sectors")
                              .arg(ss);
            why = refusal_sector_size;
        } else if (build_msdos_table(in.sector0, in.found, disk_sectors, in.heads, in.sectors_per_track, plan.writes,
                                     plan.entries) != 0) {
            // Past four partitions the rest become logical ones behind extended boot records.
            plan.detail = QStringLiteral("an extended boot record finds no free sector before its partition");
            why = refusal_gpt_no_room;
        } else {
            plan.kind = repair_plan_s::mbr;
        }
    }
    if (why != refusal_none)
        return refuse(why, plan.detail);
    // For example, 1,000,000,000 bytes give 1953125 sectors, so 1953124 is the last end allowed.
    const uint64_t drive_end = in.size_bytes / search_sector_size; // in 512-byte sectors
    for (qsizetype i = 0; i < plan.entries.size(); ++i) {
        const partition_item_s &p = plan.entries[i];
        // Also catches an entry that ends before it begins.
        if (p.end_sector >= drive_end || p.end_sector < p.start_sector)
            return refuse(refusal_past_end,
                          QStringLiteral("partition %1 (%2, from sector %3) ends at sector %4, past the drive's last "
                                         "sector %5")
                              .arg(i + 1)
                              .arg(p.fs_name)
                              .arg(p.start_sector)
                              .arg(p.end_sector)
                              .arg(drive_end - 1));
    }
    // Overlap with a find is checked before signatures, so that refusal wins when both apply.
    if (const QString find = overlapping_find(plan, in.found); !find.isEmpty())
        return refuse(refusal_overlap, find);
    if (const QString sig = signature_in_the_way(in, plan); !sig.isEmpty())
        return refuse(refusal_signature, sig);
    // sector_size is set only on an accepted plan.
    plan.sector_size = ss;
    return refusal_none;
}

QString describe_plan(const repair_plan_s &plan)
{
    // Indexed by plan.kind, so this order must follow repair_plan_s's kind values.
    static const char *const kinds[] = {"MBR (sector 0)", "new GPT (protective MBR, primary and backup)",
                                        "GPT: primary header and entries restored from the backup",
                                        "GPT: backup header and entries restored from the primary",
                                        "GPT: its entries kept, the backup moved to the drive's new end",
                                        "MBR: partitions added, the other entries kept",
                                        "GPT: partitions added to both copies, the other entries kept",
                                        "Boot sector: one copy written from the other"};
    QString text = QStringLiteral("Table: %1\n").arg(QLatin1String(kinds[plan.kind]));
    if (plan.sector_size != search_sector_size)
        text += QStringLiteral("Sector size: %1 bytes (sectors below are of 512 bytes)\n").arg(plan.sector_size);
    if (plan.kind == repair_plan_s::mbr) {
        text += plan.mbr_done.boot_code_written ? QStringLiteral("Boot code: the standard boot program is written\n")
                                           : QStringLiteral("Boot code: kept as it is\n");
        text += plan.mbr_done.active ? QStringLiteral("Active entry: %1\n").arg(plan.mbr_done.active)
                                : QStringLiteral("Active entry: none\n");
    }
    // A positive width right-aligns and a negative one left-aligns, so the file system column
    // reads from the left.
    text += QStringLiteral("%1  %2  %3  %4  %5\n")
                .arg(QStringLiteral("#"), 2)
                .arg(QStringLiteral("File system"), -11)
                .arg(QStringLiteral("Type"), 6)
                .arg(QStringLiteral("Start sector"), 14)
                .arg(QStringLiteral("End sector"), 14);
    for (qsizetype i = 0; i < plan.entries.size(); ++i) {
        const partition_item_s &p = plan.entries[i];
        // MBR kinds show the partition type in two hex digits, e.g. 7 as "0x07"; GPT kinds show
        // "GPT".
        const QString type = plan.kind == repair_plan_s::mbr || plan.kind == repair_plan_s::add_mbr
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
    case refusal_table_intact:
        return QStringLiteral("the drive's partition table is intact; there is nothing to repair");
    case refusal_signature:
        return QStringLiteral("a file system or container lies where the table would be written");
    case refusal_past_end:
        return QStringLiteral("a partition of the table would end past the drive's end");
    case refusal_sector_size:
        return QStringLiteral("the table does not fit the drive's sector size");
    case refusal_read_only:
        return QStringLiteral("the drive is read-only");
    case refusal_unprobed:
        return QStringLiteral("the drive could not be checked for file systems, so nothing is written");
    case refusal_option:
        return QStringLiteral("the options do not fit the table");
    case refusal_boot_sector:
        return QStringLiteral("the boot sector cannot be mended");
    case refusal_addition:
        return QStringLiteral("the partition cannot be added to the drive's table");
    case refusal_file_system_fit:
        return QStringLiteral("a partition of the new table would not hold its file system (it does not begin "
                              "there, or records a larger size than the partition has)");
    case refusal_selection_overlaps:
        return QStringLiteral("the partitions chosen for the table overlap each other; choose a set that does not");
    }
    // A value outside the enum gets an empty sentence.
    return {};
}

QString repair_refusal_sentence(repair_refusal_e why, const repair_plan_s &plan)
{
    const QString text = repair_refusal_text(why);
    // For example, "the drive is read-only: " followed by the write protection text the plan kept.
    return plan.detail.isEmpty() ? text : QStringLiteral("%1: %2").arg(text, plan.detail);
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
    case gpt_shrunk:
        return QStringLiteral("The drive's GPT was made for a larger drive: its backup is gone with the end.");
    case gpt_primary_damaged:
        return QStringLiteral("The drive's primary GPT is damaged or wiped; its backup at the end is valid and "
                              "the partitions are those of the backup table.");
    }
    // gpt_none has nothing to say, so it falls through to the empty string.
    return {};
}
