/*
 * Runs the partition search on its own thread and publishes each find into a list that other
 * threads read through snapshot(); lock_ guards that list, the drive, the GPT state and the last
 * repair's results. Once the search has ended, plan_partition_table and plan_boot_mend build a
 * repair_plan_s from the snapshot and fresh reads of the drive, writing nothing, or refuse with a
 * reason and a detail text. repair_partition_table, mend_boot_sector and undo_repair hand a plan's
 * writes to write_ranges, which saves what they overwrite, writes, reads back and asks the kernel
 * to reread the table. The last_* getters report the outcome.
 */
#include "partition/partition_repair.h"

#include "partition/boot_mend.h"
#include "partition/ebr_chain.h"
#include "partition/foreign_label.h"
#include "partition/fs_fit.h"
#include "partition/repair_backup.h"
#include "partition/signatures/fs_signature.h"
#include "platform/disk_probe.h"
#include "platform/drive_write.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "platform/output_file.h"
#include "platform/write_guard.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lc_partition, "vorn.partition", QtInfoMsg)

partition_repair_c::partition_repair_c(QObject *parent) : QThread(parent)
{
    register_partition_item();
}

partition_repair_c::~partition_repair_c()
{
    // The stop flag is set before wait() blocks, because a QThread must not be destroyed while it
    // still runs.
    request_stop();
    wait();
}

int partition_repair_c::start_search(const drive_item_s &drive)
{
    // Returns -1 without starting when a search is running or no drive is named. The drive and
    // flags are set before start(), so run() reads this drive.
    if (isRunning() || drive.device_path.isEmpty())
        return -1;
    set_drive(drive);
    clear_partitions();
    progress_ = 0.0;
    stop_ = false;
    result_ = search_none;
    start();
    return 0;
}

// This only sets the flag; it neither waits nor clears the list.
void partition_repair_c::request_stop() { stop_ = true; }

drive_item_s partition_repair_c::drive() const
{
    // Each getter copies its member under lock_, because the search thread writes the list and the
    // GPT state under the same lock.
    QMutexLocker locker(&lock_);
    return drive_;
}

void partition_repair_c::set_drive(const drive_item_s &drive)
{
    QMutexLocker locker(&lock_);
    drive_ = drive;
}

QList<partition_item_s> partition_repair_c::snapshot() const
{
    QMutexLocker locker(&lock_);
    return partitions_;
}

qsizetype partition_repair_c::partition_count() const
{
    QMutexLocker locker(&lock_);
    return partitions_.size();
}

QString partition_repair_c::last_backup_path() const
{
    QMutexLocker locker(&lock_);
    return backup_path_;
}

QString partition_repair_c::last_repair_message() const
{
    QMutexLocker locker(&lock_);
    return repair_message_;
}

void partition_repair_c::clear_partitions()
{
    QMutexLocker locker(&lock_);
    partitions_.clear();
    additions_.clear();
}

void partition_repair_c::append_partition(const partition_item_s &item)
{
    {
        QMutexLocker locker(&lock_);
        partitions_.append(item);
    }
    // The signal is emitted after the lock is released, so a receiver that calls snapshot() or
    // partition_count() does not find it held.
    emit partition_found();
}

void partition_repair_c::run()
{
    // This runs on the search thread. The list is emptied again and the GPT state reset before the
    // search works on a copy of the drive record.
    clear_partitions();
    progress_ = 0.0;
    {
        QMutexLocker locker(&lock_);
        gpt_state_ = gpt_none;
        gpt_ = gpt_table_s{};
    }
    search_partitions(drive());
}

gpt_state_e partition_repair_c::gpt_state() const
{
    QMutexLocker locker(&lock_);
    return gpt_state_;
}

gpt_table_s partition_repair_c::gpt() const
{
    QMutexLocker locker(&lock_);
    return gpt_;
}

uint32_t partition_repair_c::gpt_sector_size() const
{
    QMutexLocker locker(&lock_);
    return gpt_sector_size_;
}

repair_refusal_e partition_repair_c::last_refusal() const
{
    QMutexLocker locker(&lock_);
    return refusal_;
}

int partition_repair_c::last_reread() const
{
    QMutexLocker locker(&lock_);
    return reread_;
}

