#pragma once
// The one check every write of the program goes through before anything is created: a scan file,
// a recovery folder and its files, an image and its map, a repair's backup. It follows the target
// and the source down to what really holds their bytes (symlinks, bind mounts, the file system
// that holds a path and the device or file that file system lives on, FUSE mounts, loop devices
// and their backing files, partitions and their disk, device-mapper and md members) and refuses a
// target that lies on, inside or over the source.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

class output_dir_c;

// How the source is named in a refusal: "the disk you are recovering from".
enum guard_role_e {
    guard_recovering, // files recovered from it
    guard_scanning,   // a scan file of it
    guard_copying,    // an image of it
    guard_repairing,  // a backup of its sectors
};

struct guard_report_s {
    QString target;  // the path as given, made absolute
    QString found;   // where the target's bytes would go that meets the source ("/dev/loop0")
    QString source;  // the source it meets, as the caller named it
    QString text;    // one English sentence for the command line, e.g. "the folder /mnt/rec is on
                     // /dev/loop0, the disk you are recovering from"
    bool unchecked = false; // refused only because what holds the target cannot be seen (a network
                            // or FUSE file system): allowed with guard_options_s::allow_unchecked
    int error = 0;          // errno when the target could not be opened or made
};

struct guard_options_s {
    // Write even where what holds the target cannot be told (a network file system, a FUSE file
    // system whose backing cannot be seen); the user was told the risk.
    bool allow_unchecked = false;
};

// Checks target (a file or folder to write or create, which need not exist yet, or a device
// node) against every name in sources (device node, image file, "<image>#<n>", mount point,
// listed volume name; empty names and names that lead to nothing are skipped). 0 when the target
// is apart from all of them; -1 refused, with *report filled: the target lies on a source, inside
// it or over it, or no existing folder above it can be found. Nothing is created or opened for
// writing.
// Storage that cannot be seen (see guard_options_s) is refused unless options allow it. A target
// in /dev that is not a device is refused.
int platform_guard_write(const QString &target, const QStringList &sources, guard_role_e role,
                         guard_report_s *report = nullptr, const guard_options_s &options = {});

// The same for what an open descriptor names (a folder to create files in, a file or device to be
// written); shown names it in the refusal.
int platform_guard_fd(int fd, const QString &shown, const QStringList &sources, guard_role_e role,
                      guard_report_s *report = nullptr, const guard_options_s &options = {});

// Opens the folder every output of a run is made in, judged as a handle: the longest existing part
// of the path is opened and judged before anything is made, the missing folders are then made
// below that handle (create), and the result is judged again. 0 with out open; -1 refused or
// failed (report says why; report->error is the errno of a failure to open or make).
int platform_guard_open_folder(const QString &folder, bool create, const QStringList &sources, guard_role_e role,
                               output_dir_c &out, guard_report_s *report = nullptr,
                               const guard_options_s &options = {});

// Whether name, in a folder opened by platform_guard_open_folder, may be written or replaced: 0
// when it does not exist or is a file apart from every source; -1 when it is a link, or is a
// source (a hard link of an image, the image itself), or cannot be looked at.
int platform_guard_name(const output_dir_c &folder, const QByteArray &name, const QStringList &sources,
                        guard_role_e role, guard_report_s *report = nullptr);

// The name by which the guard judges an open source: what its descriptor is now (the file or
// device it was opened on, whatever has since been renamed, replaced or unlinked), or, for a
// source read through a container library, its file's name. Give it in sources beside the name
// the user gave.
class source_c;
QString platform_guard_source_name(const source_c &source);

// What a block device holds, for the question before it is written whole.
struct guard_device_s {
    bool is_device = false; // target is a block device node
    uint64_t size = 0;      // bytes
    QString holds;          // the file system or partition table libblkid finds ("ext4", "dos"), or empty
};
// 0 with *out filled (is_device false for anything but a block device); -1 when a block device
// cannot be opened to look.
int platform_guard_device(const QString &target, guard_device_s *out);

// Opens a regular file of a mounted volume for reading without changing its access time (O_NOATIME).
// The descriptor, or -1; errno EPERM when that cannot be promised (the kernel refuses O_NOATIME to
// this user for this file, or the file system is FUSE, which keeps access times itself), and the
// caller should read the file another way (through the device).
int platform_open_untouched(const QString &path);
