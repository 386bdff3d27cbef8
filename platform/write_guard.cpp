#include "platform/write_guard.h"
#include "platform/source.h"

#include "platform/drives.h"
#include "platform/mounts.h"
#include "platform/sysfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/output_file.h"

#include <QDirIterator>
#include <QHash>
#include <QSet>

#include <blkid/blkid.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr uint64_t whole = UINT64_MAX;
constexpr int max_depth = 16; // loops of loops of mappings; anything deeper is a cycle
constexpr decltype(statfs::f_type) fuse_magic = 0x65735546;

// One piece of storage that bytes live on: a byte range of a disk (a device with nothing below
// it), of a file (the backing file of a loop device, an image), or a file system the kernel keeps
// without a disk (tmpfs, a network mount). Writes and sources both become lists of these.
struct unit_s {
    // unseen: a file system whose storage cannot be told (a network file system, a FUSE file
    // system whose daemon shows no backing file); a write there may land anywhere.
    enum kind_e { disk, file, other, unseen } kind = disk;
    dev_t dev = 0;  // disk: its number; file: the st_dev of its file system; other: the st_dev
    ino_t ino = 0;  // file only
    uint64_t lo = 0, hi = whole;
    // For a write: true when bytes are written as they are (a device written whole, a file
    // overwritten), false when a file system places them in its free space. For a source: true
    // for the source's own bytes, false for the storage of the file system that holds an image
    // (only a write that ignores that file system can hurt the image there).
    bool strong = true;
    QString via; // how the storage was reached, for the refusal: "/dev/loop0, backed by /x/a.img"
};

