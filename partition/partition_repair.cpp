#include "partition/partition_repair.h"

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
#include <cstring>

Q_LOGGING_CATEGORY(lc_partition, "vorn.partition", QtInfoMsg)

partition_repair_c::partition_repair_c(QObject *parent) : QThread(parent)
{
    register_partition_item();
}

partition_repair_c::~partition_repair_c()
{
    request_stop();
    wait();
}

int partition_repair_c::start_search(const drive_item_s &drive)
{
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

void partition_repair_c::request_stop() { stop_ = true; }

drive_item_s partition_repair_c::drive() const
{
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
}

void partition_repair_c::append_partition(const partition_item_s &item)
{
    {
        QMutexLocker locker(&lock_);
        partitions_.append(item);
    }
    emit partition_found();
}

void partition_repair_c::run()
{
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

namespace {

QString error_text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The state of the GPT read with sectors of sector_size bytes, and its valid copy.
gpt_state_e examine_gpt(const source_c &drive, uint64_t size_bytes, uint32_t sector_size, gpt_table_s &out)
{
    const uint64_t sectors = size_bytes / sector_size;
    gpt_table_s primary, backup;
    const bool has_primary = gpt_read(drive, 1, sector_size, sectors, primary) == 0;
    const bool has_backup = sectors > 1 && gpt_read(drive, sectors - 1, sector_size, sectors, backup) == 0;
    out = has_primary ? primary : backup;
    if (has_primary && has_backup)
        return gpt_intact;
    if (has_backup)
        return gpt_primary_damaged;
    // A primary whose backup lies past the end was made for a larger drive.
    if (has_primary)
        return primary.alternate_lba >= sectors ? gpt_shrunk : gpt_backup_damaged;
    if (gpt_read(drive, 1, sector_size, sectors, out, true) == 0)
        return gpt_shrunk;
    out = gpt_table_s{};
    return gpt_none;
}

} // namespace

repair_refusal_e partition_repair_c::plan_partition_table(repair_plan_s &plan)
{
    plan = repair_plan_s{};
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
    const uint32_t device_sector = target.geometry && target.geometry->bytes_per_sector >= 512
                                       ? target.geometry->bytes_per_sector
                                       : 512;
    // A device has one logical sector size; an image holds whichever its table was made for, so a
    // table is looked for with both.
    gpt_table_s tables[2];
    const uint32_t sizes[2] = {512, 4096};
    const gpt_state_e states[2] = {examine_gpt(*source, in.size_bytes, 512, tables[0]),
                                   examine_gpt(*source, in.size_bytes, 4096, tables[1])};
    int chosen = device_sector == 4096 ? 1 : 0;
    if (!device && states[chosen] == gpt_none && states[1 - chosen] != gpt_none)
        chosen = 1 - chosen;
    in.sector_size = device ? device_sector : sizes[chosen];
    if (in.sector_size == sizes[chosen]) {
        in.gpt_state = states[chosen];
        in.gpt = tables[chosen];
        if (states[1 - chosen] != gpt_none)
            in.gpt_other_sector_size = sizes[1 - chosen];
    }
    in.sector0.resize(qsizetype(in.sector_size));
    if (!source->read_exact(0, in.sector0.data(), in.sector0.size()))
        return refusal_read;
    for (const uint32_t size : sizes) {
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
    in.write_protection = platform_write_protection(target.device_path);
    if (target.geometry) {
        in.heads = target.geometry->tracks_per_cylinder;
        in.sectors_per_track = target.geometry->sectors_per_track;
    }
    QList<partition_item_s> all = snapshot();
    if (mark_overlaps(all))
        return refusal_selection_overlaps;
    in.found = chosen_partitions(all);
    {
        QMutexLocker locker(&lock_);
        in.mbr_options = mbr_options_;
    }
    return plan_repair(in, plan);
}

// Saves what the writes overwrite, writes them and reads each back. Sets the repair texts.
int partition_repair_c::write_ranges(const QList<repair_write_s> &writes, bool undo, uint32_t sector_size,
                                     const QList<uint64_t> &witness_offsets)
{
    const drive_item_s target = drive();
    repair_refusal_e why = refusal_none;
    QString message, backup;
    int reread = -1;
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
    if (!source || read_drive_identity(*source, target.size_bytes, sector_size, platform_drive_serial(target.device_path),
                                       saved.ranges, witness_offsets, saved.drive) != 0) {
        why = refusal_read;
        message = QStringLiteral("cannot read the sectors that identify %1").arg(target.device_path);
        return finish(-1);
    }
    saved.drive.node = target.device_path;
    saved.written_sha256 = written_digest(written);
    const QString folder = platform_config_dir();
    // The backup file goes onto another disk than the one being repaired.
    // The program's own folder, opened and judged as a handle; the backup is made below it. A
    // home folder on a network share is taken as it is: the user did not choose it.
    guard_report_s report;
    guard_options_s own_folder;
    own_folder.allow_unchecked = true;
    output_dir_c backup_dir;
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
    for (const repair_write_s &w : writes) {
        if (writer->write_at(w.offset, w.bytes.constData(), size_t(w.bytes.size())) != 0) {
            why = refusal_write;
            message = QStringLiteral("writing at byte %1 failed: %2").arg(w.offset).arg(error_text(writer->last_error()));
            return finish(-1);
        }
    }
    for (const repair_write_s &w : writes) {
        QByteArray check(w.bytes.size(), '\0');
        if (writer->read_back(w.offset, check.data(), size_t(check.size())) != 0 || check != w.bytes) {
            why = refusal_verify;
            message = QStringLiteral("the sectors at byte %1 read back differently from what was written").arg(w.offset);
            return finish(-1);
        }
    }
    const int rr = writer->reread_partition_table();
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
    if (why != refusal_none) {
        QMutexLocker locker(&lock_);
        refusal_ = why;
        backup_path_.clear();
        reread_ = -1;
        repair_message_ = plan.detail;
        return -1;
    }
    QList<uint64_t> first_sectors; // of the partitions: their boot sectors identify the drive
    for (const partition_item_s &p : plan.entries)
        if (p.start_sector < UINT64_MAX / search_sector_size)
            first_sectors.append(p.start_sector * search_sector_size);
    return write_ranges(plan.writes, false, plan.sector_size, first_sectors);
}

int partition_repair_c::undo_repair(const QString &backup_file)
{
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
    for (const backup_range_s &r : backup.ranges)
        writes.append({r.offset, r.bytes});
    QList<uint64_t> same_witnesses;
    for (const backup_witness_s &w : backup.drive.witnesses)
        same_witnesses.append(w.offset);
    return write_ranges(writes, true, sector_size, same_witnesses);
}
