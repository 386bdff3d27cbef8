#pragma once
// Files written into a recovery destination: created under a temporary name in their folder,
// written whole (short writes carried on, interrupted calls retried), and given their final name
// only when complete, without replacing a file that is already there unless asked. Every failure
// carries the system's reason (strerror text). Paths are bytes: they are passed to the system as
// the caller built them, not re-encoded.

#include <QByteArray>
#include <QString>
#include <cstdint>

class output_file_c {
public:
    output_file_c() = default;
    ~output_file_c(); // an unfinished file is removed
    output_file_c(const output_file_c &) = delete;
    output_file_c &operator=(const output_file_c &) = delete;

    // Creates a new, empty temporary file in folder. 0, or -errno.
    int create_in(const QByteArray &folder);
    // Writes all n bytes. 0, or -errno (-ENOSPC, -EIO, -EDQUOT ...).
    int write(const void *data, uint64_t n);
    // Gives the open file a modification time (seconds since 1970): 0, or -errno.
    int set_modified_time(int64_t seconds);
    // Closes the file and gives it the name target: 0; -EEXIST when target exists and replace is
    // false (the temporary file stays, so another name can be tried); another -errno otherwise.
    int publish(const QByteArray &target, bool replace);
    // Removes the temporary file (nothing once it was published).
    void discard();

    bool is_open() const { return fd_ >= 0; }
    const QByteArray &temporary_path() const { return temp_; }

private:
    int close_file();
    int fd_ = -1;
    QByteArray temp_;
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
