#include "platform/fs_probe_source.h"

#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// How much of a range a copy for probing holds: every superblock libblkid looks for near the
// start (btrfs at 64 KiB is the furthest of the common ones) with room to spare.
constexpr uint64_t copy_bytes = 4 * 1024 * 1024;

} // namespace

int platform_probe_source_filesystem(const source_c &source, uint64_t offset, uint64_t length,
                                     filesystem_info_s &out, bool *complete)
{
    *complete = false;
    if (offset >= source.size())
        return -1;
    length = std::min(length, source.size() - offset);
    if (const auto *file = dynamic_cast<const file_source_c *>(&source)) {
        if (file->base_offset() > UINT64_MAX - offset)
            return -1;
        *complete = true;
        return platform_probe_filesystem(file->fd(), file->base_offset() + offset, length, out);
    }
    // A whole raw file or device read through layers (bad-sector handling): the same bytes at the
    // same places, so it is probed in place too.
    const int fd = source.native_fd();
    if (fd >= 0 && platform_fd_size(fd) == static_cast<int64_t>(source.size())) {
        const int rc = platform_probe_filesystem(fd, offset, length, out);
        if (rc >= 0) {
            *complete = true;
            return rc;
        }
        // An unreadable sector where one of the probes looks fails the probe in place: the copy
        // below reads through the source's bad-sector handling.
    }
    const int copy = memfd_create("vorn-probe", MFD_CLOEXEC);
    if (copy < 0)
        return -1;
    std::vector<uint8_t> head(static_cast<size_t>(std::min(length, copy_bytes)));
    const int64_t got = source.read_at(offset, head.data(), head.size());
    int rc = -1;
    if (got > 0 && length <= INT64_MAX && ftruncate(copy, static_cast<off_t>(length)) == 0 &&
        pwrite(copy, head.data(), static_cast<size_t>(got), 0) == got)
        rc = platform_probe_filesystem(copy, 0, length, out);
    close(copy);
    return rc;
}