bool stat_path(const QString &path, struct stat &st)
{
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// The id of the mount that holds what fd (or path, relative to fd) names; -1 when unknown.
int mount_id_at(int fd, const char *path, int flags)
{
    // Below a folder that stands in for the root (tests), the kernel's numbers mean nothing.
    if (platform_root() != QLatin1String("/"))
        return -1;
    struct statx sx {};
    if (::statx(fd, path, flags | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return -1;
    return int(sx.stx_mnt_id);
}

int mount_id_of(const QByteArray &path) { return path.isEmpty() ? -1 : mount_id_at(AT_FDCWD, path.constData(), 0); }

QByteArray read_attr(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4096).trimmed();
}

uint64_t attr_number(const QString &path)
{
    bool ok = false;
    const uint64_t v = read_attr(path).toULongLong(&ok);
    return ok ? v : 0;
}

// Paths that the kernel names (mount sources, loop backing files) as seen below the root folder.
QString under_root(const QString &path)
{
    if (platform_root() == QLatin1String("/"))
        return path;
    return QDir::cleanPath(platform_root_path(path));
}

QString sysfs_dir(dev_t devno)
{
    return QFileInfo(platform_root_path(QStringLiteral("sys/dev/block/%1:%2").arg(major(devno)).arg(minor(devno))))
        .canonicalFilePath();
}

QString device_name(dev_t devno)
{
    const QString dir = sysfs_dir(devno);
    if (!dir.isEmpty()) {
        const QString mapped = QString::fromUtf8(read_attr(dir + QStringLiteral("/dm/name")));
        if (!mapped.isEmpty())
            return QStringLiteral("/dev/mapper/") + mapped;
        return QStringLiteral("/dev/") + QFileInfo(dir).fileName().replace(QLatin1Char('!'), QLatin1Char('/'));
    }
    return QStringLiteral("device %1:%2").arg(major(devno)).arg(minor(devno));
}

QString joined(const QString &via, const QString &more) { return via.isEmpty() ? more : via + QStringLiteral(", ") + more; }

void fs_units(dev_t st_dev, int mount_id, bool strong, const QString &via, QList<unit_s> &out, int depth);

void file_units(const QString &path, const struct stat &st, int mount_id, uint64_t lo, uint64_t hi, bool strong,
                const QString &via, QList<unit_s> &out, int depth)
{
    unit_s u;
    u.kind = unit_s::file;
    u.dev = st.st_dev;
    u.ino = st.st_ino;
    u.lo = lo;
    u.hi = hi;
    u.strong = strong;
    u.via = via.isEmpty() ? path : via;
    out.append(u);
    // Writing a file can also place new blocks in the file system that holds it.
    fs_units(st.st_dev, mount_id, false, via, out, depth + 1);
}

// The storage under the block device devno, bytes [lo, hi) of it.
void device_units(dev_t devno, uint64_t lo, uint64_t hi, bool strong, const QString &via, QList<unit_s> &out,
                  int depth)
{
    const QString dir = depth > max_depth ? QString() : sysfs_dir(devno);
    if (dir.isEmpty()) {
        out.append({unit_s::disk, devno, 0, lo, hi, strong, via});
        return;
    }
    if (QFileInfo::exists(dir + QStringLiteral("/partition"))) {
        // A partition is a byte range of the disk one folder up.
        const QString disk = QFileInfo(dir).path();
        const dev_t disk_no = platform_parse_devno(read_attr(disk + QStringLiteral("/dev")));
        const uint64_t start = attr_number(dir + QStringLiteral("/start")) * 512;
        uint64_t size = attr_number(dir + QStringLiteral("/size")) * 512;
        if (size == 0 || start + size < start)
            size = whole - start; // unknown: all of the disk from its start
        if (disk_no != 0 && disk_no != devno) {
            device_units(disk_no, start + std::min(lo, size), start + std::min(hi, size), strong, via, out, depth + 1);
            return;
        }
    }
    const QByteArray backing = read_attr(dir + QStringLiteral("/loop/backing_file"));
    if (!backing.isEmpty() || QFileInfo::exists(dir + QStringLiteral("/loop"))) {
        // The loop device itself says which file backs it (device and inode), whatever became of
        // the file's name: unlinked, renamed, or not text. The name serves the messages.
        loop_info64 info {};
        bool have_info = false;
        const QString node = platform_root_path(QStringLiteral("dev/") + QFileInfo(dir).fileName());
        if (const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
            struct stat node_st {};
            have_info = ::fstat(fd, &node_st) == 0 && S_ISBLK(node_st.st_mode) && node_st.st_rdev == devno &&
                        ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
            ::close(fd);
        }
        QByteArray name = backing;
        if (name.endsWith(" (deleted)"))
            name.chop(10);
        const QString file = QString::fromLocal8Bit(name);
        const QByteArray path = platform_root() == QLatin1String("/") ? name : QFile::encodeName(under_root(file));
        const uint64_t offset = have_info ? info.lo_offset : attr_number(dir + QStringLiteral("/loop/offset"));
        const uint64_t end = hi > whole - offset ? whole : offset + hi;
        const QString reached = joined(via, QStringLiteral("backed by ") + (file.isEmpty() ? QStringLiteral("a file") : file));
        struct stat st {};
        const bool named = !path.isEmpty() && ::stat(path.constData(), &st) == 0;
        if (named && S_ISBLK(st.st_mode) && (!have_info || st.st_rdev == dev_t(info.lo_device) ||
                                             (info.lo_device == 0 && info.lo_inode == 0))) {
            device_units(st.st_rdev, offset + std::min(lo, whole - offset), end, strong, reached, out, depth + 1);
            return;
        }
        if (named && S_ISREG(st.st_mode) && (!have_info || (st.st_dev == dev_t(info.lo_device) && st.st_ino == info.lo_inode))) {
            file_units(file, st, mount_id_of(path), offset + std::min(lo, whole - offset), end, strong, reached, out,
                       depth + 1);
            return;
        }
        if (have_info && (info.lo_device != 0 || info.lo_inode != 0)) {
            // The name leads elsewhere or nowhere: the file is known by its device and inode.
            struct stat known {};
            known.st_dev = dev_t(info.lo_device);
            known.st_ino = ino_t(info.lo_inode);
            file_units(file, known, -1, offset + std::min(lo, whole - offset), end, strong, reached, out, depth + 1);
            return;
        }
        // A backing file that cannot be told at all: the loop device stands for it.
    }
    const QDir slaves(dir + QStringLiteral("/slaves"));
    const QStringList below = slaves.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (!below.isEmpty()) {
        // A mapping (LVM, dm-crypt, md RAID) may use any part of each device it is built on.
        for (const QString &name : below) {
            const dev_t slave = platform_parse_devno(read_attr(slaves.filePath(name) + QStringLiteral("/dev")));
            if (slave != 0 && slave != devno)
                device_units(slave, 0, whole, strong, joined(via, QStringLiteral("built on /dev/") + name), out,
                             depth + 1);
        }
        return;
    }
    out.append({unit_s::disk, devno, 0, lo, hi, strong, via});
}

// The mount table, read once for each judgement.
const QList<mount_entry_s> &mount_table(bool reload = false)
{
    thread_local QList<mount_entry_s> table;
    if (reload || table.isEmpty())
        table = platform_mount_table();
    return table;
}

// The mount table entry of a file system: by the mount id where it is known (every btrfs
// subvolume and FUSE file system has a number of its own that the table may not show), else by
// its st_dev.
mount_entry_s mount_of(dev_t st_dev, int mount_id)
{
    if (mount_id >= 0)
        for (const mount_entry_s &m : mount_table())
            if (m.id == mount_id)
                return m;
    for (const mount_entry_s &m : mount_table())
        if (m.devno == st_dev)
            return m;
    return {};
}

// One option's value from a mount's options ("upperdir" from "lowerdir=a,upperdir=b").
QString mount_option(const QString &options, const QString &key)
{
    const QString prefix = key + QLatin1Char('=');
    QString value;
    bool found = false;
    // A comma inside a path is written "\,".
    QString cur;
    for (qsizetype i = 0; i <= options.size(); ++i) {
        if (i == options.size() || (options.at(i) == QLatin1Char(',') && (i == 0 || options.at(i - 1) != QLatin1Char('\\')))) {
            if (cur.startsWith(prefix)) {
                value = cur.mid(prefix.size()).replace(QStringLiteral("\\,"), QStringLiteral(","));
                found = true;
            }
            cur.clear();
            continue;
        }
        cur += options.at(i);
    }
    return found ? value : QString();
}

// The devices of a btrfs file system: all members of the file system whose member is dev.
QList<dev_t> btrfs_members(dev_t dev)
{
    QList<dev_t> out;
    const QString dir = sysfs_dir(dev);
    if (dir.isEmpty())
        return out;
    const QString name = QFileInfo(dir).fileName();
    QDirIterator fs(platform_root_path(QStringLiteral("sys/fs/btrfs")), QDir::Dirs | QDir::NoDotAndDotDot);
    while (fs.hasNext()) {
        const QString devices = fs.next() + QStringLiteral("/devices");
        if (!QFileInfo::exists(devices + QLatin1Char('/') + name))
            continue;
        const QStringList members = QDir(devices).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        for (const QString &member : members) {
            const dev_t no = platform_parse_devno(read_attr(devices + QLatin1Char('/') + member + QStringLiteral("/dev")));
            if (no != 0 && !out.contains(no))
                out.append(no);
        }
        break;
    }
    return out;
}

// A process as the FUSE search sees it.
struct process_s {
    int pid = 0;
    int parent = 0;
    bool serves_fuse = false; // holds /dev/fuse open
};

QList<process_s> processes()
{
    QList<process_s> out;
    const QString proc = platform_root_path(QStringLiteral("proc"));
    const QStringList pids = QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : pids) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        process_s p;
        p.pid = pid;
        const QByteArray stat = read_attr(proc + QLatin1Char('/') + name + QStringLiteral("/stat"));
        const qsizetype close = stat.lastIndexOf(')');
        if (close > 0) {
            const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
            if (fields.size() > 1)
                p.parent = fields[1].toInt();
        }
        const QString fds = proc + QLatin1Char('/') + name + QStringLiteral("/fd");
        const QStringList entries = QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        for (const QString &fd : entries)
            if (QFile::symLinkTarget(fds + QLatin1Char('/') + fd) == QLatin1String("/dev/fuse")) {
                p.serves_fuse = true;
                break;
            }
        out.append(p);
    }
    return out;
}

