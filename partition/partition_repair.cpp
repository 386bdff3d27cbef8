#include "partition/partition_repair.h"

#include "partition/repair_backup.h"
#include "platform/drive_write.h"
#include "platform/drives.h"
#include "platform/paths.h"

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

repair_refusal_e partition_repair_c::plan_partition_table(repair_plan_s &plan)
{
    plan = repair_plan_s{};
    if (isRunning())
        return refusal_searching;
    const drive_item_s target = drive();
    if (target.device_path.isEmpty())
        return refusal_no_drive;
    repair_input_s in;
    const auto source = platform_open_drive(target.device_path);
    in.sector0.resize(512);
    if (!source || !source->read_exact(0, in.sector0.data(), 512))
        return refusal_read;
    in.size_bytes = target.size_bytes;
    in.sector_size = gpt_sector_size();
    if (target.geometry) {
        in.heads = target.geometry->tracks_per_cylinder;
        in.sectors_per_track = target.geometry->sectors_per_track;
    }
    QList<partition_item_s> all = snapshot();
    if (mark_overlaps(all))
        return refusal_selection_overlaps;
    in.found = chosen_partitions(all);
    in.gpt_state = gpt_state();
    in.gpt = gpt();
    return plan_repair(in, plan);
}

namespace {

QString error_text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

// Saves what the writes overwrite, writes them and reads each back. Sets the repair texts.
int partition_repair_c::write_ranges(const QList<repair_write_s> &writes, bool undo)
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
    QList<backup_range_s> old;
    for (const repair_write_s &w : writes) {
        backup_range_s r{w.offset, QByteArray(w.bytes.size(), '\0')};
        if (writer->read_at(w.offset, r.bytes.data(), size_t(r.bytes.size())) != 0) {
            why = refusal_read;
            message = QStringLiteral("cannot read the sectors at byte %1 of %2: %3")
                          .arg(w.offset)
                          .arg(target.device_path, error_text(writer->last_error()));
            return finish(-1);
        }
        old.append(r);
    }
    const QString folder = platform_config_dir();
    if (save_repair_backup(folder, target.device_path, target.size_bytes, old, &backup) != 0) {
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
        repair_message_ = plan.bare_file_system.isEmpty()
                              ? QString()
                              : QStringLiteral("sector 0 belongs to a %1 file system").arg(plan.bare_file_system);
        return -1;
    }
    return write_ranges(plan.writes, false);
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
    uint64_t size = 0;
    QList<backup_range_s> ranges;
    if (load_repair_backup(backup_file, &size, ranges) != 0)
        return refuse(refusal_backup_mismatch, QStringLiteral("%1 is not a partition table backup").arg(backup_file));
    if (size != 0 && size != target.size_bytes)
        return refuse(refusal_backup_mismatch,
                      QStringLiteral("%1 was saved from a drive of %2 bytes, not of %3")
                          .arg(backup_file)
                          .arg(size)
                          .arg(target.size_bytes));
    QList<repair_write_s> writes;
    for (const backup_range_s &r : ranges) {
        if (r.offset > target.size_bytes || uint64_t(r.bytes.size()) > target.size_bytes - r.offset)
            return refuse(refusal_backup_mismatch, QStringLiteral("%1 holds sectors beyond the drive's end").arg(backup_file));
        writes.append({r.offset, r.bytes});
    }
    return write_ranges(writes, true);
}
