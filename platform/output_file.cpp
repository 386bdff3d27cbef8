#include "platform/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::atomic<uint32_t> temp_counter{0};

int mkdir_parents(const QByteArray &folder)
{
    if (folder.isEmpty())
        return -ENOENT;
    struct stat st {};
    if (::stat(folder.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
    const qsizetype slash = folder.lastIndexOf('/', folder.endsWith('/') ? folder.size() - 2 : -1);
    if (slash > 0)
        if (const int r = mkdir_parents(folder.left(slash)); r != 0)
            return r;
    if (::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST)
        return -errno;
    return 0;
}

} // namespace

output_file_c::~output_file_c() { discard(); }

int output_file_c::create_in(const QByteArray &folder)
{
    discard();
    // A short name of our own: the final name may already be as long as the system allows.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray path = folder;
        if (!path.endsWith('/'))
            path += '/';
        path += ".vornrecovery-" + QByteArray::number(qlonglong(::getpid())) + '-' +
                QByteArray::number(temp_counter.fetch_add(1)) + ".part";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = path;
            return 0;
        }
        if (errno != EEXIST)
            return -errno;
    }
    return -EEXIST;
}

int output_file_c::write(const void *data, uint64_t n)
{
    if (fd_ < 0)
        return -EBADF;
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const size_t chunk = size_t(n > (uint64_t(1) << 30) ? uint64_t(1) << 30 : n);
        const ssize_t put = ::write(fd_, p, chunk);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (put == 0)
            return -EIO;
        p += put;
        n -= uint64_t(put);
    }
    return 0;
}

int output_file_c::close_file()
{
    if (fd_ < 0)
        return 0;
    // Delayed write errors (a full file system, a quota, a failing disk) show up here at the latest.
    int r = ::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS ? 0 : -errno;
    if (::close(fd_) != 0 && r == 0 && errno != EINTR)
        r = -errno;
    fd_ = -1;
    return r;
}

int output_file_c::set_modified_time(int64_t seconds)
{
    if (fd_ < 0)
        return -EBADF;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    return ::futimens(fd_, times) == 0 ? 0 : -errno;
}

int output_file_c::publish(const QByteArray &target, bool replace)
{
    if (temp_.isEmpty())
        return -EBADF;
    if (const int r = close_file(); r != 0)
        return r;
    if (replace) {
        if (::rename(temp_.constData(), target.constData()) != 0)
            return -errno;
        temp_.clear();
        return 0;
    }
    // A hard link fails when the name is taken, so an existing file is never replaced, not even
    // one that appeared since the name was chosen.
    if (::link(temp_.constData(), target.constData()) == 0) {
        ::unlink(temp_.constData());
        temp_.clear();
        return 0;
    }
    const int link_error = errno;
    if (link_error == EEXIST)
        return -EEXIST;
    // File systems without hard links (FAT, exFAT): the name is checked, then taken by rename.
    if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP && link_error != EMLINK)
        return -link_error;
    if (output_exists(target))
        return -EEXIST;
    if (::rename(temp_.constData(), target.constData()) != 0)
        return -errno;
    temp_.clear();
    return 0;
}

void output_file_c::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.isEmpty()) {
        ::unlink(temp_.constData());
        temp_.clear();
    }
}

QString output_error_text(int error)
{
    if (error < 0)
        error = -error;
    return QString::fromLocal8Bit(std::strerror(error));
}

int64_t output_free_bytes(const QByteArray &path)
{
    struct statvfs st {};
    if (::statvfs(path.constData(), &st) != 0)
        return -1;
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

int output_make_folder(const QByteArray &folder) { return mkdir_parents(folder); }

int output_prepare_folder(const QByteArray &folder)
{
    if (const int r = mkdir_parents(folder); r != 0)
        return r;
    output_file_c probe;
    return probe.create_in(folder); // removed again by its destructor
}

bool output_exists(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}