// The arguments of a process that are not options: as given, and made absolute against its
// working folder.
struct argument_s {
    QString given;
    QString resolved;
};

QList<argument_s> process_arguments(int pid)
{
    const QString dir = platform_root_path(QStringLiteral("proc/%1").arg(pid));
    QFile f(dir + QStringLiteral("/cmdline"));
    QList<argument_s> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QString cwd = QFile::symLinkTarget(dir + QStringLiteral("/cwd"));
    for (const QByteArray &arg : f.read(1 << 20).split('\0')) {
        if (arg.isEmpty() || arg.startsWith('-'))
            continue;
        const QString text = QString::fromLocal8Bit(arg);
        out.append({text, QDir::cleanPath(text.startsWith(QLatin1Char('/')) || cwd.isEmpty()
                                              ? text
                                              : cwd + QLatin1Char('/') + text)});
    }
    return out;
}

void path_units(const QString &path, bool strong, const QString &via, QList<unit_s> &out, int depth);

// A descriptor a process only writes to, or appends to (a log, a descriptor it inherited from
// whoever started it): not where it reads its files back from.
bool log_only(int pid, const QString &fd)
{
    const QByteArray info = read_attr(platform_root_path(QStringLiteral("proc/%1/fdinfo/").arg(pid)) + fd);
    for (const QByteArray &line : info.split('\n'))
        if (line.startsWith("flags:")) {
            bool ok = false;
            const int flags = line.mid(6).trimmed().toInt(&ok, 8);
            return ok && ((flags & O_ACCMODE) == O_WRONLY || (flags & O_APPEND));
        }
    return false;
}

