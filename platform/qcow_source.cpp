// QCOW2 images through libqcow.

#include "platform/container_source.h"

#include <libqcow.h>

namespace {
using qcow_traits_s =
    libyal_file_traits_s<libqcow_file_t, libqcow_error_t, libqcow_file_initialize, libqcow_file_open,
                         libqcow_file_get_media_size, libqcow_file_read_buffer_at_offset, libqcow_file_close,
                         libqcow_file_free, LIBQCOW_OPEN_READ, libqcow_check_file_signature>;
} // namespace

int is_qcow_file(const QString &path) { return libyal_source_c<qcow_traits_s>::is_format(path); }

std::unique_ptr<source_c> open_qcow_source(const QString &path)
{
    if (!qcow_tables_fit(path))
        return nullptr;
    return libyal_source_c<qcow_traits_s>::open(path);
}
