/*
 * Read-only byte sources over files, block devices and memory. file_source_c opens a path, clamps
 * the requested window to the real size that platform_fd_size reports, and reads it with pread.
 * memory_source_c copies from a buffer, and shared_source_c forwards every call to a source held
 * through a shared_ptr. Medium keys name what a path or descriptor leads to, behind a leading
 * control character.
 */
#include "platform/source.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

bool source_c::read_exact(uint64_t pos, void *buf, size_t len) const
{
    return read_at(pos, buf, len) == static_cast<int64_t>(len);
}

namespace {

// Block devices are keyed by the device number they stand for, so two nodes for one device share a
// key. Files are keyed by device and inode, so a renamed file keeps its key.
QString key_of(const struct stat &st)
{
    if (S_ISBLK(st.st_mode))
        return QStringLiteral("\x01" "block %1").arg(quint64(st.st_rdev));
    return QStringLiteral("\x01" "file %1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

} // namespace

QString platform_medium_key(const QString &path)
{
    // A key passed in again comes back unchanged, so converting twice is harmless.
    if (platform_is_medium_key(path))
        return path;
    struct stat st {};
    // A path that cannot be stat'ed, such as an in-memory medium's name, is its own key.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return path;
    return key_of(st);
}

QString platform_medium_key_fd(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return key_of(st);
}

bool platform_is_medium_key(const QString &text) { return text.startsWith(QChar(1)); }

int64_t platform_fd_size(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return -1;
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        // stat gives no size for a block device, so the kernel is asked for the byte count.
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0)
            return -1;
        return static_cast<int64_t>(bytes);
    }
    if (S_ISREG(st.st_mode))
        return st.st_size;
    return -1;
}

file_source_c::~file_source_c()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<file_source_c> file_source_c::open(const QString &path, uint64_t offset,
                                                   uint64_t length, int *error)
{
    // The name as the file system holds it: a name that is not UTF-8 came in through encodeName.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    const int64_t total = platform_fd_size(fd);
    // An offset equal to the size is accepted and gives an empty source; only one past it fails
    // with ERANGE.
    if (total < 0 || offset > static_cast<uint64_t>(total)) {
        if (error)
            *error = total < 0 ? EINVAL : ERANGE;
        ::close(fd);
        return nullptr;
    }
    auto src = std::unique_ptr<file_source_c>(new file_source_c);
    src->fd_ = fd;
    src->offset_ = offset;
    const uint64_t avail = static_cast<uint64_t>(total) - offset;
    // For example, a size of 1000, an offset of 200 and length UINT64_MAX leave 800 available, so
    // length_ becomes 800.
    src->length_ = length < avail ? length : avail;
    src->path_ = path;
    src->key_ = platform_medium_key_fd(fd);
    if (error)
        *error = 0;
    return src;
}

int64_t file_source_c::read_at(uint64_t pos, void *buf, size_t len) const
{
    size_t good = 0;
    // The good count is dropped: read_at only reports the byte count or -1.
    return read_upto(pos, buf, len, &good);
}

int64_t file_source_c::read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const
{
    *good = 0;
    // Reading at or past the end of the window returns 0 bytes, not an error.
    if (pos >= length_)
        return 0;
    if (len > length_ - pos)
        len = static_cast<size_t>(length_ - pos);
    auto *out = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd_, out + done, len - done,
                                  static_cast<off_t>(offset_ + pos + done));
        if (n < 0) {
            // An interrupted pread is retried at the same spot, so bytes already read are kept.
            if (errno == EINTR)
                continue;
            // The kernel hands out what it read before a failing page as a short read; the
            // next read, at the failure, fails.
            *good = done;
            return -1;
        }
        if (n == 0)
            break; // the file shrank under us
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t memory_source_c::read_at(uint64_t pos, void *buf, size_t len) const
{
    const uint64_t total = size();
    // The read is clamped like the file source. For example, with size 10, pos 8 and len 4, it
    // copies 2 bytes and returns 2.
    if (pos >= total)
        return 0;
    if (len > total - pos)
        len = static_cast<size_t>(total - pos);
    std::memcpy(buf, data_.constData() + pos, len);
    return static_cast<int64_t>(len);
}

namespace {

class shared_source_c final : public source_c {
public:
    // Holding the shared_ptr keeps the underlying source alive for as long as this wrapper exists.
    explicit shared_source_c(std::shared_ptr<source_c> shared) : shared_(std::move(shared)) {}
    int64_t read_at(uint64_t pos, void *buf, size_t len) const override { return shared_->read_at(pos, buf, len); }
    int64_t read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const override
    {
        return shared_->read_upto(pos, buf, len, good);
    }
    uint64_t size() const override { return shared_->size(); }
    QString description() const override { return shared_->description(); }
    int native_fd() const override { return shared_->native_fd(); }
    QString medium_key() const override { return shared_->medium_key(); }

private:
    std::shared_ptr<source_c> shared_;
};

} // namespace

std::unique_ptr<source_c> platform_share_source(std::shared_ptr<source_c> shared)
{
    if (!shared)
        return nullptr;
    return std::make_unique<shared_source_c>(std::move(shared));
}