// The storage a FUSE file system keeps its files in: what its daemon (the process serving
// /dev/fuse whose arguments name the mount point) and the processes it started hold open. False
// when no daemon or nothing it holds can be seen.
bool fuse_units(const mount_entry_s &m, bool strong, const QString &via, QList<unit_s> &out, int depth)
{
    const QList<process_s> all = processes();
    const QString target = QDir::cleanPath(m.target);
    // A daemon names its mount point among its arguments; most leave their working folder
    // (fuse2fs goes to /, bindfs into its source), so a relative name is matched by its tail when
    // no argument names the mount point whole. Matching too many only refuses more.
    QList<int> daemons, by_tail;
    for (const process_s &p : all) {
        if (!p.serves_fuse)
            continue;
        for (const argument_s &arg : process_arguments(p.pid)) {
            if (arg.resolved == target) {
                daemons.append(p.pid);
                break;
            }
            QString tail = arg.given;
            while (tail.startsWith(QLatin1String("../")) || tail.startsWith(QLatin1String("./")))
                tail = tail.mid(tail.indexOf(QLatin1Char('/')) + 1);
            if (!tail.isEmpty() && !arg.given.startsWith(QLatin1Char('/')) &&
                target.endsWith(QLatin1Char('/') + QDir::cleanPath(tail)))
                by_tail.append(p.pid);
        }
    }
    if (daemons.isEmpty())
        daemons = by_tail;
    if (daemons.isEmpty())
        return false;
    // The daemon's children too (nbdfuse starts the nbdkit that reads the image).
    for (int round = 0; round < 3; ++round)
        for (const process_s &p : all)
            if (daemons.contains(p.parent) && !daemons.contains(p.pid))
                daemons.append(p.pid);
    bool seen = false;
    QStringList done;
    QSet<QByteArray> sockets;
    for (const int pid : daemons) {
        const QString fds = platform_root_path(QStringLiteral("proc/%1/fd").arg(pid));
        const QStringList entries = QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        for (const QString &fd : entries) {
            // Standard input and output are where it talks, not where it keeps files (a log).
            if (fd.toInt() <= 2)
                continue;
            const QByteArray link = QFile::encodeName(fds + QLatin1Char('/') + fd);
            const QString name = QFile::symLinkTarget(QString::fromLocal8Bit(link));
            if (name.startsWith(QLatin1String("socket:[")))
                sockets.insert(name.mid(8, name.size() - 9).toLatin1());
            struct stat st {};
            // Through the descriptor link itself: it reaches the file even when its name is gone.
            if (::stat(link.constData(), &st) != 0)
                continue;
            if (name.startsWith(QLatin1String("/dev/fuse")) || name == QLatin1String("/dev/null") ||
                !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) || done.contains(name) ||
                log_only(pid, fd))
                continue;
            done.append(name);
            const QString reached = joined(via, QStringLiteral("served from ") + name);
            if (S_ISBLK(st.st_mode))
                device_units(st.st_rdev, 0, whole, strong, reached, out, depth + 1);
            else if (S_ISREG(st.st_mode))
                file_units(name, st, mount_id_of(link), 0, whole, strong, reached, out, depth + 1);
            else
                fs_units(st.st_dev, mount_id_of(link), strong, reached, out, depth + 1);
            seen = true;
        }
    }
    // A daemon that talks over the network (sshfs through its ssh) keeps its files elsewhere.
    for (const char *table : {"proc/net/tcp", "proc/net/tcp6", "proc/net/udp", "proc/net/udp6"}) {
        QFile f(platform_root_path(QLatin1String(table)));
        if (sockets.isEmpty() || !f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9 && sockets.contains(fields[9]))
                return false;
        }
    }
    return seen;
}

// File systems that keep their files in memory.
bool memory_fs(const QString &type)
{
    return type == QLatin1String("tmpfs") || type == QLatin1String("ramfs") || type == QLatin1String("devtmpfs") ||
           type == QLatin1String("hugetlbfs") || type == QLatin1String("mqueue") || type == QLatin1String("proc") ||
           type == QLatin1String("sysfs") || type == QLatin1String("cgroup2") || type == QLatin1String("devpts");
}

