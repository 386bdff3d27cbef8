/*
 * Opens a block device or an image file for synchronous reading and writing, after refusing one
 * that platform_write_protection names. Reads and writes loop over partial transfers and retry on
 * EINTR. A failure is kept in error_ for last_error(). is_raw checks the size and the leading
 * magic bytes before a caller writes by sector offset. Free helpers tell write protection, whether
 * a node is a block device, and a drive's sysfs serial.
 */
#include "platform/drive_write.h"

#include "platform/source.h"
#include "platform/sysfs.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

drive_writer_c::~drive_writer_c()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<drive_writer_c> drive_writer_c::open(const QString &node, int *error)
{
    // A refusal for protection is reported as EROFS, before the node is ever opened for writing.
    if (!platform_write_protection(node).isEmpty()) {
        if (error)
            *error = EROFS;
        return nullptr;
    }
    const QByteArray native = node.toUtf8();
    // No O_CREAT: a drive that is not there must never become a new file.
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_SYNC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    struct stat st {};
    // Character devices, directories and FIFOs are refused along with a failed fstat.
    if (fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        if (error)
            *error = errno ? errno : EINVAL;
        ::close(fd);
        return nullptr;
    }
    auto w = std::unique_ptr<drive_writer_c>(new drive_writer_c);
    w->fd_ = fd;
    w->block_device_ = S_ISBLK(st.st_mode);
    w->node_ = node;
    if (error)
        *error = 0;
    return w;
}

int drive_writer_c::read_at(uint64_t pos, void *buf, size_t len)
{
    auto *out = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < len) {
        // pread may return fewer bytes than asked, so the loop goes on from pos + done until all
        // len bytes are in.
        const ssize_t n = ::pread(fd_, out + done, len - done, static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        // An end of file before len bytes is no errno case, so it becomes EIO.
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int drive_writer_c::write_at(uint64_t pos, const void *buf, size_t len)
{
    const auto *in = static_cast<const uint8_t *>(buf);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pwrite(fd_, in + done, len - done, static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // O_SYNC already waited for the data; fsync also covers the device's write cache flush.
    if (::fsync(fd_) != 0) {
        error_ = errno;
        return -1;
    }
    return 0;
}

int drive_writer_c::read_back(uint64_t pos, void *buf, size_t len)
{
    // The pages are clean after fsync, so the kernel may drop them and read the medium again.
    ::posix_fadvise(fd_, static_cast<off_t>(pos), static_cast<off_t>(len), POSIX_FADV_DONTNEED);
    return read_at(pos, buf, len);
}

int64_t drive_writer_c::size() const { return platform_fd_size(fd_); }

bool drive_writer_c::is_raw(uint64_t expected_size) const
{
    const int64_t actual = size();
    if (actual < 0 || static_cast<uint64_t>(actual) != expected_size)
        return false;
    // A block device of the expected size is taken as raw; only files are checked for a container
    // header.
    if (block_device_)
        return true;
    // Container formats that may happen to have the drive's size: their own headers at the start.
    static const char *const magics[] = {"EVF\x09\x0d\x0a\xff", "EVF2\r\n\x81", "LVF\x09\x0d\x0a\xff",
                                         "KDMV", "# Disk DescriptorFile", "conectix", "vhdxfile",
                                         "QFI\xfb"};
    // Each magic is compared as a prefix over strlen of its bytes. A file shorter than 32 bytes
    // leaves the rest of head zero.
    char head[32] = {};
    if (::pread(fd_, head, sizeof head, 0) < 0)
        return false;
    for (const char *m : magics)
        if (std::memcmp(head, m, std::strlen(m)) == 0)
            return false;
    return true;
}

int drive_writer_c::reread_partition_table()
{
    // An image file has no kernel partition table to reread, so this returns 1 without an ioctl.
    if (!block_device_)
        return 1;
    if (::ioctl(fd_, BLKRRPART) != 0) {
        error_ = errno;
        return -1;
    }
    return 0;
}

QString platform_write_protection(const QString &node)
{
    const QByteArray native = node.toUtf8();
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return {}; // the open that follows says what is wrong
    // The file counts as protected only when no class has a write bit; the mode is shown as four
    // octal digits, such as 0444.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
        return QStringLiteral("%1 is a read-only file (mode %2)")
            .arg(node)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (S_ISBLK(st.st_mode)) {
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        int ro = 0;
        // A node that cannot be opened, or a failed BLKROGET, counts as not marked, and the later
        // open decides.
        const bool marked = fd >= 0 && ::ioctl(fd, BLKROGET, &ro) == 0 && ro != 0;
        if (fd >= 0)
            ::close(fd);
        if (marked)
            return QStringLiteral("the kernel marks %1 read-only").arg(node);
    }
    return {};
}

bool platform_is_block_device(const QString &node)
{
    struct stat st {};
    return ::stat(node.toUtf8().constData(), &st) == 0 && S_ISBLK(st.st_mode);
}

QString platform_drive_serial(const QString &node)
{
    struct stat st {};
    if (::stat(node.toUtf8().constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return {};
    // The device's major:minor numbers pick its sysfs folder, such as sys/dev/block/8:0 under the
    // root. Attributes are tried in order, and the first one that reads non-empty after trimming
    // (at most 256 bytes) is the serial.
    const QString dev = platform_root_path(
        QStringLiteral("sys/dev/block/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)));
    for (const char *attribute : {"device/serial", "serial", "device/wwid", "wwid"}) {
        QFile f(dev + QLatin1Char('/') + QLatin1String(attribute));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.read(256)).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return {};
}
