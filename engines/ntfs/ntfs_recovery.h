#pragma once
// The NTFS quick-scan engine: walks every MFT record through our NTFS library, keeps all
// directories and every deleted record (and the named streams of deleted files, as files
// "name:stream" beside them) in its found index keyed by record number, marks deleted data that
// live files took since as overwritten, and links them into a tree rooted at record 5. The library context stays open after a scan so that
// deleted files can be extracted later; the next scan closes it.

#include "engines/found_entries.h"
#include "engines/ntfs/ntfs_scan.h"
#include "engines/quick_scan_base.h"

#include <QHash>

class ntfs_recovery_c final : public quick_scan_base_c {
    Q_OBJECT
public:
    explicit ntfs_recovery_c(QObject *parent = nullptr);
    ~ntfs_recovery_c() override; // waits for the scan and closes the library context

    void set_volume(const volume_item_s &volume) override;
    void reset() override;
    // Deleted files (and, when the volume is not mounted, live ones) through the library.
    int32_t write_file(int64_t id, recovery_output_c &out) override;
    // mount_point + "/" + names from below the root (record 5) down to id; -1 when broken, and
    // for a live file's named stream (it is read through the library).
    int32_t get_file_path(int64_t id, QString &path) override;
    // Tree order from record 5 (children by name), records 0..11 left out; the root itself is
    // not a row. Live files are rows too when keep_live was set for the scan.
    QList<found_row_s> found_rows() override;

    // Also keep live files (outside the found index, which stays as the page expects it), so
    // that the command line can write every file. Takes effect at the next scan.
    void set_keep_live(bool keep) { keep_live_ = keep; }

    // The finished index (read after finished(), until the next reset()).
    const QHash<int64_t, ntfs_entry_s> &found_index() const { return index_; }
    const volume_item_s &volume() const { return volume_; }

protected:
    void run() override;

private:
    void log_startup_failure(int32_t result);

    ntfs_scan_context context_{};
    volume_item_s volume_;
    QHash<int64_t, ntfs_entry_s> index_;
    void adopt_orphans();
    QString orphans_name_ = QStringLiteral("Orphan files");
    bool keep_live_ = false;
    QHash<int64_t, ntfs_record_s> live_; // live files, when keep_live_
    QHash<int64_t, QString> reasons_;    // why a deleted file is doubtful, where a check told
};