// The storage under the file system whose files have st_dev (and mount id, where known).
void fs_units(dev_t st_dev, int mount_id, bool strong, const QString &via, QList<unit_s> &out, int depth)
{
    if (depth > max_depth)
        return;
    const mount_entry_s m = mount_of(st_dev, mount_id);
    const QString type = m.fstype;
    if (type == QLatin1String("btrfs")) {
        // A btrfs file's st_dev is its subvolume's own number: the members are what hold it.
        struct stat st {};
        if (m.source.startsWith(QLatin1Char('/')) && stat_path(under_root(m.source), st) && S_ISBLK(st.st_mode)) {
            QList<dev_t> members = btrfs_members(st.st_rdev);
            if (members.isEmpty())
                members.append(st.st_rdev);
            for (const dev_t member : members)
                device_units(member, 0, whole, strong, joined(via, QStringLiteral("on ") + device_name(member)), out,
                             depth + 1);
            return;
        }
    }
    if (type == QLatin1String("overlay")) {
        // New files go to the upper folder, by way of the work folder.
        bool any = false;
        for (const char *key : {"upperdir", "workdir"}) {
            const QString dir = mount_option(m.options, QLatin1String(key));
            if (!dir.isEmpty()) {
                path_units(dir, strong, joined(via, QStringLiteral("in ") + dir), out, depth + 1);
                any = true;
            }
        }
        if (any)
            return;
        out.append({unit_s::other, st_dev, 0, 0, whole, strong, joined(via, QStringLiteral("on a read-only overlay"))});
        return;
    }
    if (major(st_dev) != 0) {
        device_units(st_dev, 0, whole, strong, joined(via, QStringLiteral("on ") + device_name(st_dev)), out, depth);
        return;
    }
    // No disk number of its own (FUSE such as ntfs-3g on a file, tmpfs, network file systems):
    // the mount table names its source.
    struct stat st {};
    bool named = false; // the source names where the files are kept
    if (m.source.startsWith(QLatin1Char('/')) && stat_path(under_root(m.source), st)) {
        named = S_ISBLK(st.st_mode) || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
        if (S_ISBLK(st.st_mode)) {
            device_units(st.st_rdev, 0, whole, strong, joined(via, QStringLiteral("on ") + m.source), out, depth + 1);
            if (!type.startsWith(QLatin1String("fuse")))
                return;
        } else if (S_ISREG(st.st_mode)) {
            file_units(m.source, st, mount_id_of(QFile::encodeName(under_root(m.source))), 0, whole, strong,
                       joined(via, QStringLiteral("on ") + m.source), out, depth + 1);
            if (!type.startsWith(QLatin1String("fuse")))
                return;
        } else if (S_ISDIR(st.st_mode) && type.startsWith(QLatin1String("fuse"))) {
            // A view of another folder (bindfs): the folder's own storage.
            path_units(m.source, strong, joined(via, QStringLiteral("a view of ") + m.source), out, depth + 1);
        }
    }
    if (type.startsWith(QLatin1String("fuse"))) {
        // The daemon may read more than its source names (or a source named relative to its own
        // working folder, as fuse2fs keeps it): what it holds open tells.
        if (fuse_units(m, strong, joined(via, QStringLiteral("on ") + m.target), out, depth + 1))
            return;
        if (named)
            return;
        out.append({unit_s::unseen, st_dev, 0, 0, whole, strong,
                    joined(via, QStringLiteral("on the FUSE file system %1 (%2), whose storage cannot be seen")
                                    .arg(m.target, type))});
        return;
    }
    if (memory_fs(type) || (m.id < 0 && type.isEmpty())) {
        const QString name = m.source.isEmpty() ? QStringLiteral("a file system without a disk") : m.source;
        out.append({unit_s::other, st_dev, 0, 0, whole, strong, joined(via, QStringLiteral("on ") + name)});
        return;
    }
    out.append({unit_s::unseen, st_dev, 0, 0, whole, strong,
                joined(via, QStringLiteral("on %1 (%2), whose storage cannot be seen").arg(m.target, type))});
}

// The storage under an existing path (a folder or a file) of a file system.
void path_units(const QString &path, bool strong, const QString &via, QList<unit_s> &out, int depth)
{
    struct stat st {};
    const QByteArray bytes = QFile::encodeName(under_root(path));
    if (depth > max_depth || ::stat(bytes.constData(), &st) != 0)
        return;
    if (S_ISREG(st.st_mode))
        file_units(path, st, mount_id_of(bytes), 0, whole, strong, via, out, depth);
    else if (S_ISBLK(st.st_mode))
        device_units(st.st_rdev, 0, whole, strong, via, out, depth);
    else
        fs_units(st.st_dev, mount_id_of(bytes), strong, via, out, depth);
}

bool overlaps(const unit_s &a, const unit_s &b)
{
    if (a.kind != b.kind || a.dev != b.dev || (a.kind == unit_s::file && a.ino != b.ino))
        return false;
    return a.lo < b.hi && b.lo < a.hi;
}

// The existing path a target resolves to: the target itself (through any symlinks, dangling
// ones too: writing there creates the link's target), or the nearest existing folder above it.
struct target_s {
    QString path;
    struct stat st {};
    int mount_id = -1;
    bool leaf = false; // the target itself exists
};

