// QCOW2 images through libqcow.

#include "platform/container_source.h"

#include <libqcow.h>

namespace {

struct qcow_traits_s {
    using handle_t = libqcow_file_t;
    static int done(int r, libqcow_error_t *error)
    {
        libqcow_error_free(&error);
        return r;
    }
    static int create(handle_t **h)
    {
        libqcow_error_t *e = nullptr;
        return done(libqcow_file_initialize(h, &e), e);
    }
    static int open(handle_t *h, const QString &path)
    {
        libqcow_error_t *e = nullptr;
        return done(libqcow_file_open(h, path.toUtf8().constData(), LIBQCOW_OPEN_READ, &e), e);
    }
    static int media_size(handle_t *h, uint64_t *size)
    {
        libqcow_error_t *e = nullptr;
        size64_t s = 0;
        const int r = done(libqcow_file_get_media_size(h, &s, &e), e);
        *size = s;
        return r;
    }
    static int64_t read(handle_t *h, void *buf, size_t len, uint64_t pos)
    {
        libqcow_error_t *e = nullptr;
        const ssize_t n = libqcow_file_read_buffer_at_offset(h, buf, len, static_cast<off64_t>(pos), &e);
        libqcow_error_free(&e);
        return n;
    }
    static void close(handle_t *h) { libqcow_file_close(h, nullptr); }
    static void destroy(handle_t **h) { libqcow_file_free(h, nullptr); }
};

} // namespace

int is_qcow_file(const QString &path)
{
    libqcow_error_t *e = nullptr;
    return qcow_traits_s::done(libqcow_check_file_signature(path.toUtf8().constData(), &e), e) == 1;
}

std::unique_ptr<source_c> open_qcow_source(const QString &path)
{
    return libyal_source_c<qcow_traits_s>::open(path);
}
