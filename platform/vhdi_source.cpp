// VHD and VHDX images through libvhdi.

#include "platform/container_source.h"

#include <libvhdi.h>

namespace {
using vhdi_traits_s =
    libyal_file_traits_s<libvhdi_file_t, libvhdi_error_t, libvhdi_file_initialize, libvhdi_file_open,
                         libvhdi_file_get_media_size, libvhdi_file_read_buffer_at_offset, libvhdi_file_close,
                         libvhdi_file_free, LIBVHDI_OPEN_READ, libvhdi_check_file_signature>;
} // namespace

// The shared libyal wrapper decides this with libvhdi_check_file_signature, as named in the traits
// above.
int is_vhdi_file(const QString &path) { return libyal_source_c<vhdi_traits_s>::is_format(path); }

// The traits give the wrapper libvhdi's open, size, read-at-offset, close and free calls, with the
// read-only open flag.
std::unique_ptr<source_c> open_vhdi_source(const QString &path) { return libyal_source_c<vhdi_traits_s>::open(path); }