bool resolve_target(const QString &given, target_s &out)
{
    QString p = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    bool leaf = true;
    for (int hops = 0; hops < 80; ++hops) {
        if (stat_path(p, out.st)) {
            const QString real = QFileInfo(p).canonicalFilePath();
            out.path = real.isEmpty() ? p : real;
            out.leaf = leaf;
            out.mount_id = mount_id_of(QFile::encodeName(out.path));
            return true;
        }
        struct stat lst {};
        if (::lstat(QFile::encodeName(p).constData(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            const QString link = QFile::symLinkTarget(p);
            if (!link.isEmpty()) {
                p = QDir::cleanPath(link);
                continue;
            }
        }
        const QString parent = QFileInfo(p).path();
        if (parent == p)
            return false;
        p = parent;
        leaf = false;
    }
    return false;
}

// The path an open descriptor stands for, for messages.
QString fd_path(int fd)
{
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    return link.isEmpty() ? QStringLiteral("(an open folder)") : link;
}

bool target_of_fd(int fd, target_s &out)
{
    if (fd < 0 || ::fstat(fd, &out.st) != 0)
        return false;
    out.path = fd_path(fd);
    out.leaf = true;
    out.mount_id = mount_id_at(fd, "", AT_EMPTY_PATH);
    return true;
}

enum source_kind_e { source_disk, source_volume, source_image };

// The storage a source's bytes live on, and what kind of thing it is. False when it cannot be
// found at all.
bool source_units(const QString &name, QList<unit_s> &out, source_kind_e &kind)
{
    QString path = name;
    struct stat st {};
    if (!stat_path(path, st)) {
        // "<image>#<n>": a partition of an image file; a listed volume by its name.
        const qsizetype hash = name.lastIndexOf(QLatin1Char('#'));
        volume_location_s loc;
        if (hash > 0 && stat_path(name.left(hash), st)) {
            path = name.left(hash);
        } else if (platform_locate_volume(name, loc) == 0 && stat_path(loc.volume_node, st)) {
            path = loc.volume_node;
        } else {
            return false;
        }
    }
    if (S_ISBLK(st.st_mode)) {
        const QString dir = sysfs_dir(st.st_rdev);
        kind = !dir.isEmpty() && QFileInfo::exists(dir + QStringLiteral("/partition")) ? source_volume : source_disk;
        device_units(st.st_rdev, 0, whole, true, QString(), out, 0);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        kind = source_image;
        file_units(path, st, mount_id_of(QFile::encodeName(path)), 0, whole, true, QString(), out, 0);
        // The image's own bytes; where its file system lives only counts for raw writes.
        for (qsizetype i = 1; i < out.size(); ++i)
            out[i].strong = false;
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        kind = source_volume; // a mount point: the file system mounted there
        fs_units(st.st_dev, mount_id_of(QFile::encodeName(path)), true, QString(), out, 0);
        return true;
    }
    return false;
}

QString role_text(guard_role_e role, source_kind_e kind)
{
    const char *noun = kind == source_disk ? "disk" : kind == source_volume ? "volume" : "image";
    switch (role) {
    case guard_recovering: return QStringLiteral("the %1 you are recovering from").arg(QLatin1String(noun));
    case guard_scanning: return QStringLiteral("the %1 being scanned").arg(QLatin1String(noun));
    case guard_copying: return QStringLiteral("the %1 being copied").arg(QLatin1String(noun));
    case guard_repairing: return QStringLiteral("the %1 being repaired").arg(QLatin1String(noun));
    }
    return {};
}

// The chain up to the source where it names it ("on /dev/loop0, backed by /x/a.img" for the
// source /dev/loop0 becomes "on /dev/loop0"); *reached tells whether it did.
QString chain_to(const QString &via, const QString &source, bool *reached)
{
    qsizetype at = via.indexOf(source);
    while (at >= 0) {
        const qsizetype end = at + source.size();
        if (end == via.size() || via.at(end) == QLatin1Char(',')) {
            *reached = true;
            return via.left(end);
        }
        at = via.indexOf(source, at + 1);
    }
    *reached = false;
    return via;
}

// One sentence that says what was found: "the folder /m/rec is on /dev/loop0, the disk you are
// recovering from", "the file /x/b.sav is /x/a.img, the image being scanned", "the device
// /dev/loop0 holds /dev/loop0p1, the volume being copied".
QString refusal_text(const QString &what, const target_s &t, const QString &target, const unit_s &w, const unit_s &p,
                     const QString &source, const QString &role)
{
    bool reached = false;
    const QString chain = chain_to(w.via, source, &reached);
    if (t.leaf && S_ISBLK(t.st.st_mode)) {
        const char *verb = w.lo <= p.lo && w.hi >= p.hi ? (w.lo == p.lo && w.hi == p.hi ? "is" : "holds")
                           : w.lo >= p.lo && w.hi <= p.hi ? "lies inside"
                                                          : "overlaps";
        QString text = QStringLiteral("the device ") + target;
        if (!chain.isEmpty())
            text += QStringLiteral(", ") + chain;
        if (!reached)
            text += QStringLiteral("%1 %2 %3").arg(chain.isEmpty() ? QStringLiteral("") : QStringLiteral(","),
                                                  QLatin1String(verb), source);
        return text + QStringLiteral(", ") + role;
    }
    if (w.kind == unit_s::file && w.strong && w.via == t.path)
        return QStringLiteral("the file %1 is %2, %3").arg(target, source, role);
    QString text = QStringLiteral("the %1 %2 is %3").arg(what, target, chain);
    if (!reached)
        text += (QFileInfo(source).isDir() ? QStringLiteral(", which holds the file system at ")
                                           : QStringLiteral(", which lies on ")) + source;
    return text + QStringLiteral(", ") + role;
}

// A source as the refusal names it: its real path where it has one; an open source by the name
// it has now.
QString source_display(const QString &name)
{
    if (name.startsWith(QLatin1String("/proc/self/fd/")))
        return QFile::symLinkTarget(name).isEmpty() ? name : QFile::symLinkTarget(name);
    const QString real = QFileInfo(name).canonicalFilePath();
    return real.isEmpty() ? name : real;
}

} // namespace

namespace {

// A file seen through a FUSE view of a folder (bindfs) is the file of the same place in that
// folder: writing it writes that file.
void view_file_units(const target_s &t, QList<unit_s> &out)
{
    const mount_entry_s m = mount_of(t.st.st_dev, t.mount_id);
    if (!m.fstype.startsWith(QLatin1String("fuse")) || !m.source.startsWith(QLatin1Char('/')))
        return;
    const QString root = QDir::cleanPath(m.target);
    if (!t.path.startsWith(root + QLatin1Char('/')))
        return;
    const QString mapped = QDir::cleanPath(m.source + t.path.mid(root.size()));
    struct stat st {};
    const QByteArray bytes = QFile::encodeName(under_root(mapped));
    if (::stat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode))
        file_units(mapped, st, mount_id_of(bytes), 0, whole, true,
                   QStringLiteral("%1, seen through %2").arg(mapped, m.target), out, 0);
}

// The judgement itself: the storage a write to t reaches against every source's.
int judge(const target_s &t, const QString &shown, const QStringList &sources, guard_role_e role,
          const guard_options_s &options, guard_report_s &r)
{
    const QString what = role == guard_recovering ? QStringLiteral("folder") : QStringLiteral("file");
    mount_table(true);
    QList<unit_s> writes;
    if (t.leaf && S_ISBLK(t.st.st_mode)) {
        device_units(t.st.st_rdev, 0, whole, true, QString(), writes, 0);
    } else if (t.leaf && S_ISREG(t.st.st_mode)) {
        file_units(t.path, t.st, t.mount_id, 0, whole, true, QString(), writes, 0);
        view_file_units(t, writes);
    } else if (!t.leaf || S_ISDIR(t.st.st_mode)) {
        if (mount_of(t.st.st_dev, t.mount_id).fstype == QLatin1String("devtmpfs")) {
            r.text = QStringLiteral("%1 is in /dev, which holds device nodes, not files; nothing is created there")
                         .arg(shown);
            return -1;
        }
        fs_units(t.st.st_dev, t.mount_id, false, QString(), writes, 0);
    }

    for (const QString &name : sources) {
        QList<unit_s> held;
        source_kind_e kind = source_image;
        // A name that leads nowhere holds nothing that a write could hit.
        if (name.isEmpty() || !source_units(name, held, kind))
            continue;
        for (const unit_s &w : writes)
            for (const unit_s &p : held)
                if (w.kind != unit_s::unseen && overlaps(w, p) && (w.strong || p.strong)) {
                    r.source = name;
                    bool reached = false;
                    r.found = chain_to(w.via, source_display(name), &reached);
                    if (r.found.startsWith(QLatin1String("on ")))
                        r.found.remove(0, 3);
                    r.text = refusal_text(what, t, shown, w, p, source_display(name), role_text(role, kind));
                    return -1;
                }
    }
    // Storage that cannot be seen may be the source itself (a network share of this very disk, a
    // FUSE file system over its image): only when the user says so.
    for (const unit_s &w : writes)
        if (w.kind == unit_s::unseen && !options.allow_unchecked) {
            r.unchecked = true;
            r.found = w.via;
            r.text = QStringLiteral("cannot tell what holds the %1 %2: it is %3").arg(what, shown, w.via);
            return -1;
        }
    return 0;
}

int judge_fd_into(int fd, const QString &shown, const QStringList &sources, guard_role_e role,
                  const guard_options_s &options, guard_report_s &r)
{
    target_s t;
    if (!target_of_fd(fd, t)) {
        r.error = errno;
        r.text = QStringLiteral("cannot tell where %1 lies").arg(shown);
        return -1;
    }
    return judge(t, shown, sources, role, options, r);
}

} // namespace

