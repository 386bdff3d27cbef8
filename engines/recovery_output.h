#pragma once
// The one place where recovered files are written. Every engine and the live-file copy write
// through it, so that every file:
// - is written under a temporary name in its destination folder and takes its final name only
//   when whole, so an interrupted run leaves no cut-off file under a name that looks finished;
// - has every write checked, and fails with the system's reason ("No space left on device");
// - never replaces a file that is already there: "name (2).ext", "name (3).ext" ... unless the
//   caller asked to overwrite.
// For a preview it writes no file at all: the bytes go into memory, up to a limit, and the engine
// stops reading once the limit is reached, so a preview of a large file reads only its head.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

class output_batch_c;
class output_dir_c;
class output_file_c;

struct recovery_output_options_s {
    bool overwrite = false;                  // replace a file of the same name
    const std::atomic<bool> *stop = nullptr; // when set, the file in progress is dropped
    QByteArray *memory = nullptr;            // when set, the bytes go here instead of a file
    uint64_t memory_limit = 0;               // at most this many of them
    std::atomic<uint64_t> *written = nullptr; // when set, every byte written is added (progress)
};

class recovery_output_c {
public:
    explicit recovery_output_c(const QString &destination, recovery_output_options_s options = {});
    // A file below an output folder opened (and judged) once: relative is its path below root, its
    // folders are made below that handle, and nothing is looked up by path again. root outlives
    // this object.
    recovery_output_c(const output_dir_c &root, const QString &relative, recovery_output_options_s options = {});
    ~recovery_output_c(); // a file never finished is removed
    recovery_output_c(const recovery_output_c &) = delete;
    recovery_output_c &operator=(const recovery_output_c &) = delete;

    // Creates the file: 0, or -1 (error_text() says why).
    int open();
    // Appends bytes: false once a write failed or a stop was asked; the engine then ends its copy.
    bool write(const void *data, uint64_t n);
    bool zeros(uint64_t n);

    // Ends the file with the engine's result (0, recover_partial or a negative failure) and
    // returns the outcome: 0 or recover_partial when the file now stands under final_path();
    // negative when nothing was kept (error_text() says why, stopped() tells a stop).
    int32_t finish(int32_t result);

    // The time the file's own metadata gives it (seconds since 1970), set when it is finished.
    void set_modified_time(int64_t seconds) { modified_time_ = seconds; }
    // Many files in a row: a finished file waits in batch, under its temporary name, and takes its
    // final name (already chosen and promised, final_path()) when the batch makes the bytes of all
    // its files durable at once. A file that fails then is listed by the batch under tag.
    void set_batch(output_batch_c *batch, int64_t tag)
    {
        batch_ = batch;
        tag_ = tag;
    }
    // The file is a symbolic link: the bytes written are its target. It becomes a link where the
    // destination has them, else a small file holding the target (link_as_file()).
    void set_symlink() { symlink_ = true; }
    // The file is a named stream, its name "file:stream": where the destination has no such names
    // it goes beside its file as "file [stream]".
    void set_named_stream() { stream_ = true; }
    bool link_as_file() const { return link_as_file_; }
    // The engine's reason when it fails before writing (the source cannot be read).
    void set_error(const QString &reason) { error_ = reason; }

    const QString &destination() const { return destination_; }
    const QString &final_path() const { return final_path_; }
    const QString &error_text() const { return error_; }
    bool stopped() const { return stopped_; }
    // The destination refused the name (or a folder's) as it was, so the file stands under a
    // fitted one (final_path()).
    bool name_changed() const { return name_changed_; }
    bool write_failed() const { return write_error_ != 0; }
    // In memory: the limit was reached (what is held is the file's head).
    bool limit_reached() const { return limit_reached_; }
    uint64_t bytes_written() const { return written_; }
    // No byte written so far was other than zero.
    bool all_zero() const { return !nonzero_; }

private:
    bool stop_asked() const;

    QString destination_;
    const output_dir_c *root_ = nullptr;    // the opened output folder, or none (a plain path)
    std::unique_ptr<output_dir_c> own_;     // without one: the destination's folder, opened here
    QByteArray folder_;                     // the file's folder: below root_, or a path
    QString leaf_;                          // its name in that folder
    recovery_output_options_s options_;
    std::unique_ptr<output_file_c> file_;
    QString final_path_;
    QString error_;
    uint64_t written_ = 0;
    int write_error_ = 0;
    bool stopped_ = false;
    bool finished_ = false;
    bool limit_reached_ = false;
    bool nonzero_ = false;
    int64_t modified_time_ = 0;
    int rules_ = 0;              // what names the destination takes (output_names.h)
    QByteArray fitted_folder_;   // folder_ as the destination takes it
    QByteArray shown_folder_;    // the file's folder as a path, for final_path()
    bool name_changed_ = false;
    bool symlink_ = false;
    bool stream_ = false;
    bool link_as_file_ = false;
    QByteArray link_target_;
    output_batch_c *batch_ = nullptr;
    int64_t tag_ = 0;
};

// "name (n).ext" for the n-th file that wants the name "name.ext".
QString recovery_numbered_path(const QString &path, int n);
// Bytes that can still be written into folder's file system; -1 when unknown.
int64_t recovery_free_bytes(const QString &folder);
// Makes folder and its missing parents. Empty when it stands; else the reason.
QString recovery_make_folder(const QString &folder);
// Makes folder (and its parents) if needed and checks that a file can be created in it. Empty
// when it can; else the reason.
QString recovery_check_folder(const QString &folder);
