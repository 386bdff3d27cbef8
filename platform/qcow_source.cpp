// QCOW2 images through libqcow.

#include "platform/container_source.h"

#include <libqcow.h>

#include <QHash>

#include <algorithm>
#include <mutex>

namespace {

using qcow_base_s =
    libyal_file_traits_s<libqcow_file_t, libqcow_error_t, libqcow_file_initialize, libqcow_file_open,
                         libqcow_file_get_media_size, libqcow_file_read_buffer_at_offset, libqcow_file_close,
                         libqcow_file_free, LIBQCOW_OPEN_READ, libqcow_check_file_signature>;

// The guest areas each open file's tables place beyond its end, by handle.
std::mutex damaged_lock;
QHash<libqcow_file_t *, QList<byte_range_s>> damaged_areas;

struct qcow_traits_s : qcow_base_s {
    static int open(handle_t *h, const QString &path)
    {
        QList<byte_range_s> damaged;
        if (qcow_damaged_areas(path, &damaged) != 0 || qcow_base_s::open(h, path) != 1)
            return -1;
        std::lock_guard<std::mutex> guard(damaged_lock);
        damaged_areas.insert(h, std::move(damaged));
        return 1;
    }
    // A damaged area is never handed to the library: the read stops before it (one that starts
    // in it fails), and it is recorded as an unreadable area of the image.
    static int64_t read(handle_t *h, void *buf, size_t len, uint64_t pos, const QString &path)
    {
        uint64_t stop = pos + len;
        {
            std::lock_guard<std::mutex> guard(damaged_lock);
            const QList<byte_range_s> &damaged = damaged_areas[h];
            auto it = std::upper_bound(damaged.begin(), damaged.end(), pos, [](uint64_t p, const byte_range_s &a) {
                return p < a.offset + a.length;
            });
            if (it != damaged.end() && it->offset < stop) {
                bad_sectors_record(path, it->offset, it->length);
                stop = std::max(it->offset, pos);
            }
        }
        if (stop == pos)
            return -1;
        return qcow_base_s::read(h, buf, static_cast<size_t>(stop - pos), pos);
    }
    static void close(handle_t *h)
    {
        qcow_base_s::close(h);
        std::lock_guard<std::mutex> guard(damaged_lock);
        damaged_areas.remove(h);
    }
};

} // namespace

int is_qcow_file(const QString &path) { return libyal_source_c<qcow_traits_s>::is_format(path); }

std::unique_ptr<source_c> open_qcow_source(const QString &path) { return libyal_source_c<qcow_traits_s>::open(path); }
