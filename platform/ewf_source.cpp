// Expert Witness images (E01/Ex01, with their further segments) through libewf.

#include "platform/container_source.h"

#include <libewf.h>

namespace {

struct ewf_traits_s {
    using handle_t = libewf_handle_t;
    static int done(int r, libewf_error_t *error)
    {
        libewf_error_free(&error);
        return r;
    }
    static int create(handle_t **h)
    {
        libewf_error_t *e = nullptr;
        return done(libewf_handle_initialize(h, &e), e);
    }
    static int open(handle_t *h, const QString &path)
    {
        // The further segments (E02.., Ex02..) are found beside the first by their names.
        const QByteArray name = path.toUtf8();
        libewf_error_t *e = nullptr;
        char **segments = nullptr;
        int count = 0;
        if (libewf_glob(name.constData(), static_cast<size_t>(name.size()), LIBEWF_FORMAT_UNKNOWN,
                        &segments, &count, &e) != 1)
            return done(-1, e);
        int r = libewf_handle_open(h, segments, count, LIBEWF_OPEN_READ, &e);
        libewf_glob_free(segments, count, nullptr);
        // A chunk that cannot be read (bad checksum) is an error, not zeros.
        if (r == 1)
            r = libewf_handle_set_read_zero_chunk_on_error(h, 0, &e);
        // A set with missing or cut segments reads zeros where its data is gone: refused, so
        // that nothing is recovered from data that is not there.
        if (r == 1 && libewf_handle_segment_files_corrupted(h, &e) != 0) {
            libewf_handle_close(h, nullptr);
            r = -1;
        }
        return done(r, e);
    }
    static int media_size(handle_t *h, uint64_t *size)
    {
        libewf_error_t *e = nullptr;
        size64_t s = 0;
        const int r = done(libewf_handle_get_media_size(h, &s, &e), e);
        *size = s;
        return r;
    }
    static int64_t read(handle_t *h, void *buf, size_t len, uint64_t pos)
    {
        libewf_error_t *e = nullptr;
        const ssize_t n = libewf_handle_read_random(h, buf, len, static_cast<off64_t>(pos), &e);
        libewf_error_free(&e);
        return n;
    }
    static void close(handle_t *h) { libewf_handle_close(h, nullptr); }
    static void destroy(handle_t **h) { libewf_handle_free(h, nullptr); }
};

} // namespace

int is_ewf_file(const QString &path)
{
    libewf_error_t *e = nullptr;
    return ewf_traits_s::done(libewf_check_file_signature(path.toUtf8().constData(), &e), e) == 1;
}

std::unique_ptr<source_c> open_ewf_source(const QString &path)
{
    return libyal_source_c<ewf_traits_s>::open(path);
}
