// Expert Witness images (E01/Ex01, with their further segments) through libewf.

#include "platform/bad_sectors.h"
#include "platform/container_source.h"

#include <libewf.h>

#include <algorithm>

namespace {

// libewf opens a set of segment files, not one name: open is its own, the rest is shared.
int ewf_open_stub(libewf_handle_t *, const char *, int, libewf_error_t **) { return -1; }

using ewf_base_s =
    libyal_file_traits_s<libewf_handle_t, libewf_error_t, libewf_handle_initialize, ewf_open_stub,
                         libewf_handle_get_media_size, libewf_handle_read_random, libewf_handle_close,
                         libewf_handle_free, LIBEWF_OPEN_READ, libewf_check_file_signature>;

struct ewf_traits_s : ewf_base_s {
    // A chunk that fails its checksum reads as what is stored, and libewf lists its sectors: the
    // read stops before such a chunk (one that starts in it fails), and the chunk is recorded as
    // an unreadable area of the image, like a drive's bad sectors.
    static int64_t read(handle_t *h, void *buf, size_t len, uint64_t pos, const QString &medium)
    {
        const int64_t n = ewf_base_s::read(h, buf, len, pos);
        uint32_t errors = 0, sector_bytes = 0;
        if (n <= 0 || libewf_handle_get_number_of_checksum_errors(h, &errors, nullptr) != 1 || errors == 0 ||
            libewf_handle_get_bytes_per_sector(h, &sector_bytes, nullptr) != 1 || sector_bytes == 0)
            return n;
        const uint64_t end = pos + static_cast<uint64_t>(n);
        uint64_t damaged_from = end;
        for (uint32_t i = 0; i < errors; ++i) {
            uint64_t first = 0, count = 0;
            if (libewf_handle_get_checksum_error(h, i, &first, &count, nullptr) != 1 || count == 0 ||
                first > UINT64_MAX / sector_bytes || count > (UINT64_MAX - first * sector_bytes) / sector_bytes)
                continue;
            const uint64_t from = first * sector_bytes, to = from + count * sector_bytes;
            if (from >= end || to <= pos)
                continue;
            bad_sectors_record(medium, from, to - from);
            damaged_from = std::min(damaged_from, std::max(from, pos));
        }
        if (damaged_from == end)
            return n;
        return damaged_from > pos ? static_cast<int64_t>(damaged_from - pos) : -1;
    }

    static int open(handle_t *h, const QString &path)
    {
        // The further segments (E02.., Ex02..) are found beside the first by their names.
        const QByteArray name = path.toUtf8();
        char **segments = nullptr;
        int count = 0;
        if (libewf_glob(name.constData(), static_cast<size_t>(name.size()), LIBEWF_FORMAT_UNKNOWN,
                        &segments, &count, nullptr) != 1)
            return -1;
        int r = libewf_handle_open(h, segments, count, LIBEWF_OPEN_READ, nullptr);
        libewf_glob_free(segments, count, nullptr);
        // A chunk that cannot be read (bad checksum) is an error, not zeros.
        if (r == 1)
            r = libewf_handle_set_read_zero_chunk_on_error(h, 0, nullptr);
        // A set with missing or cut segments reads zeros where its data is gone: refused, so
        // that nothing is recovered from data that is not there.
        if (r == 1 && libewf_handle_segment_files_corrupted(h, nullptr) != 0) {
            libewf_handle_close(h, nullptr);
            r = -1;
        }
        return r;
    }
};

} // namespace

int is_ewf_file(const QString &path) { return libyal_source_c<ewf_traits_s>::is_format(path); }

std::unique_ptr<source_c> open_ewf_source(const QString &path) { return libyal_source_c<ewf_traits_s>::open(path); }
