#pragma once
// The partition search worker: reads a drive's GPT, or walks its sectors for the file systems of
// lost partitions, and rewrites the drive's partition table from what it found.
//
// The page starts a search with start_search(), polls progress() and reads the found list with
// snapshot() (partition_found() says it grew), stops with request_stop(), and after the search
// has ended runs repair_partition_table().

#include "disk/drive_item.h"
#include "partition/partition_item.h"
#include "partition/repair_plan.h"
#include "platform/source.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>

// Outcome of the last search.
enum search_result_e : int {
    search_none = 1,         // no search has run
    search_complete = 0,     // reached the drive's end or its last readable window
    search_open_failed = -1, // the drive could not be opened
    search_stopped = 3,      // request_stop() ended it; the records found so far stay
};

class partition_repair_c : public QThread {
    Q_OBJECT
public:
    // 512-byte sectors per read of the walk.
    static constexpr uint64_t read_sectors = 2048;

    explicit partition_repair_c(QObject *parent = nullptr);
    ~partition_repair_c() override; // stops and joins a running search

    // Takes a copy of drive and starts a new search from sector 0 with an emptied list.
    // -1 when a search is already running or drive has no device path.
    int start_search(const drive_item_s &drive);
    // Asks a running search to end; it stops before its next read and keeps what it found.
    void request_stop();
    // The drive of the last start_search() (or set_drive()).
    drive_item_s drive() const;
    // Sets the drive without searching (the repair uses it with the list of the last search).
    void set_drive(const drive_item_s &drive);

    // A copy of the partitions found so far: in the order found while the search runs; when it
    // has ended, every find by ascending start, the set the repair writes marked chosen and the
    // alternatives that overlap it marked overlapping.
    QList<partition_item_s> snapshot() const;
    // Makes the partitions numbered (from 1, in snapshot() order) the set the repair writes.
    // -1 for a number outside the list (nothing changes), 1 when the set overlaps (the repair
    // refuses it), else 0.
    int select_partitions(const QList<int> &numbers);
    // Makes the partitions numbered (from 1, in snapshot() order) the deleted partitions the
    // repair adds to the drive's intact table, which it otherwise leaves alone; an empty list
    // returns to an ordinary repair. -1 for a number outside the list or of a partition that is no
    // addition (nothing changes), else 0.
    int select_additions(const QList<int> &numbers);
    // The partitions select_additions() chose.
    QList<partition_item_s> selected_additions() const;
    qsizetype partition_count() const;
    // Fraction 0.0 .. 1.0 of the drive covered; 1.0 after a search that ended by itself.
    double progress() const { return progress_.load(std::memory_order_relaxed); }
    int search_result() const { return result_.load(); }

    // The search body run() calls: opens the drive read-only and walks it. -1 when it cannot be
    // opened, else 0.
    int search_partitions(const drive_item_s &drive);
    // Searches source as a drive of size_bytes bytes with logical sectors of sector_size bytes
    // (for its GPT): a valid GPT (either copy) gives its partitions; without one the sectors are
    // walked for file systems. Always 0.
    int search_source(const source_c &source, uint64_t size_bytes, uint32_t sector_size = 512);
    // What the last search saw of a GPT, and the valid copy when there is one.
    gpt_state_e gpt_state() const;
    gpt_table_s gpt() const;
    uint32_t gpt_sector_size() const;

    // How an MBR repair treats the boot code and the active flag (kept unless asked).
    void set_mbr_options(const mbr_options_s &options);
    // The logical sector size an image file's tables are read and written in (512 .. 4096, a
    // power of two); 0, the default, takes it from what the image holds: a GPT made for 4096-byte
    // sectors, or the sector size the found file systems record. A device has its own, and a
    // size given here that differs from it is refused.
    void set_sector_size(uint32_t bytes);
    // The logical sector size the last plan was made in (after plan_partition_table()).
    uint32_t planned_sector_size() const;

    // Plans the repair of the drive from the last search without writing anything: reads what the
    // drive holds now (its tables at 512- and 4096-byte sectors, the signatures libblkid finds,
    // its write protection) and decides what would be written. refusal_none with plan filled, or
    // why nothing would be (plan.detail says what was found).
    repair_refusal_e plan_partition_table(repair_plan_s &plan);
    // Carries the plan out after saving every range it overwrites to a backup file, then reads
    // each back and reads the new table through libblkid, checking each partition's file system
    // there. 0 when all of it holds, -1 otherwise (also while searching, and
    // whenever the plan refuses: then nothing is written). last_refusal() tells why.
    int repair_partition_table();
    // Plans the mend of the boot sector of the partition numbered (from 1, in snapshot() order)
    // from its backup copy, or of the backup from it: refusal_none with the plan (plan.detail says
    // which copy), or why not.
    repair_refusal_e plan_boot_mend(int number, repair_plan_s &plan);
    // Carries that plan out like a table repair: the overwritten sectors are saved first, read
    // back after, and the volume must then be found at the partition's start. 0, or -1 with
    // last_refusal() set.
    int mend_boot_sector(int number);
    // Writes the ranges of a backup file back to the drive (after backing up what they overwrite)
    // and reads them back. 0, or -1 with last_refusal() set.
    int undo_repair(const QString &backup_file);
    // Backup file of the last repair that got as far as saving one; empty otherwise.
    QString last_backup_path() const;
    // The reason the last repair wrote nothing or failed; refusal_none after a good one.
    repair_refusal_e last_refusal() const;
    // Details of the last repair's failure in English (the system's error), or a note on a repair
    // that succeeded; empty when there is nothing to say.
    QString last_repair_message() const;
    // After a repair of a block device: whether the kernel read the new table (1), kept the old
    // one because a partition is in use (0); -1 for an image file or when nothing was written.
    int last_reread() const;

signals:
    // A partition was appended to the list (emitted on the worker thread).
    void partition_found();

protected:
    void run() override;

private:
    void clear_partitions();
    uint32_t forced_sector_size() const;
    void append_partition(const partition_item_s &item);
    void read_gpt(const source_c &source, uint64_t size_bytes, uint32_t sector_size);
    QList<partition_item_s> list_gpt(const source_c &source);
    int write_ranges(const QList<repair_write_s> &writes, bool undo, uint32_t sector_size,
                     const QList<uint64_t> &witness_offsets);
    // After a repair: each partition of the plan is listed by the table libblkid reads from the
    // drive and, for a table made from finds, holds its file system whole. 0, or -1 with the
    // refusal and message set (the backup stays for an undo).
    int verify_written_table(const repair_plan_s &plan);
    // The writes that add the selected partitions to the intact table in.
    repair_refusal_e plan_additions(const source_c &source, const repair_input_s &in, repair_plan_s &plan);

    mutable QMutex lock_; // guards partitions_, drive_ and the repair texts
    QList<partition_item_s> partitions_;
    drive_item_s drive_;
    QString backup_path_;
    QString repair_message_;
    repair_refusal_e refusal_ = refusal_none;
    int reread_ = -1;
    gpt_state_e gpt_state_ = gpt_none;
    gpt_table_s gpt_;
    uint32_t gpt_sector_size_ = 512;
    mbr_options_s mbr_options_;
    uint32_t forced_sector_size_ = 0;
    QList<int> additions_; // numbers of snapshot() rows to add to the intact table
    uint32_t planned_sector_size_ = 512;
    std::atomic<double> progress_{0.0};
    std::atomic<bool> stop_{false};
    std::atomic<int> result_{search_none};
};