void partition_repair_c::set_mbr_options(const mbr_options_s &options)
{
    QMutexLocker locker(&lock_);
    mbr_options_ = options;
}

void partition_repair_c::set_sector_size(uint32_t bytes)
{
    QMutexLocker locker(&lock_);
    forced_sector_size_ = bytes;
}

uint32_t partition_repair_c::planned_sector_size() const
{
    QMutexLocker locker(&lock_);
    return planned_sector_size_;
}

uint32_t partition_repair_c::forced_sector_size() const
{
    QMutexLocker locker(&lock_);
    return forced_sector_size_;
}

namespace {

QString error_text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A byte count in the largest binary unit it fills: "4 MiB", "512 bytes".
QString size_text(uint64_t bytes)
{
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    double value = double(bytes);
    // Divides by 1024 until the value drops below it, stopping at TiB, and keeps three significant
    // digits. 1536 gives "1.5 KiB", 4194304 gives "4 MiB" and 1000000 gives "977 KiB".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 bytes").arg(bytes)
                     : QStringLiteral("%1 %2").arg(QString::number(value, 'g', 3), QLatin1String(units[unit]));
}

// The state of the GPT read with sectors of sector_size bytes, and its valid copy.
gpt_state_e examine_gpt(const source_c &drive, uint64_t size_bytes, uint32_t sector_size, gpt_table_s &out)
{
    // Sectors are counted in units of sector_size bytes. A 1 GiB image has 2097152 of them at 512
    // and 262144 at 4096, and the backup header is read from the last one.
    const uint64_t sectors = size_bytes / sector_size;
    gpt_table_s primary, backup;
    const bool has_primary = gpt_read(drive, 1, sector_size, sectors, primary) == 0;
    // The sectors > 1 test keeps sectors - 1 from naming sector 0, or wrapping, on an image of
    // fewer than two sectors.
    const bool has_backup = sectors > 1 && gpt_read(drive, sectors - 1, sector_size, sectors, backup) == 0;
    // The primary copy is preferred; when only the backup reads, its table is the one reported.
    out = has_primary ? primary : backup;
    if (has_primary && has_backup)
        return gpt_intact;
    if (has_backup)
        return gpt_primary_damaged;
    // A primary whose backup lies past the end was made for a larger drive.
    if (has_primary)
        return primary.alternate_lba >= sectors ? gpt_shrunk : gpt_backup_damaged;
    // When neither copy reads, one more attempt is made at the primary with gpt_read's last
    // argument set. If it succeeds the table counts as shrunk; otherwise out is emptied.
    if (gpt_read(drive, 1, sector_size, sectors, out, true) == 0)
        return gpt_shrunk;
    out = gpt_table_s{};
    return gpt_none;
}

} // namespace

