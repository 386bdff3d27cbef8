// VMDK images (descriptor and extent files) through libvmdk.

#include "platform/container_source.h"

#include <libvmdk.h>

namespace {

struct vmdk_traits_s {
    using handle_t = libvmdk_handle_t;
    static int done(int r, libvmdk_error_t *error)
    {
        libvmdk_error_free(&error);
        return r;
    }
    static int create(handle_t **h)
    {
        libvmdk_error_t *e = nullptr;
        return done(libvmdk_handle_initialize(h, &e), e);
    }
    static int open(handle_t *h, const QString &path)
    {
        libvmdk_error_t *e = nullptr;
        if (libvmdk_handle_open(h, path.toUtf8().constData(), LIBVMDK_OPEN_READ, &e) != 1)
            return done(-1, e);
        // A descriptor names its extent files; they are opened beside it.
        if (libvmdk_handle_open_extent_data_files(h, &e) != 1) {
            libvmdk_handle_close(h, nullptr);
            return done(-1, e);
        }
        return 1;
    }
    static int media_size(handle_t *h, uint64_t *size)
    {
        libvmdk_error_t *e = nullptr;
        size64_t s = 0;
        const int r = done(libvmdk_handle_get_media_size(h, &s, &e), e);
        *size = s;
        return r;
    }
    static int64_t read(handle_t *h, void *buf, size_t len, uint64_t pos)
    {
        libvmdk_error_t *e = nullptr;
        const ssize_t n = libvmdk_handle_read_buffer_at_offset(h, buf, len, static_cast<off64_t>(pos), &e);
        libvmdk_error_free(&e);
        return n;
    }
    static void close(handle_t *h) { libvmdk_handle_close(h, nullptr); }
    static void destroy(handle_t **h) { libvmdk_handle_free(h, nullptr); }
};

} // namespace

int is_vmdk_file(const QString &path)
{
    libvmdk_error_t *e = nullptr;
    return vmdk_traits_s::done(libvmdk_check_file_signature(path.toUtf8().constData(), &e), e) == 1;
}

std::unique_ptr<source_c> open_vmdk_source(const QString &path)
{
    return libyal_source_c<vmdk_traits_s>::open(path);
}
