/*
 * Reads are cut to the media size and run under the source's lock as a loop over read_media, which
 * may return fewer bytes than asked. damaged_areas_c keeps a sorted list of unreadable guest
 * ranges for each library handle, and stop() tells a read where to end.
 */
#include "platform/container_source.h"

#include <algorithm>

int64_t container_source_c::read_at(uint64_t pos, void *buf, size_t len) const
{
    size_t good = 0;
    return read_upto(pos, buf, len, &good);
}

int64_t container_source_c::read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const
{
    *good = 0;
    // A read from the end or past it gives 0 bytes; one that crosses the end is cut: size 1000,
    // pos 900, len 200 reads 100.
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
        // A zero return ends the loop, so the count may fall short of len.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

void damaged_areas_c::set(const void *handle, QList<byte_range_s> areas)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (areas.isEmpty())
        areas_.remove(handle);
    else
        areas_.insert(handle, std::move(areas));
}

void damaged_areas_c::drop(const void *handle)
{
    std::lock_guard<std::mutex> guard(lock_);
    areas_.remove(handle);
}

uint64_t damaged_areas_c::stop(const void *handle, uint64_t pos, size_t len, const QString &medium)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = areas_.constFind(handle);
    if (found == areas_.constEnd())
        return pos + len;
    // This finds the first area that ends after pos. With one area 100..150, pos 80 and len 40
    // find it; it starts before 120, so the read stops at 100 and the area is recorded.
    const auto it = std::upper_bound(found->begin(), found->end(), pos,
                                     [](uint64_t p, const byte_range_s &a) { return p < a.offset + a.length; });
    if (it == found->end() || it->offset >= pos + len)
        return pos + len;
    bad_sectors_record(medium, it->offset, it->length);
    return std::max(it->offset, pos);
}