repair_refusal_e partition_repair_c::plan_partition_table(repair_plan_s &plan)
{
    plan = repair_plan_s{};
    // Planning works from the finished list, so it refuses while the search runs.
    if (isRunning())
        return refusal_searching;
    const drive_item_s target = drive();
    if (target.device_path.isEmpty())
        return refusal_no_drive;
    const auto source = platform_open_drive(target.device_path);
    if (!source)
        return refusal_read;
    repair_input_s in;
    in.size_bytes = target.size_bytes;
    const bool device = platform_is_block_device(target.device_path);
    // A geometry that reports fewer than 512 bytes, or no geometry at all, counts as 512.
    const uint32_t device_sector = target.geometry && target.geometry->bytes_per_sector >= 512
                                       ? target.geometry->bytes_per_sector
                                       : 512;
    // A device has one logical sector size; an image holds whichever its table was made for, so a
    // table is looked for with both.
    gpt_table_s tables[2];
    const uint32_t sizes[2] = {512, 4096};
    // Both sizes are examined even on a device, so a table made for the other size can still be
    // reported through gpt_other_sector_size.
    const gpt_state_e states[2] = {examine_gpt(*source, in.size_bytes, 512, tables[0]),
                                   examine_gpt(*source, in.size_bytes, 4096, tables[1])};
    const uint32_t forced = forced_sector_size();
    // A forced size only stands on its own for an image; on a device it must equal the device's
    // sector size.
    if (forced && device && forced != device_sector) {
        plan.detail = QStringLiteral("%1 bytes were asked for, but the device has logical sectors of %2 bytes")
                          .arg(forced)
                          .arg(device_sector);
        return refusal_sector_size;
    }
    // chosen starts at the device's size, which is 512 for an image without geometry. An image
    // switches to the other size when only that size finds a GPT.
    int chosen = device_sector == 4096 ? 1 : 0;
    if (!device && states[chosen] == gpt_none && states[1 - chosen] != gpt_none)
        chosen = 1 - chosen;
    QList<partition_item_s> all = snapshot();
    // The device's size wins, then a forced size, then the size whose GPT was chosen.
    in.sector_size = device ? device_sector : forced ? forced : sizes[chosen];
    if (!device && !forced && states[0] == gpt_none && states[1] == gpt_none) {
        // An image without a GPT: the size its file systems were made for, where they agree.
        uint32_t recorded = 0;
        bool agree = true;
        // Only chosen finds that record a sector size get a vote, and one disagreement keeps agree
        // false for the rest. Two finds recording 4096 give 4096; finds recording 512 and 4096
        // keep the size chosen above.
        for (const partition_item_s &p : chosen_partitions(all)) {
            if (!p.fs_sector_size)
                continue;
            agree = agree && (!recorded || recorded == p.fs_sector_size);
            recorded = p.fs_sector_size;
        }
        // The (recorded & (recorded - 1)) == 0 test admits only powers of two, so the size is 512,
        // 1024, 2048 or 4096.
        if (agree && recorded >= 512 && recorded <= 4096 && (recorded & (recorded - 1)) == 0)
            in.sector_size = recorded;
    }
    {
        QMutexLocker locker(&lock_);
        // The planned size is published for planned_sector_size() even when the plan is refused
        // later.
        planned_sector_size_ = in.sector_size;
    }
    // A GPT is used only when it was read at the planned size; one read at another size is only
    // named through gpt_other_sector_size. For example, an image forced to 512 whose GPT reads
    // only at 4096 gets gpt_other_sector_size 4096, and in.gpt is left as repair_input_s starts
    // it.
    if (in.sector_size == sizes[chosen]) {
        in.gpt_state = states[chosen];
        in.gpt = tables[chosen];
        if (states[1 - chosen] != gpt_none)
            in.gpt_other_sector_size = sizes[1 - chosen];
    } else if (states[chosen] != gpt_none) {
        in.gpt_other_sector_size = sizes[chosen]; // a GPT of another size than the one asked for
    }
    in.sector0.resize(qsizetype(in.sector_size));
    if (!source->read_exact(0, in.sector0.data(), in.sector0.size()))
        return refusal_read;
    for (const uint32_t size : sizes) {
        // A device is probed only at its own size, an image at both, and every label that reads is
        // kept. signatures_known can only be cleared here: by a probe returning a negative code,
        // or by a signature scan that does not return 0.
        if (device && size != in.sector_size)
            continue;
        disk_label_s label;
        const int rc = platform_probe_disk_label(*source, size, label);
        if (rc == 0)
            in.labels.append(label);
        in.signatures_known = in.signatures_known && rc >= 0;
    }
    in.signatures_known =
        in.signatures_known && platform_find_disk_signatures(*source, in.sector_size, in.signatures) == 0;
    in.foreign_label = foreign_disk_label(*source);
    in.write_protection = platform_write_protection(target.device_path);
    if (target.geometry) {
        in.heads = target.geometry->tracks_per_cylinder;
        in.sectors_per_track = target.geometry->sectors_per_track;
    }
    // The overlap marks go on this local copy; the worker's list keeps its own marks.
    if (mark_overlaps(all)) {
        // Say which two, and by how much, so the user knows which box to untick.
        for (qsizetype i = 0; i < all.size() && plan.detail.isEmpty(); ++i)
            for (qsizetype j = i + 1; j < all.size() && plan.detail.isEmpty(); ++j) {
                const partition_item_s &a = all[i], &b = all[j];
                // Pairs are compared in list order. The first pair of chosen records that share a
                // sector is described, and both loops end once detail is set.
                if (!a.chosen || !b.chosen || a.end_sector < b.start_sector || b.end_sector < a.start_sector)
                    continue;
                // The shared span runs from the later start to the earlier end. a at 100-300 and b
                // at 250-400 share 300 - 250 + 1 = 51 sectors, which the message shows in bytes.
                const uint64_t shared = std::min(a.end_sector, b.end_sector) - std::max(a.start_sector, b.start_sector) + 1;
                plan.detail = QStringLiteral("partition %1 overlaps partition %2 by %3")
                                  .arg(i + 1)
                                  .arg(j + 1)
                                  .arg(size_text(shared * search_sector_size));
            }
        return refusal_selection_overlaps;
    }
    in.found = chosen_partitions(all);
    // With nothing chosen and no additions, the first find that ends past the drive's last sector
    // is named as the reason. If none does, planning goes on with the empty set.
    if (in.found.isEmpty() && selected_additions().isEmpty()) {
        // Nothing chosen because what was found does not fit on the drive: say so.
        const uint64_t last = in.size_bytes / search_sector_size - 1;
        for (const partition_item_s &p : all)
            if (p.end_sector > last) {
                plan.detail = QStringLiteral("the %1 file system at sector %2 ends at sector %3, past the drive's last "
                                             "sector %4")
                                  .arg(p.fs_name)
                                  .arg(p.start_sector)
                                  .arg(p.end_sector)
                                  .arg(last);
                return refusal_past_end;
            }
    }
    {
        QMutexLocker locker(&lock_);
        in.mbr_options = mbr_options_;
    }
    // Ticked additions switch planning to adding them to the drive's intact table instead of
    // writing a new one.
    const repair_refusal_e why = selected_additions().isEmpty() ? plan_repair(in, plan) : plan_additions(*source, in, plan);
    if (why != refusal_none)
        return why;
    // A table made from finds must give each file system a partition it opens from, whole.
    if (plan.kind == repair_plan_s::mbr || plan.kind == repair_plan_s::gpt_new || plan.kind == repair_plan_s::add_mbr ||
        plan.kind == repair_plan_s::add_gpt)
        for (qsizetype i = 0; i < plan.entries.size(); ++i) {
            QString problem;
            if (plan.entries[i].partition_type != extended_partition_type &&
                fs_fits_partition(*source, plan.entries[i], &problem) != 0) {
                const partition_item_s p = plan.entries[i];
                plan = repair_plan_s{};
                plan.detail = QStringLiteral("partition %1 (%2, sectors %3-%4): %5")
                                  .arg(i + 1)
                                  .arg(p.fs_name)
                                  .arg(p.start_sector)
                                  .arg(p.end_sector)
                                  .arg(problem);
                return refusal_file_system_fit;
            }
        }
    return refusal_none;
}

