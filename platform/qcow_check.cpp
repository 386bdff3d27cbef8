// A QCOW2 file's tables checked before libqcow reads it: a cluster its L1 and L2 tables name
// beyond the end of the file (a cut or damaged file) is never handed to libqcow, which copies past
// its buffer there; the guest bytes it held are unreadable.

#include "platform/container_source.h"

#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr uint64_t offset_mask = 0x00fffffffffffe00ULL;
constexpr uint64_t compressed_flag = 1ULL << 62;
constexpr uint32_t max_l1_entries = 1u << 22; // 32 MiB of L1 table
// L2 entries looked at, at most (8 TiB of 64 KiB clusters): tables named twice cannot make the
// check run long.
constexpr uint64_t max_l2_entries = uint64_t(1) << 27;

struct fd_s {
    int fd;
    ~fd_s()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool read_exact(int fd, uint64_t pos, void *buf, size_t len)
{
    return pread(fd, buf, len, static_cast<off_t>(pos)) == static_cast<ssize_t>(len);
}

} // namespace

int qcow_damaged_areas(const QString &path, QList<byte_range_s> *damaged)
{
    damaged->clear();
    const fd_s f{::open(path.toUtf8().constData(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || st.st_size <= 0)
        return -1;
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    uint8_t h[48];
    if (!read_exact(f.fd, 0, h, sizeof h))
        return -1;
    const uint32_t version = qFromBigEndian<uint32_t>(h + 4);
    const uint32_t cluster_bits = qFromBigEndian<uint32_t>(h + 20);
    const uint64_t guest_size = qFromBigEndian<uint64_t>(h + 24);
    const uint32_t l1_size = qFromBigEndian<uint32_t>(h + 36);
    const uint64_t l1_offset = qFromBigEndian<uint64_t>(h + 40);
    if (version < 2 || cluster_bits < 9 || cluster_bits > 21 || l1_size > max_l1_entries)
        return -1;
    const uint64_t cluster = uint64_t(1) << cluster_bits;
    // The L1 table must map the whole guest (at most 2^22 x 2^18 x 2^21 bytes: no overflow): a
    // header whose size it cannot cover is damaged, whatever libqcow would make of it.
    if (guest_size == 0 || guest_size > uint64_t(l1_size) * (cluster / 8) * cluster)
        return -1;
    auto inside = [file_size](uint64_t at, uint64_t len) { return at <= file_size && len <= file_size - at; };
    if (!inside(l1_offset, uint64_t(l1_size) * 8))
        return -1;
    std::vector<uint8_t> l1(size_t(l1_size) * 8), l2(cluster);
    if (l1_size && !read_exact(f.fd, l1_offset, l1.data(), l1.size()))
        return -1;
    const uint32_t compressed_bits = 62 - (cluster_bits - 8);
    const uint64_t per_table = cluster / 8; // clusters one L2 table maps
    // Guest clusters [first, first + count) are unreadable; neighbours merge.
    auto lost = [&](uint64_t first, uint64_t count) {
        const uint64_t from = first * cluster, length = count * cluster;
        if (!damaged->isEmpty() && damaged->last().offset + damaged->last().length == from)
            damaged->last().length += length;
        else
            damaged->append({from, length});
    };
    uint64_t entries = 0;
    for (uint32_t i = 0; i < l1_size; ++i) {
        const uint64_t l2_offset = qFromBigEndian<uint64_t>(l1.data() + 8 * i) & offset_mask;
        if (l2_offset == 0)
            continue;
        if ((entries += per_table) > max_l2_entries)
            return -1;
        if (!inside(l2_offset, cluster) || !read_exact(f.fd, l2_offset, l2.data(), l2.size())) {
            lost(i * per_table, per_table);
            continue;
        }
        for (uint64_t j = 0; j < per_table; ++j) {
            const uint64_t e = qFromBigEndian<uint64_t>(l2.data() + 8 * j);
            bool fits = true;
            if (e & compressed_flag) {
                const uint64_t at = e & ((uint64_t(1) << compressed_bits) - 1);
                const uint64_t sectors = ((e & ~compressed_flag & ((uint64_t(1) << 62) - 1)) >> compressed_bits) + 1;
                fits = inside(at, 0) && sectors * 512 <= file_size - (at & ~uint64_t(511)) + 512;
            } else if (const uint64_t at = e & offset_mask; at != 0) {
                fits = inside(at, cluster);
            }
            if (!fits)
                lost(i * per_table + j, 1);
        }
    }
    return 0;
}
