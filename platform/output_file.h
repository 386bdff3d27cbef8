#pragma once
// Files written into a recovery destination: created under a temporary name in their folder,
// written whole (short writes carried on, interrupted calls retried), and given their final name
// only when complete, without replacing a file that is already there unless asked. Every failure
// carries the system's reason (strerror text). Paths are bytes: they are passed to the system as
// the caller built them, not re-encoded.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct stat;

// A folder that outputs are made in, opened once. Every folder and file below it is made relative
// to this handle (mkdirat, openat with O_NOFOLLOW, O_EXCL for new names): once the handle was
// judged, swapping the folder or a parent for a link to elsewhere changes nothing about where the
// bytes go.
class output_dir_c {
public:
    output_dir_c() = default;
    ~output_dir_c();
    output_dir_c(const output_dir_c &) = delete;
    output_dir_c &operator=(const output_dir_c &) = delete;
    output_dir_c(output_dir_c &&other) noexcept;
    output_dir_c &operator=(output_dir_c &&other) noexcept;

    // Opens an existing folder by its path (links in the path are followed: the caller judges the
    // handle afterwards). 0, or -errno.
    int open_existing(const QByteArray &path);
    // Takes over an open folder descriptor; path is kept for messages.
    void adopt(int fd, const QByteArray &path);
    // Opens the folder relative (components separated by '/', none of them "." or "..") below
    // this one, made where missing when create is set; no link is followed. 0, or -errno. The
    // folders opened last are kept, so writing many files into one folder opens it once.
    int open_below(const QByteArray &relative, bool create, output_dir_c &out) const;
    // The descriptor of the folder relative below this one (see open_below), owned by this object
    // and valid until it is destroyed; -errno on failure.
    int folder_fd(const QByteArray &relative, bool create) const;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const QByteArray &path() const { return path_; }
    // path() joined with a relative name, for messages.
    QByteArray path_of(const QByteArray &relative) const;
    // What a name in this folder is, without following a link: 0 with *st filled, or -errno.
    int stat_name(const QByteArray &name, struct stat *st) const;
    // The first n bytes of the regular file name (no link followed); empty when it cannot be read.
    QByteArray read_head(const QByteArray &name, qint64 n) const;
    // Removes the file name: 0, or -errno.
    int remove_name(const QByteArray &name) const;
    // Bytes the caller may still write here; -1 when unknown.
    int64_t free_bytes() const;
    // Flushes the folder's entries (new names) to its disk: 0, or -errno.
    int sync() const;
    // What names its file system takes (output_names.h), found out once.
    int name_rules() const;

private:
    void close();
    int fd_ = -1;
    mutable std::atomic<int> rules_{-1};
    QByteArray path_;
    mutable std::mutex cache_lock_;
    mutable std::unordered_map<std::string, int> cache_; // relative folder -> descriptor
};

class output_file_c {
public:
    output_file_c() = default;
    ~output_file_c(); // an unfinished file is removed
    output_file_c(const output_file_c &) = delete;
    output_file_c &operator=(const output_file_c &) = delete;

    // Creates a new, empty temporary file in folder. 0, or -errno.
    int create_in(const QByteArray &folder);
    // The same in an open folder (the file keeps its own handle of it). 0, or -errno.
    int create_in(const output_dir_c &folder);
    // The same in the folder open as dir_fd (shown_folder names it in messages). 0, or -errno.
    int create_at(int dir_fd, const QByteArray &shown_folder);
    // Creates name itself (no temporary name) for writing, never over an existing name nor through
    // a link: for outputs written in place (an image). 0, or -errno.
    int create_named(const output_dir_c &folder, const QByteArray &name);
    // Writes all n bytes. 0, or -errno (-ENOSPC, -EIO, -EDQUOT ...).
    int write(const void *data, uint64_t n);
    // Gives the open file a modification time (seconds since 1970): 0, or -errno.
    int set_modified_time(int64_t seconds);
    // Closes the file and gives it the name target: 0; -EEXIST when target exists and replace is
    // false (the temporary file stays, so another name can be tried); another -errno otherwise.
    // target is a name in the folder the file was created in (a path whose folder is that folder
    // is taken by its last part).
    int publish(const QByteArray &target, bool replace);
    // Flushes the file's data to its disk now (publish then has nothing left to wait for): 0, or
    // -errno (a write the system had accepted failed on its way to the disk).
    int sync_data();
    // Closes the file without waiting for its data (a flush of its whole file system follows,
    // which counts as one): 0, or -errno of close.
    int close_unsynced();
    // Instead of the file, a symbolic link name -> target in the file's folder (never over an
    // existing name unless replace); the temporary file is removed once the link stands. 0;
    // -EEXIST when the name is taken (the file stays, for another name); -EPERM, -EOPNOTSUPP ...
    // when the file system has no links (the file stays, to be published as a file).
    int publish_as_link(const QByteArray &link_target, const QByteArray &name, bool replace);
    // The open descriptor (before publish), or -1.
    int fd() const { return fd_; }
    // The folder the file was created in (its own handle), or -1.
    int folder_fd() const { return dir_; }
    // Removes the temporary file (nothing once it was published).
    void discard();

