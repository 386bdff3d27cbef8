#pragma once
// The deep-scan engine: carves files out of the raw bytes of a volume with our carving library
// (engines/carve), keeps them grouped by extension, copies them out, and saves and loads the
// results as a scan file tied to its source (scan_file.h). Which records are partial (known not
// whole) and which lie in pieces is kept beside the scan file, in FILE.partial: one line per
// record, "N" (partial), "N gap FROM TO" for each stretch between its pieces, in order, or
// "N unreadable FROM TO" for each stretch of it that could not be read; the names that carved
// files carry in their own metadata in FILE.names (raw_names.h).

#include "engines/carve/raw_recovery_free.h"
#include "engines/carve/sc_api.h"
#include "engines/found_entries.h"
#include "engines/raw_names.h"
#include "engines/recovery_base.h"

#include <QFile>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// raw_entry_s (one carved file, also the 32-byte scan-file record) is shared with the results
// side in found_entries.h.

// How many files of one kind a running scan has found so far.
struct raw_kind_count_s {
    std::string extension;
    int64_t count = 0;
};

class output_dir_c;

class raw_recovery_c : public recovery_base_c {
    Q_OBJECT
public:
    explicit raw_recovery_c(QObject *parent = nullptr);
    ~raw_recovery_c() override;

    void set_volume(const volume_item_s &volume) override;
    double get_progress() override;
    void set_progress(double progress) override;
    void set_stop(int32_t code) override;
    int32_t get_stop() override;
    int32_t get_pause() override;
    void set_pause(int32_t pause) override;
    // True once the scan thread waits on a pause: it adds nothing to the results until the pause
    // is lifted or the scan stopped, so they may be read, browsed and saved meanwhile.
    bool pause_confirmed() override { return params_.paused.load() != 0; }
    // The files found so far per kind, extensions in byte order: a consistent count at any time
    // while the scan runs, taken under the lock the scan adds records under (one entry per kind,
    // however many records).
    std::vector<raw_kind_count_s> live_counts() const;
    int64_t get_scanned_count() override { return 0; }
    // Files found so far: read by the page while the scan runs.
    int64_t get_found_count() override { return found_.load(std::memory_order_relaxed); }
    void reset() override;
    // Copies record id (low 32 bits) from its offset rounded down to 512 bytes, size bytes.
    // 0 copied, -1 nothing written (bad id, device or destination), recover_partial when the
    // device ended early (the partial file is kept). The device is opened on the first call
    // and stays open until the volume changes or the engine is reset.
    int32_t write_file(int64_t id, recovery_output_c &out) override;
    // One row per record, grouped by extension (extensions in byte order, records in report order);
    // name display_name(index), path "/<extension>/<name>", id = index; partial records carry
    // condition_partial.
    QList<found_row_s> found_rows() override;

    // Writes the scan file (and FILE.partial listing partial records, removed when there are
    // none). During a confirmed pause it is the file of a stopped scan, carried on from the last
    // place the scan could be taken up again. 0 written, -1 (last_error() says why) with no
    // records, when the source cannot be read for its fingerprint or the file cannot be written
    // whole.
    int32_t save_results(const QString &path);
    // The same in an opened (and judged) folder: the scan file and its side files are made below
    // that handle under temporary names and take their names once whole. An existing scan file
    // is replaced only with overwrite, and nothing that is not a scan file's ever is
    // (scan_file_target_problem).
    int32_t save_results(const output_dir_c &folder, const QString &name, bool overwrite);
    // Reads a scan file into records and by_extension; returns the device path of its header, or
    // an empty string (last_error() says why) when the file is no scan file, is damaged, or its
    // source opens but is not the one scanned; records are then left as they were. Records
    // that lie outside the named volume (when it can be opened) are clipped or dropped. A source
    // that cannot be opened now is checked when it is first read.
    QString load_results(const QString &path);
    // Whether the results are those of a scan stopped before its end (by the user, or loaded from
    // the scan file of such a scan), which can be carried on; and from where on the source.
    bool stopped_early() const { return stopped_early_; }
    uint64_t resume_position() const { return resume_at_; }
    // With on, the next run carries the stopped scan on instead of starting over: the files found
    // before the resume position are kept, the rest is scanned as one scan that never stopped
    // would have scanned it, with the same result. Ignored when the results were not stopped early.
    void set_resume(bool on) { resume_ = on; }
    // With on, the scans that follow keep only the files that begin where the volume's file system
    // (as the volume names it) holds nothing: its free clusters or blocks. Kept across resets.
    void set_free_only(bool on) { free_only_ = on; }
    // Whether the last scan kept to the free space: its file system's map could be read. A scan
    // whose map could not be read keeps every file.
    bool scanned_free_only() const { return !used_map_.empty(); }

    // Why the last save_results or load_results failed, or why the source cannot be used.
    QString last_error() const { return error_; }

    QString device_path() const { return device_path_; }
    // The source a loaded scan file was checked against (opened once when it was loaded), to be
    // handed on with the volume; null when it could not be opened.
    std::shared_ptr<source_c> source_handle() const { return source_; }
    // 0 when the last scan read its device, negative when the device could not be opened.
    int32_t scan_result() const { return scan_result_; }
    const volume_item_s &volume() const { return volume_; }

