#pragma once
// Quick scan of a FAT12/16/32 volume: walks every directory, deleted ones included, through the
// read-only FAT reader, then reads the free clusters that still hold directory entries (the
// later clusters of deleted folders), and keeps every directory and file, live or deleted, in a
// hash keyed by first cluster (a second claimant of a cluster, and empty files, under a spare
// key). Afterwards it writes single found files and builds their live paths.

#include "engines/fat/fat_volume.h"
#include "engines/found_entries.h"
#include "engines/quick_scan_base.h"

#include <QHash>

#include <vector>

class fat_recovery_c final : public quick_scan_base_c {
    Q_OBJECT
public:
    explicit fat_recovery_c(QObject *parent = nullptr);
    ~fat_recovery_c() override;

    void set_volume(const volume_item_s &volume) override;
    void reset() override;
    // Writes the file with first cluster (low 32 bits of id) to destination. 0 written,
    // recover_partial when a read failed part way (the partial file is kept), -1 nothing written.
    int32_t write_file(int64_t id, recovery_output_c &out) override;
    // mount_point + "/" + names from the root down. 0, or -1 for a missing id or broken chain.
    int32_t get_file_path(int64_t id, QString &path) override;
    // Rows in tree order below the root (the root itself is not a row), children by name.
    QList<found_row_s> found_rows() override;

    // The scan of run() on the calling thread, for a volume already bound to its drive (fuzzing
    // feeds volumes this way, without the platform's lookup of a volume name).
    void scan_bound(const fat_binding_s &binding);

    // The finished index: key 0 is the root. Valid after run() returned, until reset().
    const QHash<uint32_t, fat_entry_s> &index() const { return index_; }

protected:
    void run() override;

private:
    struct walk_frame_s;
    struct walk_state_s;
    void walk(uint32_t root_parent);
    void drain(walk_state_s &state);
    void finish_frame(walk_state_s &state, const walk_frame_s &frame);
    bool cluster_in_use(uint32_t cluster) const;
    bool span_in_use(uint32_t first, uint32_t size) const;
    struct cluster_run_s {
        uint32_t first = 0, count = 0;
    };
    // The runs of clusters the FAT leaves free, in order.
    std::vector<cluster_run_s> free_runs() const;
    // The clusters the reader takes for a deleted file of count clusters from first (first, then
    // the free clusters after it, round the volume's end), as runs in reading order.
    void reader_span(const std::vector<cluster_run_s> &free, uint32_t first, uint64_t count,
                     std::vector<cluster_run_s> &out) const;
    void take_entry(const fat_info_s &info, uint32_t parent, bool in_deleted_dir, walk_state_s &state);
    int current_of_two(const fat_entry_s &first, const fat_entry_s &second);
    // The free clusters that hold directory entries, read after the walk.
    void search_orphans(walk_state_s &state);
    std::vector<uint32_t> find_dir_clusters(const walk_state_s &state);
    bool open_deleted_frame(walk_state_s &state, uint32_t key, uint32_t start, std::vector<uint32_t> planned, uint16_t skip);
    uint32_t orphans_folder();
    void finish_index();
    void mark_overlapping_spans();
    void mark_taken_since();
    void mark_unwhole();

    QHash<uint32_t, fat_entry_s> index_;
    QHash<uint32_t, QString> reasons_; // why an entry is doubtful, where a check told
    volume_item_s volume_;
    fat_volume_s fat_; // the reader's volume object, kept mounted for recover_file
    std::vector<bool> used_; // clusters the FAT gives to files, read once per scan
    QString orphans_name_ = QStringLiteral("Orphan files");
    QString lost_folder_name_ = QStringLiteral("Folder %1"); // a found folder whose name is lost
    int code_page_ = 936; // of 8.3 names, from the language chosen when the volume was set
};

// FAT date and time words as seconds since 1970 in local time; 0 for an invalid date.
int64_t fat_time_to_seconds(uint16_t date, uint16_t time);
