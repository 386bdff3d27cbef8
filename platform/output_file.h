#pragma once
// Files written into a recovery destination: created under a temporary name in their folder,
// written whole (short writes carried on, interrupted calls retried), and given their final name
// only when complete, without replacing a file that is already there unless asked. Every failure
// carries the system's reason (strerror text). Paths are bytes: they are passed to the system as
// the caller built them, not re-encoded.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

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

private:
    void close();
    int fd_ = -1;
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
    // The open descriptor (before publish), or -1.
    int fd() const { return fd_; }
    // Removes the temporary file (nothing once it was published).
    void discard();

    bool is_open() const { return fd_ >= 0; }
    const QByteArray &temporary_path() const { return shown_; }

private:
    int close_file();
    int fd_ = -1;
    int dir_ = -1;    // the folder the file was created in (a handle of our own)
    QByteArray temp_; // the temporary name in that folder
    QByteArray shown_; // folder path and temporary name, for messages
};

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
