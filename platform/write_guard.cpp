#include "platform/write_guard.h"

#include "platform/drives.h"
#include "platform/mounts.h"
#include "platform/sysfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <blkid/blkid.h>
#include <cerrno>
#include <fcntl.h>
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
    enum kind_e { disk, file, other } kind = disk;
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

void fs_units(dev_t st_dev, bool strong, const QString &via, QList<unit_s> &out, int depth);

void file_units(const QString &path, const struct stat &st, uint64_t lo, uint64_t hi, bool strong, const QString &via,
                QList<unit_s> &out, int depth)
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
    fs_units(st.st_dev, false, via, out, depth + 1);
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
    if (!backing.isEmpty()) {
        const QString file = QString::fromUtf8(backing);
        const QString path = under_root(file);
        const uint64_t offset = attr_number(dir + QStringLiteral("/loop/offset"));
        struct stat st {};
        const uint64_t end = hi > whole - offset ? whole : offset + hi;
        if (stat_path(path, st) && S_ISBLK(st.st_mode)) {
            device_units(st.st_rdev, offset + std::min(lo, whole - offset), end, strong,
                         joined(via, QStringLiteral("backed by ") + file), out, depth + 1);
            return;
        }
        if (stat_path(path, st) && S_ISREG(st.st_mode)) {
            file_units(file, st, offset + std::min(lo, whole - offset), end, strong,
                       joined(via, QStringLiteral("backed by ") + file), out, depth + 1);
            return;
        }
        // A backing file that is gone ("(deleted)") or unreadable: the loop device stands for it.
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

// The mount table entry of a file system by its st_dev.
mount_entry_s mount_of(dev_t st_dev)
{
    for (const mount_entry_s &m : platform_mount_table())
        if (m.devno == st_dev)
            return m;
    return {};
}

// The storage under the file system whose files have st_dev.
void fs_units(dev_t st_dev, bool strong, const QString &via, QList<unit_s> &out, int depth)
{
    if (depth > max_depth)
        return;
    if (major(st_dev) != 0) {
        device_units(st_dev, 0, whole, strong, joined(via, QStringLiteral("on ") + device_name(st_dev)), out, depth);
        return;
    }
    // No disk number of its own (FUSE such as ntfs-3g on a file, btrfs, tmpfs, network file
    // systems): the mount table names its source.
    const mount_entry_s m = mount_of(st_dev);
    struct stat st {};
    if (m.source.startsWith(QLatin1Char('/')) && stat_path(under_root(m.source), st)) {
        if (S_ISBLK(st.st_mode)) {
            device_units(st.st_rdev, 0, whole, strong, joined(via, QStringLiteral("on ") + m.source), out, depth + 1);
            return;
        }
        if (S_ISREG(st.st_mode)) {
            file_units(m.source, st, 0, whole, strong, joined(via, QStringLiteral("on ") + m.source), out, depth + 1);
            return;
        }
    }
    const QString name = m.source.isEmpty() ? QStringLiteral("a file system without a disk") : m.source;
    out.append({unit_s::other, st_dev, 0, 0, whole, strong, joined(via, QStringLiteral("on ") + name)});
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
        file_units(path, st, 0, whole, true, QString(), out, 0);
        // The image's own bytes; where its file system lives only counts for raw writes.
        for (qsizetype i = 1; i < out.size(); ++i)
            out[i].strong = false;
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        kind = source_volume; // a mount point: the file system mounted there
        fs_units(st.st_dev, true, QString(), out, 0);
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

// A source as the refusal names it: its real path where it has one.
QString source_display(const QString &name)
{
    const QString real = QFileInfo(name).canonicalFilePath();
    return real.isEmpty() ? name : real;
}

} // namespace

int platform_guard_write(const QString &target, const QStringList &sources, guard_role_e role, guard_report_s *report)
{
    guard_report_s dummy;
    guard_report_s &r = report ? *report : dummy;
    r = guard_report_s{};
    r.target = QFileInfo(target).absoluteFilePath();
    const QString what = role == guard_recovering ? QStringLiteral("folder") : QStringLiteral("file");

    target_s t;
    if (!resolve_target(target, t)) {
        r.text = QStringLiteral("cannot tell where %1 lies").arg(r.target);
        return -1;
    }
    QList<unit_s> writes;
    if (t.leaf && S_ISBLK(t.st.st_mode)) {
        device_units(t.st.st_rdev, 0, whole, true, QString(), writes, 0);
    } else if (t.leaf && S_ISREG(t.st.st_mode)) {
        file_units(t.path, t.st, 0, whole, true, QString(), writes, 0);
    } else if (!t.leaf || S_ISDIR(t.st.st_mode)) {
        fs_units(t.st.st_dev, false, QString(), writes, 0);
    }

    for (const QString &name : sources) {
        QList<unit_s> held;
        source_kind_e kind = source_image;
        // A name that leads nowhere holds nothing that a write could hit.
        if (name.isEmpty() || !source_units(name, held, kind))
            continue;
        for (const unit_s &w : writes)
            for (const unit_s &p : held)
                if (overlaps(w, p) && (w.strong || p.strong)) {
                    r.source = name;
                    bool reached = false;
                    r.found = chain_to(w.via, source_display(name), &reached);
                    if (r.found.startsWith(QLatin1String("on ")))
                        r.found.remove(0, 3);
                    r.text = refusal_text(what, t, r.target, w, p, source_display(name), role_text(role, kind));
                    return -1;
                }
    }
    return 0;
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
