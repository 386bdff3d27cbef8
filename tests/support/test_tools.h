#pragma once
// Helpers for tests that build real images with real tools (mkfs.fat, mtools, mkntfs, ...).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// True when program is on PATH (or an absolute path that exists and is executable).
bool test_have_tool(const QString &program);

// Runs program with args (optionally with extra environment "NAME=value" entries), waits up to
// timeout_ms; returns the exit code, or -1 when it could not start or timed out. Output is
// collected into *output (stdout and stderr merged) when given.
int test_run_tool(const QString &program, const QStringList &args, QByteArray *output = nullptr,
                  int timeout_ms = 120000, const QStringList &extra_env = {});

// Creates a file of size bytes filled with zeros (sparse).
bool test_make_sparse_file(const QString &path, qint64 size);

// Reads a whole file; empty on failure.
QByteArray test_read_file(const QString &path);
// Writes a whole file; false on failure.
bool test_write_file(const QString &path, const QByteArray &bytes);

// The files below dir, hidden ones included, as sorted paths relative to it.
QStringList test_files_below(const QString &dir);

// Deleted files of a kind with a structure to check, and whether their bytes are whole: a PNG
// picture (made with ImageMagick's convert in dir), noise under a picture's name, the picture
// cut in half and filled with noise, and noise of a kind without a structure. Empty when
// convert is missing or fails.
struct test_kind_case_s {
    QString name;
    QByteArray bytes;
    bool whole = false; // the check finds nothing against them
};
QList<test_kind_case_s> test_kind_cases(const QString &dir);

// volume with its bytes opened, as the window and the command line hand a chosen volume to an
// engine (a volume that cannot be opened stays without a handle).
struct volume_item_s;
volume_item_s test_opened(volume_item_s volume);

// A fresh exFAT volume of size bytes mounted through the FUSE driver on a loop device, for files
// written onto it; unmounted and detached when it goes out of scope, whatever the test did.
// mounted() is false where that cannot be done (no root, no exfat-fuse): why() says so.
class test_exfat_mount_c {
public:
    test_exfat_mount_c(const QString &image, const QString &folder, qint64 size = 32 << 20);
    ~test_exfat_mount_c();
    test_exfat_mount_c(const test_exfat_mount_c &) = delete;
    test_exfat_mount_c &operator=(const test_exfat_mount_c &) = delete;
    bool mounted() const { return mounted_; }
    const QString &folder() const { return folder_; }
    const QString &why() const { return why_; }

private:
    QString folder_;
    QString device_;
    QString why_;
    bool mounted_ = false;
};

// The source tree and the built executables (set by the test environment).
QString test_source_dir();
QString test_bin_dir();

// Skips the current Qt Test with a clear line when a tool is missing.
#define VORN_REQUIRE_TOOL(tool)                                                                   \
    do {                                                                                          \
        if (!test_have_tool(QStringLiteral(tool)))                                                \
            QSKIP("'" tool "' is not installed");                                                 \
    } while (0)
