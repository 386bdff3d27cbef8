#include "platform/output_file.h"

#include "platform/output_names.h"

#include <QList>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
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

// A name that stays inside its folder: not empty, no slash, not "." or "..".
bool plain_name(const QByteArray &name)
{
    return !name.isEmpty() && !name.contains('/') && name != "." && name != ".." && !name.contains('\0');
}

// The folder below dir named by its parts, made where missing (create), no link followed. A new
// descriptor, or -errno.
int open_parts(int dir, const QByteArray &relative, bool create)
{
    int cur = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (cur < 0)
        return -errno;
    for (const QByteArray &part : relative.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            ::close(cur);
            return -EINVAL;
        }
        int next = ::openat(cur, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(cur, part.constData(), 0777) != 0 && errno != EEXIST) {
                const int e = errno;
                ::close(cur);
                return -e;
            }
            next = ::openat(cur, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        const int e = errno;
        ::close(cur);
        if (next < 0)
            return e == ELOOP ? -ENOTDIR : -e; // a link where a folder should be
        cur = next;
    }
    return cur;
}

// Temporary files of ours whose program is gone (killed, or the machine went down) are removed
// when their folder is opened for writing again; those of a program still running stay.
void remove_dead_temporaries(int dir)
{
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (!name.startsWith(".vornrecovery-") || !name.endsWith(".part"))
            continue;
        const QList<QByteArray> parts = name.mid(14, name.size() - 19).split('-');
        bool ok = parts.size() == 2;
        const qlonglong pid = ok ? parts[0].toLongLong(&ok) : 0;
        if (ok)
            parts[1].toULongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// The name part of a target given as a path.
QByteArray leaf_of(const QByteArray &target)
{
    const qsizetype slash = target.lastIndexOf('/');
    return slash < 0 ? target : target.mid(slash + 1);
}

} // namespace

output_dir_c::~output_dir_c() { close(); }

output_dir_c::output_dir_c(output_dir_c &&other) noexcept { *this = std::move(other); }

output_dir_c &output_dir_c::operator=(output_dir_c &&other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        rules_ = other.rules_.load();
        other.fd_ = -1;
        const std::lock_guard lock(other.cache_lock_);
        cache_ = std::move(other.cache_);
        other.cache_.clear();
    }
    return *this;
}