repair_refusal_e partition_repair_c::plan_additions(const source_c &source, const repair_input_s &in,
                                                    repair_plan_s &plan)
{
    plan = repair_plan_s{};
    const QList<partition_item_s> additions = selected_additions();
    const uint32_t ss = in.sector_size;
    const uint64_t disk_sectors = in.size_bytes / ss;
    // A write-protected drive is refused. So is one that libblkid could not fully probe, because
    // the signature check at the end needs every signature.
    if (!in.write_protection.isEmpty()) {
        plan.detail = in.write_protection;
        return refusal_read_only;
    }
    if (!in.signatures_known) {
        plan.detail = QStringLiteral("libblkid could not probe the drive");
        return refusal_unprobed;
    }
    QString why;
    // MBR additions need a libblkid dos label at this sector size that lists entries, no
    // protective entry in sector 0 and no foreign label.
    const bool protective = mbr_has_protective_entry(reinterpret_cast<const uint8_t *>(in.sector0.constData()));
    bool dos = false;
    for (const disk_label_s &l : in.labels)
        dos = dos || (l.type == QLatin1String("dos") && l.sector_size == ss && !l.entries.isEmpty());
    // The GPT path needs both copies intact at the planned size and no GPT at the other size.
    if (in.gpt_state == gpt_intact && !in.gpt_other_sector_size) {
        gpt_table_s t = in.gpt;
        gpt_table_s backup;
        // The backup header is read for its entries_lba, which is where the backup copy of the new
        // entries is written.
        if (gpt_read(source, t.alternate_lba, ss, disk_sectors, backup) != 0) {
            plan.detail = QStringLiteral("the GPT's backup at sector %1 cannot be read").arg(t.alternate_lba);
            return refusal_addition;
        }
        for (const partition_item_s &p : additions)
            if (gpt_add_partition(t, p, ss, &why) != 0) {
                plan = repair_plan_s{};
                plan.detail = QStringLiteral("the %1 partition at sectors %2-%3: %4")
                                  .arg(p.fs_name)
                                  .arg(p.start_sector)
                                  .arg(p.end_sector)
                                  .arg(why);
                return refusal_addition;
            }
        // Each write is padded with zeros to whole sectors; 92 bytes at 512-byte sectors get 420
        // zero bytes. The offset is the LBA times the planned sector size.
        const auto put = [&](uint64_t lba, const QByteArray &bytes) {
            QByteArray padded = bytes;
            if (padded.size() % ss)
                padded.append(QByteArray(ss - padded.size() % ss, '\0'));
            plan.writes.append({lba * ss, padded});
        };
        // Both headers are rebuilt around the same entries. The primary names the backup as its
        // alternate, the backup names the primary, and each points at its own entries location.
        put(t.header_lba, gpt_header_sector(t, t.header_lba, t.alternate_lba, t.entries_lba, ss));
        put(t.entries_lba, t.entries);
        put(backup.entries_lba, t.entries);
        put(t.alternate_lba, gpt_header_sector(t, t.alternate_lba, t.header_lba, backup.entries_lba, ss));
        plan.kind = repair_plan_s::add_gpt;
    } else if (dos && !protective && in.foreign_label.isEmpty()) {
        // mbr_add_partitions reads any sector it needs through sig_read_sector on the same source.
        const auto read = [&source](uint64_t sector, uint8_t *out) { return sig_read_sector(source, sector, out); };
        if (mbr_add_partitions(in.sector0, ss, read, additions, in.heads, in.sectors_per_track, plan.writes, &why) != 0) {
            plan = repair_plan_s{};
            plan.detail = why;
            return refusal_addition;
        }
        plan.kind = repair_plan_s::add_mbr;
    } else {
        plan.detail = QStringLiteral("the drive has no intact MBR or GPT (both copies) to add partitions to");
        return refusal_addition;
    }
    // The sectors written hold no file system, and every addition lies on the drive.
    for (const partition_item_s &p : additions)
        if (p.end_sector >= in.size_bytes / search_sector_size) {
            const QString detail = QStringLiteral("the %1 partition at sector %2 ends past the drive's last sector")
                                       .arg(p.fs_name)
                                       .arg(p.start_sector);
            plan = repair_plan_s{};
            plan.detail = detail;
            return refusal_past_end;
        }
    for (const repair_write_s &w : plan.writes)
        for (const disk_signature_s &sig : in.signatures)
            if (sig.offset < w.offset + uint64_t(w.bytes.size()) && w.offset < sig.offset + std::max<uint64_t>(sig.length, 1)) {
                const QString detail = QStringLiteral("libblkid finds the signature of %1 at byte %2, which the "
                                                      "addition would overwrite")
                                           .arg(sig.type)
                                           .arg(sig.offset);
                plan = repair_plan_s{};
                plan.detail = detail;
                return refusal_signature;
            }
    plan.entries = additions;
    plan.sector_size = ss;
    return refusal_none;
}

