#include "platform/container_source.h"

int64_t container_source_c::read_at(uint64_t pos, void *buf, size_t len) const
{
    size_t good = 0;
    return read_upto(pos, buf, len, &good);
}

int64_t container_source_c::read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const
{
    *good = 0;
    if (pos >= size_)
        return 0;
    if (len > size_ - pos)
        len = static_cast<size_t>(size_ - pos);
    std::lock_guard<std::mutex> guard(lock_);
    auto *out = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < len) {
        const int64_t n = read_media(pos + done, out + done, len - done);
        if (n < 0) {
            *good = done;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}
