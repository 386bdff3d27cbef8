// A VMDK sparse extent's grain tables checked before libvmdk reads it: a grain or a grain table
// placed beyond the end of the file (a cut or damaged copy) would read as zeros that pass for
// data; the guest bytes it held are unreadable instead.

#include "platform/container_source.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t sparse_magic = 0x564d444b; // "KDMV"
constexpr uint64_t gd_at_end = ~uint64_t(0);  // a stream-optimised image keeps its tables at the end
constexpr uint64_t max_tables = 1u << 22;
// Table entries looked at, at most (8 TiB of 64 KiB grains): tables named twice cannot make the
// check run long.
constexpr uint64_t max_entries = uint64_t(1) << 27;

} // namespace

int vmdk_damaged_areas(const QString &path, QList<byte_range_s> *damaged)
{
    damaged->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const uint64_t file_size = uint64_t(file.size());
    const QByteArray h = file.read(80);
    const auto *p = reinterpret_cast<const uchar *>(h.constData());
    if (h.size() < 4 || qFromLittleEndian<quint32>(p) != sparse_magic)
        return 0; // a descriptor file: its extents are checked by the library alone
    if (h.size() < 80)
        return -1;
    const uint64_t capacity = qFromLittleEndian<quint64>(p + 12);   // sectors
    const uint64_t grain = qFromLittleEndian<quint64>(p + 20);      // sectors
    const uint32_t per_table = qFromLittleEndian<quint32>(p + 44);  // grains one table maps
    const uint64_t gd_offset = qFromLittleEndian<quint64>(p + 56);  // sectors
    if (gd_offset == gd_at_end)
        return 0;
    if (grain == 0 || grain > (1u << 16) || per_table == 0 || per_table > (1u << 16) || gd_offset == 0)
        return -1;
    const uint64_t table_span = grain * per_table; // sectors one table maps
    const uint64_t tables = capacity / table_span + (capacity % table_span != 0);
    if (tables > max_tables || gd_offset > file_size / 512)
        return -1;
    auto inside = [file_size](uint64_t sector, uint64_t sectors) {
        return sector <= file_size / 512 && sectors <= file_size / 512 - sector;
    };
    // Guest sectors [first, first + count) are unreadable; neighbours merge.
    auto lost = [&](uint64_t first, uint64_t count) {
        const uint64_t from = first * 512, length = std::min(count, capacity - first) * 512;
        if (!damaged->isEmpty() && damaged->last().offset + damaged->last().length == from)
            damaged->last().length += length;
        else
            damaged->append({from, length});
    };
    std::vector<uchar> directory(size_t(tables) * 4), table(size_t(per_table) * 4);
    if (!file.seek(qint64(gd_offset * 512)) ||
        file.read(reinterpret_cast<char *>(directory.data()), qint64(directory.size())) != qint64(directory.size()))
        return -1;
    uint64_t entries = 0;
    for (uint64_t t = 0; t < tables; ++t) {
        const uint64_t at = qFromLittleEndian<quint32>(directory.data() + 4 * t);
        if (at == 0)
            continue; // nothing written there: zeros by right
        if ((entries += per_table) > max_entries)
            return -1;
        if (!inside(at, (table.size() + 511) / 512) || !file.seek(qint64(at * 512)) ||
            file.read(reinterpret_cast<char *>(table.data()), qint64(table.size())) != qint64(table.size())) {
            lost(t * table_span, table_span);
            continue;
        }
        for (uint64_t g = 0; g < per_table && t * table_span + g * grain < capacity; ++g) {
            const uint64_t sector = qFromLittleEndian<quint32>(table.data() + 4 * g);
            if (sector > 1 && !inside(sector, grain)) // 0: not written, 1: zeros
                lost(t * table_span + g * grain, grain);
        }
    }
    return 0;
}