repair_refusal_e partition_repair_c::plan_boot_mend(int number, repair_plan_s &plan)
{
    plan = repair_plan_s{};
    if (isRunning())
        return refusal_searching;
    const drive_item_s target = drive();
    const QList<partition_item_s> all = snapshot();
    if (target.device_path.isEmpty())
        return refusal_no_drive;
    // number counts from 1 in the search's list.
    if (number < 1 || number > all.size()) {
        plan.detail = QStringLiteral("the search listed %1 partitions").arg(all.size());
        return refusal_option;
    }
    const auto source = platform_open_drive(target.device_path);
    if (!source)
        return refusal_read;
    if (const QString protection = platform_write_protection(target.device_path); !protection.isEmpty()) {
        plan.detail = protection;
        return refusal_read_only;
    }
    const partition_item_s &p = all[number - 1];
    QString what;
    // The :: reaches the free planning function that this member's name hides. Its text stays as
    // the plan's detail, on success too.
    if (::plan_boot_mend(*source, p, plan.writes, &what) != boot_mend_ok) {
        plan = repair_plan_s{};
        plan.detail = what;
        return refusal_boot_sector;
    }
    plan.kind = repair_plan_s::boot_sector;
    plan.entries = {p};
    plan.detail = what;
    plan.sector_size = search_sector_size;
    return refusal_none;
}

