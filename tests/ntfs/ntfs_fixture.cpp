/*
 * Builds a 48 MiB NTFS image for the tests: mkntfs formats a sparse file, ntfs-3g mounts it, and
 * fill drives filler_c through a fixed sequence of writes, a free-space pad and deletions before
 * the image is unmounted. filler_c writes through the mount and records each file's path and bytes
 * in the shared ntfs_fixture_s, then marks entries deleted or reused as it removes them, so tests
 * can compare recovered output with what was written. A failing step stores only the first reason
 * in the fixture's error. The other helpers serve tests that inspect the image: deterministic
 * bytes, stream-to-image offsets, record patching under fixups, attribute lookup and registering
 * the image in volume_list.
 */
#include "tests/ntfs/ntfs_fixture.h"

#include "disk/volume_item.h"
#include "engines/ntfs/ntfs_layout.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstring>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

namespace {


// Writes through the mount at mnt_ and keeps fx_.files in step with it; paths are volume-relative
// and begin with '/', so mnt_ + path is the real location.
class filler_c {
public:
    filler_c(const QString &mnt, ntfs_fixture_s &fx) : mnt_(mnt), fx_(fx) {}

    // Directories are created but not recorded in fx_.files, so tests compare only file contents.
    bool dir(const QString &path) { return QDir().mkpath(mnt_ + path); }
    bool file(const QString &path, const QByteArray &content)
    {
        if (!test_write_file(mnt_ + path, content))
            return fail(QStringLiteral("cannot write ") + path);
        // Only files written through file or sparse are recorded; they start out live, with no
        // modification time.
        fx_.files.append({path, content, false, 0});
        return true;
    }
    // A file with holes: data blocks at the given offsets, size bytes long.
    bool sparse(const QString &path, qint64 size, const QList<qint64> &offsets)
    {
        QFile f(mnt_ + path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
            return fail(QStringLiteral("cannot make ") + path);
        // The recorded content mirrors the file: zeros everywhere except the written blocks.
        QByteArray content(size, 0);
        for (qint64 off : offsets) {
            // Seeding with the offset makes each block differ from the others and stay
            // reproducible.
            const QByteArray block = ntfs_random_bytes(4096, quint32(off));
            f.seek(off);
            f.write(block);
            content.replace(off, block.size(), block);
        }
        f.close();
        fx_.files.append({path, content, false, 0});
        return true;
    }
    // Files created below a directory with the compressed attribute are compressed.
    bool compressed_dir(const QString &path)
    {
        if (!dir(path))
            return false;
        const QByteArray native = QFile::encodeName(mnt_ + path);
        unsigned char v[4] = {};
        // The attribute xattr must come back as exactly 4 bytes; any other length counts as
        // failure.
        if (getxattr(native.constData(), "system.ntfs_attrib_be", v, 4) != 4)
            return fail(QStringLiteral("no ntfs attribute xattr"));
        v[2] |= 0x08; // FILE_ATTRIBUTE_COMPRESSED 0x800, big-endian
        return setxattr(native.constData(), "system.ntfs_attrib_be", v, 4, 0) == 0
            || fail(QStringLiteral("cannot set the compressed attribute"));
    }
    bool pad(const QString &path, qint64 keep)
    {
        // keep bytes of free space are left over; pad.bin is a live file and is not recorded.
        return ntfs_fill_free_space(mnt_ + path, keep) || fail(QStringLiteral("cannot fill ") + path);
    }
    // Gives a file a DOS 8.3 name beside its long one.
    bool dos_name(const QString &path, const QByteArray &short_name)
    {
        const QByteArray native = QFile::encodeName(mnt_ + path);
        return setxattr(native.constData(), "system.ntfs_dos_name", short_name.constData(), size_t(short_name.size()), 0) == 0
            || fail(QStringLiteral("cannot set a DOS name"));
    }
    // Marks every recorded file equal to path or below it, so removing a directory marks its whole
    // subtree.
    bool remove(const QString &path)
    {
        const QString full = mnt_ + path;
        struct stat st {};
        for (fixture_file_s &f : fx_.files) {
            if (f.path == path || f.path.startsWith(path + QLatin1Char('/'))) {
                // The modification time is read before deletion, while the file still exists.
                if (stat(QFile::encodeName(mnt_ + f.path).constData(), &st) == 0)
                    f.modified_time = st.st_mtime;
                f.deleted = true;
                // Files under /fill/ count as reused because their clusters are written over later
                // in fill.
                f.reused = path.startsWith(QStringLiteral("/fill/"));
            }
        }
        const bool ok = QFileInfo(full).isDir() ? QDir(full).removeRecursively() : QFile::remove(full);
        return ok || fail(QStringLiteral("cannot delete ") + path);
    }
    // Returns false so callers can write `ok || fail(...)`; later failures never replace the first
    // reason.
    bool fail(const QString &why)
    {
        if (fx_.error.isEmpty())
            fx_.error = why;
        return false;
    }

private:
    QString mnt_;
    ntfs_fixture_s &fx_;
};

// The order is what shapes the image: fill files, then the pad, then /more, then every even fill
// file freed, then the frag files written into those holes, and only then the other deletions.
bool fill(filler_c &f)
{
    QByteArray text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + QByteArray::number(i) + " of a compressible text file\n";
    QByteArray mixed = ntfs_random_bytes(70000, 7) + QByteArray(90000, 'z') + ntfs_random_bytes(30000, 8);

    // The && chain stops at the first failing step, and fail has already recorded why.
    bool ok = f.file(QStringLiteral("/small.txt"), "resident bytes in the record\n")
        && f.file(QStringLiteral("/keep.txt"), "a live file\n")
        && f.dir(QStringLiteral("/docs"))
        && f.file(QStringLiteral("/docs/a.txt"), "deleted resident\n")
        && f.file(QStringLiteral("/docs/big.bin"), ntfs_random_bytes(300 * 1024 + 123, 1))
        && f.file(QStringLiteral("/docs/live.txt"), "still here\n")
        && f.file(QStringLiteral("/docs/Long File Name.txt"), "has a short name too\n")
        && f.dos_name(QStringLiteral("/docs/Long File Name.txt"), "LONGFI~1.TXT")
        && f.sparse(QStringLiteral("/docs/sparse.bin"), 5 * 1024 * 1024 + 77, {1024 * 1024, 4 * 1024 * 1024})
        && f.compressed_dir(QStringLiteral("/comp"))
        && f.file(QStringLiteral("/comp/text.txt"), text)
        && f.file(QStringLiteral("/comp/mixed.bin"), mixed)
        && f.dir(QStringLiteral("/a/b/c/d/e/f/g/h"))
        && f.file(QStringLiteral("/a/b/c/d/e/f/g/h/deep.txt"), "deep down\n")
        && f.file(QStringLiteral("/a/b/mid.bin"), ntfs_random_bytes(9000, 2))
        && f.dir(QStringLiteral("/names"))
        && f.file(QString::fromUtf8("/names/日本語のファイル.txt"), "ja\n")
        && f.file(QString::fromUtf8("/names/Ελληνικά.txt"), "el\n")
        && f.file(QString::fromUtf8("/names/русский текст.txt"), "ru\n")
        && f.file(QString::fromUtf8("/names/emoji 😀.txt"), "emoji\n")
        && f.dir(QStringLiteral("/fill"));
    // Holes for a fragmented file: every other small file is deleted before it is written, so
    // its runlist outgrows the record and moves into an extension record.
    for (int i = 0; ok && i < 1400; ++i)
        ok = f.file(QStringLiteral("/fill/f%1").arg(i), ntfs_random_bytes(4096, quint32(100 + i)));
    // The volume is then filled up so that the holes are the only free space left.
    ok = ok && f.pad(QStringLiteral("/pad.bin"), 256 * 1024);
    // The MFT zone is gone now, so the MFT grows into the last free clusters: a second run.
    ok = ok && f.dir(QStringLiteral("/more"));
    // These 64 contents are a few bytes each, small enough to stay resident in their records.
    for (int i = 0; ok && i < 64; ++i)
        ok = f.file(QStringLiteral("/more/m%1").arg(i), "m" + QByteArray::number(i) + "\n");
    ok = ok && f.remove(QStringLiteral("/more/m60"));
    // i = 0, 2, …, 1398 frees 700 files of one 4096-byte cluster each; frag.bin then needs 340
    // clusters and frag2.bin 341.
    for (int i = 0; ok && i < 1400; i += 2)
        ok = f.remove(QStringLiteral("/fill/f%1").arg(i));
    // Sizes just under and just over 340 clusters give one partial last cluster (4091 of 4096
    // bytes used) and one extra cluster holding 11 bytes.
    ok = ok && f.file(QStringLiteral("/frag.bin"), ntfs_random_bytes(340 * 4096 - 5, 3))
        && f.file(QStringLiteral("/frag2.bin"), ntfs_random_bytes(340 * 4096 + 11, 4));
    // frag2.bin is removed while frag.bin stays live.
    ok = ok && f.remove(QStringLiteral("/small.txt")) && f.remove(QStringLiteral("/docs/a.txt"))
        && f.remove(QStringLiteral("/docs/big.bin")) && f.remove(QStringLiteral("/docs/sparse.bin"))
        && f.remove(QStringLiteral("/comp/text.txt")) && f.remove(QStringLiteral("/comp/mixed.bin"))
        && f.remove(QStringLiteral("/a")) && f.remove(QStringLiteral("/frag2.bin"))
        && f.remove(QString::fromUtf8("/names/日本語のファイル.txt"))
        && f.remove(QString::fromUtf8("/names/Ελληνικά.txt"))
        && f.remove(QString::fromUtf8("/names/русский текст.txt"))
        && f.remove(QString::fromUtf8("/names/emoji 😀.txt"));
    // Callers still unmount when this is false.
    return ok;
}

} // namespace

// The same n and seed always give the same bytes, so content can be regenerated and compared.
QByteArray ntfs_random_bytes(qsizetype n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}

bool ntfs_mount(const QString &image, const QString &mnt, const QStringList &options)
{
    QStringList args;
    // Options are joined into a single -o argument, e.g. {"ro", "x"} becomes "-o ro,x".
    if (!options.isEmpty())
        args << QStringLiteral("-o") << options.join(QLatin1Char(','));
    // Succeeds only when the tool's result is 0.
    return test_run_tool(QStringLiteral("ntfs-3g"), args << image << mnt) == 0;
}

bool ntfs_unmount(const QString &mnt) { return test_run_tool(QStringLiteral("umount"), {mnt}) == 0; }

bool ntfs_fill_free_space(const QString &path, qint64 keep)
{
    struct statvfs vfs {};
    // statvfs is asked about the parent directory because path does not exist yet.
    if (statvfs(QFile::encodeName(QFileInfo(path).path()).constData(), &vfs) != 0)
        return false;
    // Counts only blocks available to an unprivileged writer, in fragment-size units.
    const qint64 free_bytes = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(1024 * 1024, 'p');
    // Writes in 1 MiB blocks and trims the last one: with 10.5 MiB free and keep 256 KiB, it
    // writes 10 full blocks and then 256 KiB; if free space is at or below keep, nothing is
    // written.
    for (qint64 left = free_bytes - keep; left > 0; left -= block.size())
        if (out.write(block.constData(), qMin<qint64>(left, block.size())) <= 0)
            return false;
    return out.flush();
}

// Linear scan returning the first match; the pointer stays valid only while files is not changed.
const fixture_file_s *ntfs_fixture_s::find(const QString &path) const
{
    for (const fixture_file_s &f : files)
        if (f.path == path)
            return &f;
    return nullptr;
}

// An empty result means everything needed is present; otherwise the first missing piece is
// reported in the order checked.
QString ntfs_fixture_unavailable()
{
    if (!test_have_tool(QStringLiteral("mkntfs")))
        return QStringLiteral("mkntfs is not installed");
    if (!test_have_tool(QStringLiteral("ntfs-3g")))
        return QStringLiteral("ntfs-3g is not installed");
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("FUSE (/dev/fuse) is not available");
    return {};
}

ntfs_fixture_s build_ntfs_fixture(const QString &folder)
{
    ntfs_fixture_s fx;
    fx.image = folder + QStringLiteral("/ntfs.img");
    const QString mnt = folder + QStringLiteral("/mnt");
    QDir().mkpath(mnt);
    // -c 4096 fixes the cluster size, which the hole sizes in fill rely on.
    if (!test_make_sparse_file(fx.image, 48 * 1024 * 1024)
        || test_run_tool(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q"),
                                                    QStringLiteral("-c"), QStringLiteral("4096"), fx.image}) != 0) {
        fx.error = QStringLiteral("mkntfs failed");
        return fx;
    }
    if (!ntfs_mount(fx.image, mnt)) {
        fx.error = QStringLiteral("ntfs-3g could not mount the image (FUSE not usable here?)");
        return fx;
    }
    filler_c filler(mnt, fx);
    const bool filled = fill(filler);
    // Unmounting happens even after a failed fill so the mount point is not left busy; its error
    // is kept only when nothing failed earlier.
    if (!ntfs_unmount(mnt) && fx.error.isEmpty())
        fx.error = QStringLiteral("umount failed");
    if (!filled && fx.error.isEmpty())
        fx.error = QStringLiteral("filling the image failed");
    return fx;
}

