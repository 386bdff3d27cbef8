#pragma once
// Quick scan of an XFS volume: the live tree from the root folder down, and the removed files and
// folders whose entries survive in the free space of folder blocks (in live folders, and in
// folder blocks the volume has freed), without writing anything.

#include "engines/quick_scan_base.h"
#include "engines/xfs/xfs_log.h"
#include "engines/xfs/xfs_volume.h"
#include "platform/source.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <memory>
#include <unordered_map>

// Every folder and file found, keyed by id: the inode number for what has one of its own; a
// further name of a live file (a hard link) or a name whose inode number is already listed gets an
// id from xfs_extra_base up. The root folder's id is the volume's root inode number.
struct xfs_entry_s {
    int64_t id = 0;
    int64_t parent_id = 0;
    uint64_t inode = 0;
    uint16_t mode = 0;     // type in the top four bits (from the folder entry's type for a removed one)
    uint8_t deleted = 0;
    uint8_t condition = 0; // found_condition_e
    uint8_t has_files = 0;
    uint8_t checksum_bad = 0;
    int64_t link_of = 0;   // a further name: the bytes are those of that entry
    uint64_t size = 0;
    int64_t modified_time = 0;
    int64_t created_time = 0;
    QByteArray name;
    QList<xfs_entry_s *> children;

    QString name_text() const { return QString::fromUtf8(name); }
    bool is_directory() const { return (mode & 0xF000) == 0x4000; }
};

constexpr int64_t xfs_extra_base = int64_t(1) << xfs_max_inode_bits;
// Removed entries whose folder cannot be told are listed in this folder below the root.
constexpr int64_t xfs_orphans_id = int64_t(1) << 62;

class xfs_recovery_c final : public quick_scan_base_c {
    Q_OBJECT
public:
    explicit xfs_recovery_c(QObject *parent = nullptr);
    ~xfs_recovery_c() override;

    void set_volume(const volume_item_s &volume) override;
    void reset() override;
    // 0; recover_partial when part of the file could not be read, lay in blocks now in use, or its
    // block list is gone (what could be read is kept); negative when nothing was written.
    int32_t write_file(int64_t id, recovery_output_c &out) override;
    int32_t get_file_path(int64_t id, QString &path) override;
    QList<found_row_s> found_rows() override;

    // The scan of run() on the calling thread (tests, fuzzing); the engine keeps the source.
    void scan_source(std::unique_ptr<source_c> source);
    // 0 when the last scan opened the volume, else an xfs_result_e.
    int open_result() const { return open_result_; }
    // Some structure failed a check or could not be read during the last scan.
    bool damaged() const { return damaged_; }
    // The volume's log could be read.
    bool log_read() const { return log_read_; }
    const QHash<int64_t, xfs_entry_s> &index() const { return index_; }
    int64_t root_id() const { return root_id_; }

protected:
    void run() override;

private:
    void scan_volume();
    // Whether count blocks from linear are all free now.
    bool all_free(uint64_t linear, uint64_t count) const;
    void finish_index();

    QString orphans_name_ = QStringLiteral("Orphan files");
    QHash<int64_t, xfs_entry_s> index_;
    QHash<int64_t, QString> reasons_;
    volume_item_s volume_item_;
    int open_result_ = xfs_err_format;
    bool damaged_ = false;
    bool log_read_ = false;
    // Removed files whose data a logged copy of their inode describes: that copy.
    std::unordered_map<int64_t, xfs_log_inode_s> deleted_data_;
    int64_t root_id_ = 0;
    std::unique_ptr<source_c> source_;
    std::unique_ptr<xfs_volume_c> volume_;
    std::vector<std::pair<uint64_t, uint64_t>> free_; // free extents (linear blocks), sorted
    QMutex lock_;
};