int partition_repair_c::mend_boot_sector(int number)
{
    repair_plan_s plan;
    const repair_refusal_e why = plan_boot_mend(number, plan);
    if (why != refusal_none) {
        QMutexLocker locker(&lock_);
        refusal_ = why;
        backup_path_.clear();
        reread_ = -1;
        repair_message_ = plan.detail;
        return -1;
    }
    partition_item_s p = plan.entries.first();
    // The partition's first byte serves as a witness of the drive's identity in the backup.
    if (write_ranges(plan.writes, false, plan.sector_size, {p.start_sector * search_sector_size}) != 0)
        return -1;
    // The volume now opens at its start, its boot sector as good as its backup.
    const auto source = platform_open_drive(drive().device_path);
    p.from_backup = false;
    QString problem;
    // A failed check is recorded as refusal_verify, but the backup path set by write_ranges stays,
    // since the sectors are already written.
    if (!source || fs_fits_partition(*source, p, &problem) != 0) {
        QMutexLocker locker(&lock_);
        refusal_ = refusal_verify;
        repair_message_ = source ? problem : QStringLiteral("the drive cannot be opened again to check it");
        return -1;
    }
    return 0;
}

int partition_repair_c::verify_written_table(const repair_plan_s &plan)
{
    const drive_item_s target = drive();
    const auto source = platform_open_drive(target.device_path);
    QString problem;
    disk_label_s label;
    if (!source) {
        problem = QStringLiteral("the drive cannot be opened again to check it");
    } else if (platform_probe_disk_label(*source, plan.sector_size, label) != 0) {
        problem = QStringLiteral("libblkid reads no partition table from the drive");
    } else {
        // libblkid must list each planned entry except the extended one as a non-extended entry
        // with the same start and sector count; an entry at 2048-4095 needs 2048 sectors. The
        // first problem found ends the loop.
        for (qsizetype i = 0; i < plan.entries.size() && problem.isEmpty(); ++i) {
            const partition_item_s &want = plan.entries[i];
            if (want.partition_type == extended_partition_type)
                continue; // the container of the logical partitions, checked through them
            const uint64_t sectors = want.end_sector - want.start_sector + 1;
            bool listed = false;
            for (const disk_label_entry_s &e : label.entries)
                listed = listed || (!e.extended && e.start == want.start_sector && e.sectors == sectors);
            if (!listed) {
                problem = QStringLiteral("the new table does not list partition %1 at sectors %2-%3")
                              .arg(i + 1)
                              .arg(want.start_sector)
                              .arg(want.end_sector);
                continue;
            }
            QString why;
            // Only tables built from finds are checked again for file systems that fit their
            // partitions.
            if ((plan.kind == repair_plan_s::mbr || plan.kind == repair_plan_s::gpt_new ||
                 plan.kind == repair_plan_s::add_mbr || plan.kind == repair_plan_s::add_gpt) &&
                fs_fits_partition(*source, want, &why) != 0)
                problem = QStringLiteral("partition %1 (%2): %3").arg(i + 1).arg(want.fs_name, why);
        }
    }
    if (problem.isEmpty())
        return 0;
    // The written sectors and the backup path stay as they are; only the refusal and message
    // change.
    QMutexLocker locker(&lock_);
    refusal_ = refusal_verify;
    repair_message_ = problem;
    qCWarning(lc_partition, "the table written to %s does not check out: %s", qUtf8Printable(target.device_path),
              qUtf8Printable(problem));
    return -1;
}