// Maps the byte's cluster through the first non-sparse run that covers it, e.g. cluster size 4096,
// run vcn 0, length 10, lcn 100, byte 5000 gives cluster 1 and offset 100*4096 + 5000 = 414600;
// bytes in sparse runs or outside every run give -1.
qint64 ntfs_stream_offset(const std::vector<ntfs::run_s> &runs, uint32_t cluster_size, uint64_t byte)
{
    for (const ntfs::run_s &r : runs)
        if (!r.sparse() && byte / cluster_size >= uint64_t(r.vcn) && byte / cluster_size < uint64_t(r.vcn) + r.length)
            return qint64(uint64_t(r.lcn) * cluster_size + byte - uint64_t(r.vcn) * cluster_size);
    return -1;
}

// Reads the update sequence offset at +4 and its count at +6, then puts the saved bytes back into
// the last two bytes of each 512-byte sector so edit sees the plain record.
void ntfs_patch_record(QByteArray &image, qint64 offset, uint32_t size, const std::function<void(uint8_t *)> &edit)
{
    auto *r = reinterpret_cast<uint8_t *>(image.data() + offset);
    const uint16_t usa = ntfs::le16(r + 4), count = ntfs::le16(r + 6);
    for (uint16_t i = 1; i < count; ++i)
        std::memcpy(r + i * 512 - 2, r + usa + 2 * i, 2);
    edit(r);
    // Reapplies fixups only for sectors inside size: for a 1024-byte record with count 3, bytes
    // 510 and 1022 are saved into the array and replaced by the sequence number at usa.
    for (uint16_t i = 1; i < count && i * 512u <= size; ++i) {
        std::memcpy(r + usa + 2 * i, r + i * 512 - 2, 2);
        std::memcpy(r + i * 512 - 2, r + usa, 2);
    }
}

// Walks attribute headers from the first-attribute offset at 0x14, stepping by each header's
// length at +4, until attr_end or the 1024-byte bound.
int ntfs_attribute_offset(const uint8_t *r, uint32_t type)
{
    uint32_t off = ntfs::le16(r + 0x14);
    while (off + 8 < 1024 && ntfs::le32(r + off) != ntfs::attr_end) {
        if (ntfs::le32(r + off) == type)
            return int(off);
        const uint32_t len = ntfs::le32(r + off + 4);
        // A zero length would never advance the walk, so it ends the search.
        if (len == 0)
            return -1;
        off += len;
    }
    return -1;
}

// Index 0 holds an empty entry, so the image is always volume_list[1], the entry the tests open.
void use_image_as_volume(const QString &image, const QString &mount_point)
{
    volume_item_s item;
    item.device_name = image;
    item.volume_name = image;
    item.file_system = QStringLiteral("NTFS");
    // With no mount point given, the image path stands in for it.
    item.mount_point = mount_point.isEmpty() ? image : mount_point;
    item.disk_number = 0;
    item.partition_number = 0;
    volume_list = {volume_item_s{}, item};
}
