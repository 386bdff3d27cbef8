// VHD and VHDX images through libvhdi.

#include "platform/container_source.h"

#include <libvhdi.h>

namespace {

struct vhdi_traits_s {
    using handle_t = libvhdi_file_t;
    static int done(int r, libvhdi_error_t *error)
    {
        libvhdi_error_free(&error);
        return r;
    }
    static int create(handle_t **h)
    {
        libvhdi_error_t *e = nullptr;
        return done(libvhdi_file_initialize(h, &e), e);
    }
    static int open(handle_t *h, const QString &path)
    {
        libvhdi_error_t *e = nullptr;
        return done(libvhdi_file_open(h, path.toUtf8().constData(), LIBVHDI_OPEN_READ, &e), e);
    }
    static int media_size(handle_t *h, uint64_t *size)
    {
        libvhdi_error_t *e = nullptr;
        size64_t s = 0;
        const int r = done(libvhdi_file_get_media_size(h, &s, &e), e);
        *size = s;
        return r;
    }
    static int64_t read(handle_t *h, void *buf, size_t len, uint64_t pos)
    {
        libvhdi_error_t *e = nullptr;
        const ssize_t n = libvhdi_file_read_buffer_at_offset(h, buf, len, static_cast<off64_t>(pos), &e);
        libvhdi_error_free(&e);
        return n;
    }
    static void close(handle_t *h) { libvhdi_file_close(h, nullptr); }
    static void destroy(handle_t **h) { libvhdi_file_free(h, nullptr); }
};

} // namespace

int is_vhdi_file(const QString &path)
{
    libvhdi_error_t *e = nullptr;
    return vhdi_traits_s::done(libvhdi_check_file_signature(path.toUtf8().constData(), &e), e) == 1;
}

std::unique_ptr<source_c> open_vhdi_source(const QString &path)
{
    return libyal_source_c<vhdi_traits_s>::open(path);
}