    bool is_open() const { return fd_ >= 0; }
    // Still under its temporary name (written, neither published nor discarded).
    bool has_temporary() const { return !temp_.isEmpty(); }
    const QByteArray &temporary_path() const { return shown_; }

private:
    int close_file();
    void discard_file_keep_folder(); // the temporary file goes, the folder handle stays
    int fd_ = -1;
    int dir_ = -1;    // the folder the file was created in (a handle of our own)
    QByteArray temp_; // the temporary name in that folder
    QByteArray shown_; // folder path and temporary name, for messages
    bool synced_ = false; // sync_data() succeeded: closing need not wait again
};

// Finished files that are made durable together. Each waits, still open and under its temporary
// name, until the batch is full or flushed; then every waiting file's data is flushed (the first
// flush commits the file system's journal for all of them, so the others cost little), and only a
// file whose bytes reached the disk takes its final name, after which each folder's new names are
// flushed once. A crash or a power cut still never leaves a cut file under a final name, and
// writing many small files costs one journal commit per batch instead of one per file.
class output_batch_c {
public:
    struct failure_s {
        int64_t tag = 0;   // what the caller gave with the file
        QByteArray path;   // the name it was to take, for messages
        int error = 0;     // -errno
    };

    // Up to max_files files or max_bytes of data wait at once. On file systems of the kernel the
    // waiting files are closed and one flush of the whole file system makes them durable; through
    // FUSE (where that flush may not reach the driver) each keeps its descriptor and is flushed
    // itself, and fewer wait (two descriptors each).
    explicit output_batch_c(size_t max_files = 16384, uint64_t max_bytes = uint64_t(64) << 20);
    ~output_batch_c(); // what still waits is flushed
    output_batch_c(const output_batch_c &) = delete;
    output_batch_c &operator=(const output_batch_c &) = delete;

    // Whether file may be promised the name target in its folder: 0 when the name is free there and
    // not promised to a file waiting here (or replace is set), -EEXIST when it is taken, another
    // -errno when the folder cannot be read.
    int reserve(const output_file_c &file, const QByteArray &target, bool replace) const;
    // Takes over a written file that is to be named target (reserved just before); flushes when
    // the batch is full.
    void add(std::unique_ptr<output_file_c> file, const QByteArray &target, bool replace, uint64_t bytes,
             int64_t tag);
    // Makes every waiting file durable and names it. The files that could not be are removed and
    // listed in take_failures(). Returns how many failed.
    int flush();
    // The files that failed since the last call, in the order they were added.
    std::vector<failure_s> take_failures();
    size_t waiting() const { return waiting_.size(); }

private:
    struct waiting_s {
        std::unique_ptr<output_file_c> file;
        QByteArray target;
        std::string key; // folder identity and name, for the promised names
        bool replace = false;
        bool closed = false; // closed unsynced: its file system is flushed whole
        int64_t tag = 0;
    };
    std::string key_of(const output_file_c &file, const QByteArray &target) const;

    size_t max_files_;
    size_t max_open_; // files that may wait with their descriptor open
    size_t open_ = 0;
    uint64_t max_bytes_;
    uint64_t bytes_ = 0;
    std::vector<waiting_s> waiting_;
    std::unordered_set<std::string> promised_;
    std::unordered_map<std::string, bool> fuse_; // file system (device) -> served through FUSE
    std::vector<failure_s> failures_;
};

// "name (n).ext" for the n-th file that wants name (the extension stays last; a leading dot is part
// of the name).
QByteArray output_numbered_name(const QByteArray &name, int n);
// The system's text for an errno value ("No space left on device").
QString output_error_text(int error);
// Bytes the caller may still write in the file system that holds path; -1 when unknown.
int64_t output_free_bytes(const QByteArray &path);
// Makes folder and its missing parents: 0, or -errno.
int output_make_folder(const QByteArray &folder);
// 0 when folder exists (or could be made, with its parents) and a file can be created in it;
// otherwise -errno of the step that failed.
int output_prepare_folder(const QByteArray &folder);
// Whether a file or folder of that name exists (a dangling link counts).
bool output_exists(const QByteArray &path);