// Saves what the writes overwrite, writes them and reads each back. Sets the repair texts.
int partition_repair_c::write_ranges(const QList<repair_write_s> &writes, bool undo, uint32_t sector_size,
                                     const QList<uint64_t> &witness_offsets)
{
    const drive_item_s target = drive();
    repair_refusal_e why = refusal_none;
    QString message, backup;
    int reread = -1;
    // Every exit goes through finish, which publishes the refusal, message, backup path and reread
    // state together under one lock, so the getters never mix two repairs.
    const auto finish = [&](int rc) {
        QMutexLocker locker(&lock_);
        refusal_ = why;
        repair_message_ = message;
        backup_path_ = backup;
        reread_ = reread;
        if (rc != 0)
            qCWarning(lc_partition, "partition table of %s not changed: %s", qUtf8Printable(target.device_path),
                      qUtf8Printable(message));
        return rc;
    };
    if (const QString protection = platform_write_protection(target.device_path); !protection.isEmpty()) {
        why = refusal_read_only;
        message = protection;
        return finish(-1);
    }
    int error = 0;
    const auto writer = drive_writer_c::open(target.device_path, &error);
    if (!writer) {
        why = refusal_open;
        message = QStringLiteral("cannot open %1 for writing: %2").arg(target.device_path, error_text(error));
        return finish(-1);
    }
    if (!writer->is_raw(target.size_bytes)) {
        why = refusal_not_raw;
        message = QStringLiteral("%1 is not a plain raw image of the drive").arg(target.device_path);
        return finish(-1);
    }
    // Every range is read before anything is written, so the backup holds the old bytes of all of
    // them.
    repair_backup_s saved;
    QList<backup_range_s> written;
    for (const repair_write_s &w : writes) {
        backup_range_s r{w.offset, QByteArray(w.bytes.size(), '\0')};
        if (writer->read_at(w.offset, r.bytes.data(), size_t(r.bytes.size())) != 0) {
            why = refusal_read;
            message = QStringLiteral("cannot read the sectors at byte %1 of %2: %3")
                          .arg(w.offset)
                          .arg(target.device_path, error_text(writer->last_error()));
            return finish(-1);
        }
        saved.ranges.append(r);
        written.append({w.offset, w.bytes});
    }
    const auto source = platform_open_drive(target.device_path);
    // read_drive_identity gets the size, sector size, serial, saved ranges and witness offsets,
    // and fills saved.drive. undo_repair later hands that record to backup_mismatch.
    if (!source || read_drive_identity(*source, target.size_bytes, sector_size, platform_drive_serial(target.device_path),
                                       saved.ranges, witness_offsets, saved.drive) != 0) {
        why = refusal_read;
        message = QStringLiteral("cannot read the sectors that identify %1").arg(target.device_path);
        return finish(-1);
    }
    saved.drive.node = target.device_path;
    // A digest of the new bytes, paired with their offsets, is stored beside the old bytes.
    saved.written_sha256 = written_digest(written);
    const QString folder = platform_config_dir();
    // The backup file goes onto another disk than the one being repaired.
    // The program's own folder, opened and judged as a handle; the backup is made below it. A
    // home folder on a network share is taken as it is: the user did not choose it.
    guard_report_s report;
    guard_options_s own_folder;
    own_folder.allow_unchecked = true;
    output_dir_c backup_dir;
    // The target's path is handed to the guard as the drive being repaired, and guard_repairing
    // names the purpose.
    if (platform_guard_open_folder(folder, true, {target.device_path}, guard_repairing, backup_dir, &report,
                                   own_folder) != 0) {
        why = refusal_backup;
        message = QStringLiteral("the backup of the sectors cannot be saved: %1").arg(report.text);
        return finish(-1);
    }
    if (save_repair_backup(backup_dir, saved, &backup) != 0) {
        why = refusal_backup;
        message = QStringLiteral("cannot save a backup of the sectors to be written in %1").arg(folder);
        return finish(-1);
    }
    qCInfo(lc_partition, "%s of %s saved to %s", undo ? "sectors to be restored" : "sectors to be rewritten",
           qUtf8Printable(target.device_path), qUtf8Printable(backup));
    // The backup is saved before the first write, so if a write fails part way backup_path_ is
    // still published for an undo.
    for (const repair_write_s &w : writes) {
        if (writer->write_at(w.offset, w.bytes.constData(), size_t(w.bytes.size())) != 0) {
            why = refusal_write;
            message = QStringLiteral("writing at byte %1 failed: %2").arg(w.offset).arg(error_text(writer->last_error()));
            return finish(-1);
        }
    }
    // Reading back starts only after all ranges are written, and each one is compared byte for
    // byte.
    for (const repair_write_s &w : writes) {
        QByteArray check(w.bytes.size(), '\0');
        if (writer->read_back(w.offset, check.data(), size_t(check.size())) != 0 || check != w.bytes) {
            why = refusal_verify;
            message = QStringLiteral("the sectors at byte %1 read back differently from what was written").arg(w.offset);
            return finish(-1);
        }
    }
    const int rr = writer->reread_partition_table();
    // reread is 1 when the kernel took the new table, 0 when it still holds the old one and -1 for
    // a positive return. The repair counts as done in every case.
    reread = rr == 0 ? 1 : rr < 0 ? 0 : -1;
    if (rr < 0)
        message = QStringLiteral("the kernel still uses the old table (%1); it reads the new one after "
                                 "the drive's partitions are unmounted or at the next start")
                      .arg(error_text(writer->last_error()));
    return finish(0);
}

