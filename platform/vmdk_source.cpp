// VMDK images (descriptor and extent files) through libvmdk.

#include "platform/container_source.h"

#include <libvmdk.h>

namespace {

using vmdk_base_s =
    libyal_file_traits_s<libvmdk_handle_t, libvmdk_error_t, libvmdk_handle_initialize, libvmdk_handle_open,
                         libvmdk_handle_get_media_size, libvmdk_handle_read_buffer_at_offset, libvmdk_handle_close,
                         libvmdk_handle_free, LIBVMDK_OPEN_READ, libvmdk_check_file_signature>;

struct vmdk_traits_s : vmdk_base_s {
    static int open(handle_t *h, const QString &path)
    {
        if (vmdk_base_s::open(h, path) != 1)
            return -1;
        // A descriptor names its extent files; they are opened beside it.
        if (libvmdk_handle_open_extent_data_files(h, nullptr) != 1) {
            libvmdk_handle_close(h, nullptr);
            return -1;
        }
        return 1;
    }
};

} // namespace

int is_vmdk_file(const QString &path) { return libyal_source_c<vmdk_traits_s>::is_format(path); }

std::unique_ptr<source_c> open_vmdk_source(const QString &path) { return libyal_source_c<vmdk_traits_s>::open(path); }