void output_dir_c::close()
{
    const std::lock_guard lock(cache_lock_);
    for (const auto &[name, fd] : cache_)
        ::close(fd);
    cache_.clear();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int output_dir_c::open_existing(const QByteArray &path)
{
    close();
    if (path.isEmpty())
        return -ENOENT;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    adopt(fd, path);
    return 0;
}

void output_dir_c::adopt(int fd, const QByteArray &path)
{
    close();
    rules_ = -1;
    fd_ = fd;
    path_ = path;
    if (fd_ >= 0)
        remove_dead_temporaries(fd_);
}

QByteArray output_dir_c::path_of(const QByteArray &relative) const
{
    if (relative.isEmpty())
        return path_;
    return path_.endsWith('/') ? path_ + relative : path_ + '/' + relative;
}

int output_dir_c::open_below(const QByteArray &relative, bool create, output_dir_c &out) const
{
    if (fd_ < 0)
        return -EBADF;
    const int fd = open_parts(fd_, relative, create);
    if (fd < 0)
        return fd;
    out.adopt(fd, path_of(relative));
    return 0;
}

int output_dir_c::folder_fd(const QByteArray &relative, bool create) const
{
    if (fd_ < 0)
        return -EBADF;
    if (relative.isEmpty() || relative == ".")
        return fd_;
    const std::string key = relative.toStdString();
    const std::lock_guard lock(cache_lock_);
    if (const auto it = cache_.find(key); it != cache_.end())
        return it->second;
    const int fd = open_parts(fd_, relative, create);
    if (fd < 0)
        return fd;
    remove_dead_temporaries(fd);
    // A handful of folders is enough: files are written folder by folder.
    if (cache_.size() >= 16) {
        for (const auto &[name, open_fd] : cache_)
            ::close(open_fd);
        cache_.clear();
    }
    cache_.emplace(key, fd);
    return fd;
}

int output_dir_c::stat_name(const QByteArray &name, struct stat *st) const
{
    if (fd_ < 0)
        return -EBADF;
    if (!plain_name(name))
        return -EINVAL;
    return ::fstatat(fd_, name.constData(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

QByteArray output_dir_c::read_head(const QByteArray &name, qint64 n) const
{
    if (fd_ < 0 || !plain_name(name) || n <= 0)
        return {};
    const int fd = ::openat(fd_, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    QByteArray out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out.resize(qsizetype(n));
        const ssize_t got = ::pread(fd, out.data(), size_t(n), 0);
        out.resize(got > 0 ? qsizetype(got) : 0);
    }
    ::close(fd);
    return out;
}

int output_dir_c::remove_name(const QByteArray &name) const
{
    if (fd_ < 0)
        return -EBADF;
    if (!plain_name(name))
        return -EINVAL;
    return ::unlinkat(fd_, name.constData(), 0) == 0 ? 0 : -errno;
}

int64_t output_dir_c::free_bytes() const
{
    struct statvfs st {};
    if (fd_ < 0 || ::fstatvfs(fd_, &st) != 0)
        return -1;
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

int output_dir_c::name_rules() const
{
    int rules = rules_.load();
    if (rules < 0) {
        rules = output_name_rules_of(fd_);
        rules_ = rules;
    }
    return rules;
}

int output_dir_c::sync() const
{
    if (fd_ < 0)
        return -EBADF;
    return ::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS ? 0 : -errno;
}

output_file_c::~output_file_c() { discard(); }

int output_file_c::create_in(const QByteArray &folder)
{
    output_dir_c dir;
    if (const int r = dir.open_existing(folder); r != 0)
        return r;
    return create_in(dir);
}

int output_file_c::create_in(const output_dir_c &folder)
{
    if (!folder.is_open())
        return -EBADF;
    return create_at(folder.fd(), folder.path());
}

int output_file_c::create_at(int dir_fd, const QByteArray &shown_folder)
{
    discard();
    if (dir_fd < 0)
        return -EBADF;
    dir_ = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dir_ < 0)
        return -errno;
    // A short name of our own: the final name may already be as long as the system allows.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = ".vornrecovery-" + QByteArray::number(qlonglong(::getpid())) + '-' +
                                QByteArray::number(temp_counter.fetch_add(1)) + ".part";
        const int fd = ::openat(dir_, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = name;
            shown_ = shown_folder.endsWith('/') ? shown_folder + name : shown_folder + '/' + name;
            return 0;
        }
        if (errno != EEXIST) {
            const int e = errno;
            ::close(dir_);
            dir_ = -1;
            return -e;
        }
    }
    ::close(dir_);
    dir_ = -1;
    return -EEXIST;
}

int output_file_c::create_named(const output_dir_c &folder, const QByteArray &name)
{
    discard();
    if (!folder.is_open())
        return -EBADF;
    if (!plain_name(name))
        return -EINVAL;
    const int fd = ::openat(folder.fd(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -errno;
    fd_ = fd;
    shown_ = folder.path_of(name);
    return 0; // no temporary name: nothing to publish or remove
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
    int r = synced_ || ::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS ? 0 : -errno;
    if (::close(fd_) != 0 && r == 0 && errno != EINTR)
        r = -errno;
    fd_ = -1;
    return r;
}

int output_file_c::sync_data()
{
    if (fd_ < 0)
        return -EBADF;
    // File systems that cannot flush (a pipe, some FUSE file systems) keep the bytes as written.
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS && errno != ENOSYS)
        return -errno;
    synced_ = true;
    return 0;
}

int output_file_c::close_unsynced()
{
    if (fd_ < 0)
        return 0;
    int r = 0;
    if (::close(fd_) != 0 && errno != EINTR)
        r = -errno;
    fd_ = -1;
    synced_ = true; // what is left to wait for is the flush of its file system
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
    if (temp_.isEmpty() || dir_ < 0)
        return -EBADF;
    const QByteArray name = leaf_of(target);
    if (!plain_name(name))
        return -EINVAL;
    if (const int r = close_file(); r != 0)
        return r;
    if (replace) {
        if (::renameat(dir_, temp_.constData(), dir_, name.constData()) != 0)
            return -errno;
        temp_.clear();
        return 0;
    }
    // The kernel's no-replace rename fails when the name is taken, so an existing file is never
    // replaced, not even one that appeared since the name was chosen; one step where the file
    // system has it (ext4, XFS, btrfs, tmpfs).
    if (::renameat2(dir_, temp_.constData(), dir_, name.constData(), RENAME_NOREPLACE) == 0) {
        temp_.clear();
        return 0;
    }
    if (errno == EEXIST)
        return -EEXIST;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -errno;
    // Elsewhere a hard link, which fails as well when the name is taken.
    if (::linkat(dir_, temp_.constData(), dir_, name.constData(), 0) == 0) {
        ::unlinkat(dir_, temp_.constData(), 0);
        temp_.clear();
        return 0;
    }
    const int link_error = errno;
    if (link_error == EEXIST)
        return -EEXIST;
    // File systems without either (FAT and exFAT through FUSE): the name is checked, then taken by
    // rename.
    if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP && link_error != EMLINK)
        return -link_error;
    struct stat st {};
    if (::fstatat(dir_, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return -EEXIST;
    if (::renameat(dir_, temp_.constData(), dir_, name.constData()) != 0)
        return -errno;
    temp_.clear();
    return 0;
}

int output_file_c::publish_as_link(const QByteArray &link_target, const QByteArray &target, bool replace)
{
    if (temp_.isEmpty() || dir_ < 0)
        return -EBADF;
    const QByteArray name = leaf_of(target);
    if (!plain_name(name) || link_target.isEmpty() || link_target.contains('\0'))
        return -EINVAL;
    if (!replace) {
        if (::symlinkat(link_target.constData(), dir_, name.constData()) != 0)
            return -errno;
    } else {
        // Made under a name of its own, then put over the old one in one step.
        const QByteArray link_name = temp_ + ".link";
        if (::symlinkat(link_target.constData(), dir_, link_name.constData()) != 0)
            return -errno;
        if (::renameat(dir_, link_name.constData(), dir_, name.constData()) != 0) {
            const int e = errno;
            ::unlinkat(dir_, link_name.constData(), 0);
            return -e;
        }
    }
    discard_file_keep_folder();
    return 0;
}

void output_file_c::discard_file_keep_folder()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.isEmpty() && dir_ >= 0)
        ::unlinkat(dir_, temp_.constData(), 0);
    temp_.clear();
}

void output_file_c::discard()
{
    synced_ = false;
    discard_file_keep_folder();
    if (dir_ >= 0)
        ::close(dir_);
    dir_ = -1;
}

output_batch_c::output_batch_c(size_t max_files, uint64_t max_bytes)
    : max_files_(max_files ? max_files : 1), max_open_(256), max_bytes_(max_bytes)
{
    // A file waiting open holds two descriptors (the file and its folder); leave room for the rest
    // of the program.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const rlim_t room = limit.rlim_cur > 256 ? (limit.rlim_cur - 256) / 3 : 1;
        if (room < max_open_)
            max_open_ = size_t(room);
    }
    if (max_open_ == 0)
        max_open_ = 1;
    if (max_open_ > max_files_)
        max_open_ = max_files_;
}

output_batch_c::~output_batch_c() { flush(); }

std::string output_batch_c::key_of(const output_file_c &file, const QByteArray &target) const
{
    struct stat st {};
    if (file.folder_fd() < 0 || ::fstat(file.folder_fd(), &st) != 0)
        return {};
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + '/' + leaf_of(target).toStdString();
}

int output_batch_c::reserve(const output_file_c &file, const QByteArray &target, bool replace) const
{
    const QByteArray name = leaf_of(target);
    if (!plain_name(name))
        return -EINVAL;
    if (file.folder_fd() < 0)
        return -EBADF;
    if (replace)
        return 0;
    struct stat st {};
    if (::fstatat(file.folder_fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return -EEXIST;
    if (errno != ENOENT)
        return -errno;
    const std::string key = key_of(file, target);
    if (key.empty())
        return -EBADF;
    return promised_.count(key) ? -EEXIST : 0;
}

void output_batch_c::add(std::unique_ptr<output_file_c> file, const QByteArray &target, bool replace,
                         uint64_t bytes, int64_t tag)
{
    waiting_s w;
    w.key = key_of(*file, target);
    if (!replace && !w.key.empty())
        promised_.insert(w.key);
    // The kernel's own file systems are flushed whole at the end of the batch: the file needs no
    // descriptor until then. FUSE drivers may not see that flush: their files are flushed one by
    // one and stay open.
    // Asked once per file system, not for every file.
    const std::string fs = w.key.substr(0, w.key.find(':'));
    auto known = fuse_.find(fs);
    if (known == fuse_.end() || fs.empty()) {
        struct statfs st {};
        const bool is_fuse = ::fstatfs(file->folder_fd(), &st) != 0 || uint32_t(st.f_type) == 0x65735546;
        known = fuse_.insert_or_assign(fs, is_fuse).first;
    }
    const bool fuse = known->second;
    if (!fuse) {
        if (const int r = file->close_unsynced(); r != 0) {
            failures_.push_back({tag, target, r});
            file->discard();
            promised_.erase(w.key);
            return;
        }
        w.closed = true;
    } else {
        ++open_;
    }
    w.file = std::move(file);
    w.target = target;
    w.replace = replace;
    w.tag = tag;
    waiting_.push_back(std::move(w));
    bytes_ += bytes;
    if (waiting_.size() >= max_files_ || open_ >= max_open_ || bytes_ >= max_bytes_)
        flush();
}

int output_batch_c::flush()
{
    int failed = 0;
    // The data of every file first: by the time a name appears, the bytes under it are on disk.
    // One flush per file system for the closed files: an error it reports (a write the disk
    // refused) cannot be told to one file, so none of that file system's files is trusted.
    std::unordered_map<std::string, int> flushed; // file system -> 0 or -errno
    for (waiting_s &w : waiting_) {
        int r = 0;
        if (w.closed) {
            const std::string fs = w.key.substr(0, w.key.find(':'));
            auto it = flushed.find(fs);
            if (it == flushed.end()) {
                const int folder = w.file->folder_fd();
                const int e = ::syncfs(folder) == 0 ? 0 : -errno;
                it = flushed.emplace(fs, e).first;
            }
            r = it->second;
        } else {
            r = w.file->sync_data();
        }
        if (r != 0) {
            failures_.push_back({w.tag, w.target, r});
            w.file->discard();
            ++failed;
        }
    }
    std::vector<int> folders; // one of each folder that took a name
    std::unordered_set<std::string> seen;
    for (waiting_s &w : waiting_) {
        if (!w.file->has_temporary())
            continue;
        int r = w.file->publish(w.target, w.replace);
        // Taken since it was promised (another program wrote there meanwhile): the next free
        // numbered name, as if it had been taken before.
        for (int n = 2; r == -EEXIST && n <= 100000; ++n)
            r = w.file->publish(output_numbered_name(leaf_of(w.target), n), false);
        if (r != 0) {
            failures_.push_back({w.tag, w.target, r});
            w.file->discard();
            ++failed;
            continue;
        }
        const std::string folder = w.key.substr(0, w.key.find('/'));
        if (seen.insert(folder).second)
            folders.push_back(w.file->folder_fd());
    }
    // New names are entries of their folders: flushed once per folder.
    for (const int fd : folders)
        if (fd >= 0)
            ::fsync(fd);
    waiting_.clear();
    promised_.clear();
    bytes_ = 0;
    open_ = 0;
    return failed;
}

std::vector<output_batch_c::failure_s> output_batch_c::take_failures()
{
    std::vector<failure_s> out;
    out.swap(failures_);
    return out;
}

QByteArray output_numbered_name(const QByteArray &name, int n)
{
    // The extension stays last; a leading dot (".profile") is part of the name.
    qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0)
        dot = name.size();
    return name.left(dot) + " (" + QByteArray::number(n) + ')' + name.mid(dot);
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