int platform_guard_write(const QString &target, const QStringList &sources, guard_role_e role, guard_report_s *report,
                         const guard_options_s &options)
{
    guard_report_s dummy;
    guard_report_s &r = report ? *report : dummy;
    r = guard_report_s{};
    r.target = QFileInfo(target).absoluteFilePath();
    target_s t;
    if (!resolve_target(target, t)) {
        r.text = QStringLiteral("cannot tell where %1 lies").arg(r.target);
        return -1;
    }
    return judge(t, r.target, sources, role, options, r);
}

int platform_guard_fd(int fd, const QString &shown, const QStringList &sources, guard_role_e role,
                      guard_report_s *report, const guard_options_s &options)
{
    guard_report_s dummy;
    guard_report_s &r = report ? *report : dummy;
    r = guard_report_s{};
    r.target = shown;
    target_s t;
    if (!target_of_fd(fd, t)) {
        r.text = QStringLiteral("cannot tell where %1 lies").arg(shown);
        return -1;
    }
    return judge(t, shown, sources, role, options, r);
}

int platform_guard_open_folder(const QString &folder, bool create, const QStringList &sources, guard_role_e role,
                               output_dir_c &out, guard_report_s *report, const guard_options_s &options)
{
    guard_report_s dummy;
    guard_report_s &r = report ? *report : dummy;
    r = guard_report_s{};
    if (folder.isEmpty()) {
        r.error = ENOENT;
        r.text = QStringLiteral("no folder was named");
        return -1;
    }
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    r.target = absolute;
    // The longest existing part of the path, opened step by step (links followed as the user
    // meant them: the handle is what is judged).
    // Folders on the way are opened as paths only (O_PATH): a parent the user may pass through
    // but not list is no obstacle.
    int cur = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0) {
        r.error = errno;
        r.text = QStringLiteral("cannot open /: %1").arg(output_error_text(r.error));
        return -1;
    }
    const QList<QByteArray> parts = QFile::encodeName(absolute).split('/');
    QByteArray opened = "/", missing;
    qsizetype i = 0;
    for (; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        const int next = ::openat(cur, parts[i].constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            const int e = errno;
            if (e == ENOENT && create)
                break;
            ::close(cur);
            r.error = e;
            r.text = QStringLiteral("cannot open %1: %2").arg(absolute, output_error_text(e));
            return -1;
        }
        ::close(cur);
        cur = next;
        opened += (opened.endsWith('/') ? "" : "/") + parts[i];
    }
    for (; i < parts.size(); ++i)
        if (!parts[i].isEmpty())
            missing += (missing.isEmpty() ? "" : "/") + parts[i];
    // Judged before anything is made: a refused folder is not created.
    if (judge_fd_into(cur, absolute, sources, role, options, r) != 0) {
        ::close(cur);
        return -1;
    }
    if (missing.isEmpty()) {
        // The folder itself, opened for real from the handle that was judged.
        const int fd = ::openat(cur, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int e = errno;
        ::close(cur);
        if (fd < 0) {
            r.error = e;
            r.text = QStringLiteral("cannot open %1: %2").arg(absolute, output_error_text(e));
            return -1;
        }
        out.adopt(fd, opened);
        return 0;
    }
    output_dir_c base;
    base.adopt(cur, opened);
    output_dir_c made;
    if (const int e = base.open_below(missing, true, made); e != 0) {
        r.error = -e;
        r.text = QStringLiteral("cannot create %1: %2").arg(absolute, output_error_text(e));
        return -1;
    }
    // What was made lies on the file system just judged; judged once more all the same.
    if (judge_fd_into(made.fd(), absolute, sources, role, options, r) != 0)
        return -1;
    out = std::move(made);
    return 0;
}