    // The results: records in report order, and extension -> indices into records.
    std::unordered_map<std::string, std::vector<int64_t>> by_extension;
    std::vector<raw_entry_s> records;
    // Indices of records known not to be whole.
    std::vector<bool> partial;
    bool is_partial(int64_t index) const { return index >= 0 && size_t(index) < partial.size() && partial[size_t(index)]; }
    // Records in pieces (two fragments, or a file system's block-map blocks between its data):
    // index -> the stretches [from, to) after its offset that are not its own, in order (its
    // size does not count them). A file whose pieces lie out of order on the source has to
    // before from: the file goes on at to, counted from its offset like from.
    std::unordered_map<int64_t, std::vector<std::pair<int64_t, int64_t>>> gaps;
    // Records over sectors that could not be read: index -> the stretches [from, to) after its
    // offset that were unreadable during the scan, in order. Such a record is partial.
    std::unordered_map<int64_t, std::vector<std::pair<int64_t, int64_t>>> unreadable;

    // Extension text of a record (up to its first zero, at most 8 characters).
    static std::string extension_of(const raw_entry_s &entry);
    // "%08llu.<extension>"
    static QString file_name_of(const raw_entry_s &entry);
    // The name the results show and recovery writes: from the file's own metadata where it
    // carried one, else file_name_of; unique within its extension (raw_names.h). Empty for an
    // index that is no record.
    QString display_name(int64_t index) { return names_.name(records, by_extension, index); }
    // The date the record's own metadata gives it (seconds since 1970, UTC), 0 for none.
    int64_t metadata_date(int64_t index) const { return names_.date(index); }
    // Gives record index the name its metadata carries (without extension).
    void set_name(int64_t index, const QString &stem) { names_.set_stem(index, stem); }

    // The found-file handler handed to the library: appends a record (extension cut to 8
    // characters) and groups its index under the whole extension text.
    static void on_found(void *user, const char *extension, int64_t offset, int64_t size);
    // The record just reported is not whole.
    static void on_partial(void *user);
    // The record just reported skips the bytes [from, to) after its offset.
    static void on_gap(void *user, int64_t from, int64_t to);
    // The record just reported holds the unreadable sectors [from, to) after its offset.
    static void on_unreadable(void *user, int64_t from, int64_t to);
    // A place the scan could be carried on from (state null), or after a stop the last such place
    // with what the scan needs to go on from there.
    static void on_checkpoint(void *user, uint64_t pos, const uint8_t *state, size_t state_bytes);
    // A pause begins: where and with what a scan file saved during it would carry the scan on.
    static void on_paused(void *user, uint64_t pos, const uint8_t *state, size_t state_bytes);
    // The record just reported is named so by its own metadata.
    static void on_name(void *user, const char *name);
    static void on_date(void *user, int64_t date);
    // The file just reported begins where the file system holds something (free space only): it
    // and what is reported of it are left out.
    bool dropping() const { return dropping_; }

protected:
    void run() override;

private:
    void add_record(const char *extension, int64_t offset, int64_t size);
    // Keeps the first count records (and what is known of them), as found before a resume point.
    void keep_records(size_t count);
    // Copies size bytes at pos to out; the bytes copied.
    int64_t copy_range(const source_c &source, uint64_t pos, int64_t size, recovery_output_c &out, bool &write_failed);
    // The device, opened once; null when it cannot be opened.
    const source_c *device();
    static QString partial_path(const QString &scan_file) { return scan_file + QStringLiteral(".partial"); }

    volume_item_s volume_;
    sc_scan_params params_;
    // Held by the scan thread while it changes the results, and by readers of live_counts.
    mutable std::mutex live_mutex_;
    int32_t scan_result_ = 0;
    std::atomic<int64_t> found_{0};
    QString device_path_;
    std::shared_ptr<source_c> source_; // the volume's handle, shared with whoever opened it
    std::vector<char> copy_buffer_;
    raw_names_c names_;
    // Set by a loaded scan file: the source's size and fingerprint when it was scanned.
    bool bound_ = false;
    uint64_t bound_size_ = 0;
    QByteArray bound_fingerprint_;
    QString error_;
    // Where the scan could last be carried on from, and the records found before it.
    uint64_t checkpoint_pos_ = 0;
    size_t checkpoint_records_ = 0;
    // A scan stopped early: where to carry it on, the records before that place, the scan's state.
    bool stopped_early_ = false;
    uint64_t resume_at_ = 0;
    size_t resume_records_ = 0;
    QByteArray resume_state_;
    bool resume_ = false;
    // Free space only: the setting, the map of what the file system holds (read as a scan starts;
    // empty when not wanted or not readable).
    bool free_only_ = false;
    raw_used_map_c used_map_;
    bool dropping_ = false;
    // Set by the scan thread as a pause begins (read only while it waits): what a scan file saved
    // during the pause carries the scan on with.
    uint64_t pause_at_ = 0;
    size_t pause_records_ = 0;
    QByteArray pause_state_;
    // A carried-on scan's first checkpoint is where it really began: before the resume point (a
    // state it could not read) the files kept from before are found again and dropped first.
    bool first_checkpoint_ = false;
    uint64_t carried_from_ = 0;
};
