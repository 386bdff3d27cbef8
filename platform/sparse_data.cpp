#include "platform/sparse_data.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

uint64_t platform_next_data(const source_c &whole, uint64_t pos)
{
    const int fd = whole.native_fd();
    struct stat st {};
    // Only a plain file read whole is known to map its bytes one to one.
    if (fd < 0 || pos >= whole.size() || pos > uint64_t(INT64_MAX) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        uint64_t(st.st_size) != whole.size())
        return pos;
    const off_t at = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (at < 0)
        return errno == ENXIO ? whole.size() : pos; // ENXIO: nothing but a hole up to the end
    return uint64_t(at) < pos ? pos : uint64_t(at) > whole.size() ? whole.size() : uint64_t(at);
}

bool platform_write_hole(int fd, uint64_t pos, uint64_t len)
{
    struct stat st {};
    if (fd < 0 || len == 0 || pos > uint64_t(INT64_MAX) || len > uint64_t(INT64_MAX) - pos || fstat(fd, &st) != 0 ||
        !S_ISREG(st.st_mode) || pos + len > uint64_t(st.st_size))
        return false;
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(pos), static_cast<off_t>(len)) == 0;
}
