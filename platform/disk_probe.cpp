#include "platform/disk_probe.h"

#include <blkid/blkid.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes at each end of a drive that a copy for probing holds: every table and every superblock a
// whole-drive probe reads lies within them (ZFS labels and RAID superblocks near the end included).
constexpr uint64_t copy_bytes = 2 * 1024 * 1024;

// The drive as a file descriptor: the file or device itself when the source reads it unchanged,
// else a sparse copy of its two ends in memory.
class probe_fd_c {
public:
    explicit probe_fd_c(const source_c &drive)
    {
        const uint64_t size = drive.size();
        if (size == 0 || size > uint64_t(INT64_MAX))
            return;
        const int native = drive.native_fd();
        if (native >= 0 && platform_fd_size(native) == int64_t(size)) {
            fd_ = native;
            return;
        }
        owned_ = memfd_create("vorn-disk-probe", MFD_CLOEXEC);
        if (owned_ < 0 || ftruncate(owned_, off_t(size)) != 0)
            return;
        const uint64_t head = std::min(size, copy_bytes);
        const uint64_t tail_from = size - std::min(size, copy_bytes);
        if (!copy(drive, 0, head) || !copy(drive, std::max(tail_from, head), size - std::max(tail_from, head)))
            return;
        fd_ = owned_;
    }
    ~probe_fd_c()
    {
        if (owned_ >= 0)
            close(owned_);
    }
    probe_fd_c(const probe_fd_c &) = delete;
    probe_fd_c &operator=(const probe_fd_c &) = delete;
    int fd() const { return fd_; }

private:
    bool copy(const source_c &drive, uint64_t offset, uint64_t length)
    {
        std::vector<uint8_t> buf(static_cast<size_t>(length));
        if (length == 0)
            return true;
        const int64_t got = drive.read_at(offset, buf.data(), buf.size());
        // An unreadable or short end stays zero in the copy: nothing is seen there.
        return got <= 0 || pwrite(owned_, buf.data(), size_t(got), off_t(offset)) == got;
    }
    int fd_ = -1;
    int owned_ = -1;
};

// A probe over the whole drive with sectors of sector_size bytes; pr is null when it cannot be set up.
struct probe_s {
    probe_fd_c fd;
    blkid_probe pr = nullptr;
    probe_s(const source_c &drive, uint32_t sector_size) : fd(drive)
    {
        if (fd.fd() < 0)
            return;
        pr = blkid_new_probe();
        if (pr && blkid_probe_set_device(pr, fd.fd(), 0, blkid_loff_t(drive.size())) != 0) {
            blkid_free_probe(pr);
            pr = nullptr;
        }
        if (pr)
            blkid_probe_set_sectorsize(pr, sector_size);
    }
    ~probe_s()
    {
        if (pr)
            blkid_free_probe(pr);
    }
    probe_s(const probe_s &) = delete;
    probe_s &operator=(const probe_s &) = delete;

    bool has(const char *name) const { return blkid_probe_has_value(pr, name) != 0; }
    QString text(const char *name) const
    {
        const char *data = nullptr;
        size_t len = 0;
        if (blkid_probe_lookup_value(pr, name, &data, &len) != 0 || !data)
            return {};
        return QString::fromUtf8(data, len > 0 ? qsizetype(len - 1) : 0);
    }
    size_t length(const char *name) const
    {
        const char *data = nullptr;
        size_t len = 0;
        return blkid_probe_lookup_value(pr, name, &data, &len) == 0 ? len : 0;
    }
};

} // namespace

int platform_probe_disk_label(const source_c &drive, uint32_t sector_size, disk_label_s &out)
{
    out = disk_label_s{};
    out.sector_size = sector_size;
    const probe_s probe(drive, sector_size);
    if (!probe.pr)
        return -1;
    blkid_probe_enable_superblocks(probe.pr, 0);
    blkid_probe_enable_partitions(probe.pr, 1);
    blkid_probe_set_partitions_flags(probe.pr, BLKID_PARTS_MAGIC);
    const int rc = blkid_do_fullprobe(probe.pr);
    if (rc < 0)
        return -1;
    if (rc == 1 || !probe.has("PTTYPE"))
        return 1;
    out.type = probe.text("PTTYPE");
    blkid_partlist list = blkid_probe_get_partitions(probe.pr);
    const int count = list ? blkid_partlist_numof_partitions(list) : 0;
    for (int i = 0; i < count; ++i) {
        blkid_partition part = blkid_partlist_get_partition(list, i);
        if (!part || blkid_partition_get_start(part) < 0 || blkid_partition_get_size(part) < 0)
            continue;
        disk_label_entry_s e;
        e.number = blkid_partition_get_partno(part);
        e.start = uint64_t(blkid_partition_get_start(part));
        e.sectors = uint64_t(blkid_partition_get_size(part));
        e.extended = blkid_partition_is_extended(part) != 0;
        e.logical = blkid_partition_is_logical(part) != 0;
        out.entries.append(e);
    }
    return 0;
}

int platform_find_disk_signatures(const source_c &drive, uint32_t sector_size, QList<disk_signature_s> &out)
{
    out.clear();
    const probe_s probe(drive, sector_size);
    if (!probe.pr)
        return -1;
    blkid_probe_enable_partitions(probe.pr, 0);
    blkid_probe_enable_superblocks(probe.pr, 1);
    blkid_probe_set_superblocks_flags(probe.pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_USAGE | BLKID_SUBLKS_MAGIC |
                                                    BLKID_SUBLKS_BADCSUM);
    // Each call goes on with the next prober, so every signature on the drive is seen once, the way
    // wipefs lists them. The number of probers bounds the loop; the cap is a guard.
    for (int n = 0; n < 1000; ++n) {
        const int rc = blkid_do_probe(probe.pr);
        if (rc == 1)
            return 0;
        if (rc < 0)
            return -1;
        if (!probe.has("TYPE"))
            continue;
        disk_signature_s s;
        s.type = probe.text("TYPE");
        s.usage = probe.text("USAGE");
        s.offset = probe.text("SBMAGIC_OFFSET").toULongLong();
        s.length = std::max<size_t>(1, probe.length("SBMAGIC"));
        out.append(s);
    }
    return 0;
}

QString platform_label_name(const QString &type)
{
    static const struct {
        const char *type, *name;
    } names[] = {{"dos", "MBR (DOS) partition table"},
                 {"gpt", "GPT"},
                 {"mac", "Apple partition map"},
                 {"sun", "Sun disk label"},
                 {"sgi", "SGI disk label"},
                 {"bsd", "BSD disklabel"},
                 {"atari", "Atari partition table"},
                 {"aix", "AIX partition table"},
                 {"solaris", "Solaris VTOC"},
                 {"unixware", "UnixWare partition table"},
                 {"minix", "Minix partition table"},
                 {"PMBR", "protective MBR"}};
    for (const auto &n : names)
        if (type == QLatin1String(n.type))
            return QLatin1String(n.name);
    return type + QStringLiteral(" partition table");
}
