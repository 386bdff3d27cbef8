// QCOW2 images through libqcow.

#include "platform/container_source.h"

#include <libqcow.h>

namespace {

using qcow_base_s =
    libyal_file_traits_s<libqcow_file_t, libqcow_error_t, libqcow_file_initialize, libqcow_file_open,
                         libqcow_file_get_media_size, libqcow_file_read_buffer_at_offset, libqcow_file_close,
                         libqcow_file_free, LIBQCOW_OPEN_READ, libqcow_check_file_signature>;

// Damaged guest ranges for each open handle, filled at open and dropped at close. One map serves
// every QCOW2 source in the process.
damaged_areas_c damaged_areas;

struct qcow_traits_s : qcow_base_s {
    static int open(handle_t *h, const QString &path)
    {
        QList<byte_range_s> damaged;
        // The tables are checked before libqcow opens the file, so a file the check rejects is
        // never handed to libqcow.
        if (qcow_damaged_areas(path, &damaged) != 0 || qcow_base_s::open(h, path) != 1)
            return -1;
        damaged_areas.set(h, std::move(damaged));
        return 1;
    }
    static int64_t read(handle_t *h, void *buf, size_t len, uint64_t pos, const QString &medium)
    {
        const uint64_t stop = damaged_areas.stop(h, pos, len, medium);
        // When the damaged map leaves no byte before stop, the read fails. Otherwise only [pos,
        // stop) goes to libqcow.
        return stop == pos ? -1 : qcow_base_s::read(h, buf, static_cast<size_t>(stop - pos), pos);
    }
    static void close(handle_t *h)
    {
        qcow_base_s::close(h);
        // Removes the handle's entry only after libqcow has closed it.
        damaged_areas.drop(h);
    }
};

} // namespace

int is_qcow_file(const QString &path) { return libyal_source_c<qcow_traits_s>::is_format(path); }

std::unique_ptr<source_c> open_qcow_source(const QString &path) { return libyal_source_c<qcow_traits_s>::open(path); }
