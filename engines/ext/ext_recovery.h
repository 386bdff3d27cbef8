#pragma once
// Quick scan of an ext2/ext3/ext4 volume: lists the live tree and the deleted files that the
// inode tables, the journal's copies of inode and folder blocks and the freed blocks of removed
// folders still describe, without replaying the journal or writing anything.

#include "engines/ext/ext_entry.h"
#include "engines/quick_scan_base.h"
#include "platform/source.h"

#include <QHash>
#include <QMutex>
#include <memory>

struct ext_scan_state_s;

class ext_recovery_c final : public quick_scan_base_c {
    Q_OBJECT
public:
    explicit ext_recovery_c(QObject *parent = nullptr);
    ~ext_recovery_c() override;

    void set_volume(const volume_item_s &volume) override;
    void reset() override;
    // Writes found file id through out: 0, recover_partial when part of it could not be read or
    // is known overwritten (what could be read is kept), negative when nothing was written.
    int32_t write_file(int64_t id, recovery_output_c &out) override;
    // mount_point + "/" + names from the root down. 0, or -1 for a missing id or broken chain.
    int32_t get_file_path(int64_t id, QString &path) override;
    QList<found_row_s> found_rows() override;

    // The scan of run() on the calling thread over a source of the volume's bytes (tests and
    // fuzzing). The engine keeps the source for write_file.
    void scan_source(std::unique_ptr<source_c> source);
    // 0 when the last scan opened the volume, negative when no ext volume was found.
    int open_result() const { return open_result_; }
    // The primary superblock was unusable and a backup was read.
    bool used_backup_superblock() const { return used_backup_; }
    // The last scan could read the volume's journal.
    bool journal_read() const { return journal_read_; }
    // The volume was not unmounted cleanly and was read as its journal's replay leaves it.
    bool journal_replayed() const { return replayed_; }

    // The finished index, key ext_root_id the root. Valid after run() returned, until reset().
    const QHash<int64_t, ext_entry_s> &index() const { return index_; }

protected:
    void run() override;

private:
    void open_journal();
    void replay_journal();
    void scan_volume();
    void finish_index();
    void check_formats();

    QString orphans_name_ = QStringLiteral("Orphan files");
    QHash<int64_t, ext_entry_s> index_;
    QHash<int64_t, QString> reasons_; // why an entry is doubtful, where a check told
    volume_item_s volume_item_;
    int open_result_ = -1;
    bool used_backup_ = false;
    bool journal_read_ = false;
    bool replayed_ = false;
    std::unique_ptr<source_c> source_;
    std::unique_ptr<ext_scan_state_s> state_; // the opened volume, kept for write_file
    QMutex lock_;                             // write_file may run on more than one thread
};