int partition_repair_c::repair_partition_table()
{
    repair_plan_s plan;
    const repair_refusal_e why = plan_partition_table(plan);
    // A refused plan clears the previous repair's backup path and reread state, and the plan's
    // detail becomes the message.
    if (why != refusal_none) {
        QMutexLocker locker(&lock_);
        refusal_ = why;
        backup_path_.clear();
        reread_ = -1;
        repair_message_ = plan.detail;
        return -1;
    }
    QList<uint64_t> first_sectors; // of the partitions: their boot sectors identify the drive
    // Starts whose byte offset would overflow 64 bits are left out of the witnesses.
    for (const partition_item_s &p : plan.entries)
        if (p.start_sector < UINT64_MAX / search_sector_size)
            first_sectors.append(p.start_sector * search_sector_size);
    if (write_ranges(plan.writes, false, plan.sector_size, first_sectors) != 0)
        return -1;
    // A table that writes correctly but does not read back as planned still returns -1 from
    // verify_written_table.
    return verify_written_table(plan);
}

int partition_repair_c::undo_repair(const QString &backup_file)
{
    // Every refusal clears the backup path and reread state, so no earlier repair's results are
    // reported.
    const auto refuse = [&](repair_refusal_e why, const QString &message) {
        QMutexLocker locker(&lock_);
        refusal_ = why;
        repair_message_ = message;
        backup_path_.clear();
        reread_ = -1;
        return -1;
    };
    if (isRunning())
        return refuse(refusal_searching, {});
    const drive_item_s target = drive();
    if (target.device_path.isEmpty())
        return refuse(refusal_no_drive, {});
    repair_backup_s backup;
    if (const int rc = load_repair_backup(backup_file, backup); rc != backup_ok)
        return refuse(refusal_backup_mismatch, backup_read_text(rc, backup_file));
    const auto source = platform_open_drive(target.device_path);
    if (!source)
        return refuse(refusal_read, QStringLiteral("cannot open %1").arg(target.device_path));
    // A device has its own sector size; an image has the one its table was written with.
    const uint32_t sector_size = platform_is_block_device(target.device_path) && target.geometry
                                     ? target.geometry->bytes_per_sector
                                     : backup.drive.sector_size;
    const QString mismatch = backup_mismatch(backup, *source, target.size_bytes, sector_size,
                                             platform_drive_serial(target.device_path));
    if (!mismatch.isEmpty())
        return refuse(refusal_backup_mismatch, mismatch);
    QList<repair_write_s> writes;
    // The saved old bytes become the writes. The witnesses are read again at the same offsets, so
    // the undo gets its own backup of the bytes it replaces.
    for (const backup_range_s &r : backup.ranges)
        writes.append({r.offset, r.bytes});
    QList<uint64_t> same_witnesses;
    for (const backup_witness_s &w : backup.drive.witnesses)
        same_witnesses.append(w.offset);
    // undo = true only changes the wording that is logged.
    return write_ranges(writes, true, sector_size, same_witnesses);
}
