#pragma once
// Quick scan of an exFAT volume: walks every directory, deleted ones included, through the
// read-only exFAT reader, then reads the free clusters that still hold entry sets (what a folder
// released as it shrank, the later clusters of deleted folders), and keeps every directory and
// file, live or deleted, in a hash keyed by the place of its entry set. Afterwards it writes
// single found files and builds their live paths.

#include "engines/exfat/exfat_orphans.h"
#include "engines/exfat/exfat_walk.h"
#include "engines/exfat/exfat_volume.h"
#include "engines/found_entries.h"
#include "engines/quick_scan_base.h"

#include <QHash>
#include <QMutex>
#include <memory>

class exfat_recovery_c final : public quick_scan_base_c {
    Q_OBJECT
public:
    explicit exfat_recovery_c(QObject *parent = nullptr);
    ~exfat_recovery_c() override;

    void set_volume(const volume_item_s &volume) override;
    void reset() override;
    // Writes the found file id to destination. 0 written, recover_partial when part of it could
    // not be read (the partial file is kept), -1 nothing written (unknown id, a directory, the
    // destination cannot be created).
    int32_t write_file(int64_t id, recovery_output_c &out) override;
    // mount_point + "/" + names from the root down. 0, or -1 for a missing id or broken chain.
    int32_t get_file_path(int64_t id, QString &path) override;
    // Rows in tree order below the root (the root itself is not a row), children by name.
    QList<found_row_s> found_rows() override;

    // The scan of run() on the calling thread over a source of the volume's bytes (fuzzing and
    // tests feed volumes this way). The engine keeps the source for recover_file.
    void scan_source(std::unique_ptr<source_c> source);
    // How the last scan opened the volume: exfat_ok, or why it could not (exfat_result_e).
    int open_result() const { return open_result_; }
    // The main boot region was unusable and the backup was read.
    bool used_backup_boot() const { return volume_.from_backup; }

    // The finished index: key 0 is the root. Valid after run() returned, until reset().
    const QHash<int64_t, exfat_entry_s> &index() const { return index_; }

protected:
    void run() override;

private:
    struct orphan_search_s;
    bool take_set(const exfat_set_s &set, const exfat_place_s &place);
    void claim_folder_clusters(const exfat_entry_s &folder);
    // The free clusters that hold entry sets, read after the walk.
    void search_orphans(exfat_walker_c &walker, orphan_search_s &search);
    std::vector<uint32_t> find_dir_clusters(const orphan_search_s &search);
    int64_t orphans_folder();
    void finish_index();
    void check_formats();
    void mark_taken_clusters();

    QHash<int64_t, exfat_entry_s> index_;
    QHash<int64_t, QString> reasons_; // why an entry is doubtful, where a check told
    QHash<uint32_t, int64_t> folder_of_cluster_; // removed folders: first cluster -> newest set
    QHash<int64_t, int64_t> moved_folders_;      // an older set of a folder -> a newer one
    volume_item_s volume_item_;
    int open_result_ = exfat_err_io;
    std::unique_ptr<source_c> source_;
    exfat_volume_s volume_; // kept open for recover_file
    QMutex volume_lock_;    // recover_file may run on more than one thread
    QString orphans_name_ = QStringLiteral("Orphan files");
};