int platform_guard_name(const output_dir_c &folder, const QByteArray &name, const QStringList &sources,
                        guard_role_e role, guard_report_s *report)
{
    guard_report_s dummy;
    guard_report_s &r = report ? *report : dummy;
    r = guard_report_s{};
    const QString shown = QString::fromLocal8Bit(folder.path_of(name));
    r.target = shown;
    struct stat st {};
    const int e = folder.stat_name(name, &st);
    if (e == -ENOENT)
        return 0;
    if (e != 0) {
        r.error = -e;
        r.text = QStringLiteral("cannot look at %1: %2").arg(shown, output_error_text(e));
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        // What the link leads to tells the user more than that it is a link.
        guard_report_s through;
        if (platform_guard_write(shown, sources, role, &through) != 0 && !through.unchecked) {
            r = through;
            return -1;
        }
        r.text = QStringLiteral("%1 is a link; name the file itself").arg(shown);
        return -1;
    }
    const int fd = ::openat(folder.fd(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        r.error = errno;
        r.text = QStringLiteral("cannot look at %1: %2").arg(shown, output_error_text(r.error));
        return -1;
    }
    guard_options_s lenient;
    lenient.allow_unchecked = true; // the folder was judged; this asks only whether the file is a source
    const int verdict = platform_guard_fd(fd, shown, sources, role, &r, lenient);
    ::close(fd);
    return verdict;
}

int platform_guard_device(const QString &target, guard_device_s *out)
{
    *out = guard_device_s{};
    struct stat st {};
    if (!stat_path(target, st) || !S_ISBLK(st.st_mode))
        return 0;
    out->is_device = true;
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    drive_probe_s probe;
    if (platform_probe_fd(fd, probe) == 0)
        out->size = probe.size_bytes;
    blkid_probe pr = blkid_new_probe();
    if (pr && blkid_probe_set_device(pr, fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE);
        blkid_probe_enable_partitions(pr, 1);
        blkid_probe_set_partitions_flags(pr, BLKID_PARTS_MAGIC);
        const int rc = blkid_do_safeprobe(pr);
        const char *value = nullptr;
        if (rc == 0 && blkid_probe_lookup_value(pr, "TYPE", &value, nullptr) == 0 && value)
            out->holds = QString::fromUtf8(value);
        else if (rc == 0 && blkid_probe_lookup_value(pr, "PTTYPE", &value, nullptr) == 0 && value)
            out->holds = QString::fromUtf8(value) + QStringLiteral(" partition table");
        else if (rc == -2)
            out->holds = QStringLiteral("several signatures");
    }
    if (pr)
        blkid_free_probe(pr);
    ::close(fd);
    return 0;
}

int platform_open_untouched(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    // A FUSE file system (ntfs-3g, exfat-fuse) keeps its access times itself and ignores
    // O_NOATIME: ntfs-3g writes the new time into the volume on the first read.
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || fs.f_type == fuse_magic) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

QString platform_guard_source_name(const source_c &source)
{
    const int fd = source.native_fd();
    return fd >= 0 ? QStringLiteral("/proc/self/fd/%1").arg(fd) : source.description();
}
