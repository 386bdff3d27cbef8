/*
 * Keeps a rescue map for each medium and wraps sources so that reads pass only inside rescued
 * areas. platform_set_rescued_areas merges the ranges and stores them under the medium key.
 * platform_limit_to_rescued looks up the opened source's key and copies that map into a
 * rescued_source_c, so later calls to set do not change a wrapper already made. The wrapper
 * records every unrescued gap as bad sectors once, when it is built.
 */
#include "platform/rescued_source.h"

#include <QFileInfo>
#include <QHash>

#include <map>
#include <mutex>

namespace {

// Guards rescued_areas across set and limit calls.
std::mutex areas_lock;
// The copy's key (what the file or device is, not the name it was given by) -> start -> end.
QHash<QString, std::map<uint64_t, uint64_t>> rescued_areas;

class rescued_source_c final : public source_c {
public:
    rescued_source_c(std::unique_ptr<source_c> inner, std::map<uint64_t, uint64_t> areas)
        : inner_(std::move(inner)), areas_(std::move(areas))
    {
        // What was never rescued is unreadable from the start: counted as such, and passed
        // without a read.
        uint64_t at = 0;
        const QString medium = inner_->medium_key();
        // With size 100 and areas {10→20, 50→60}, this records [0,10), [20,50) and [60,100).
        for (const auto &[start, end] : areas_) {
            if (at >= size())
                break;
            if (start > at)
                bad_sectors_record(medium, at, std::min(start, size()) - at);
            at = std::max(at, end);
        }
        if (at < size())
            bad_sectors_record(medium, at, size() - at);
    }

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        size_t good = 0;
        return read_upto(pos, buf, len, &good);
    }
    int64_t read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const override
    {
        *good = 0;
        // A read at or past the end, or an empty read, goes to the inner source, whose own
        // behaviour applies.
        if (pos >= size() || len == 0)
            return inner_->read_at(pos, buf, len);
        const uint64_t end = pos + std::min<uint64_t>(len, size() - pos);
        auto it = areas_.upper_bound(pos);
        // upper_bound finds the first area starting after pos, so the one before it is the only
        // one that can hold pos. With areas {0→4096}, pos 1024 and len 8192, end is 9216 and
        // rescued_to is 4096: 3072 bytes are read, good becomes 3072, and the call returns -1.
        const uint64_t rescued_to = it == areas_.begin() ? pos : std::max(pos, std::prev(it)->second);
        if (rescued_to >= end)
            return inner_->read_upto(pos, buf, len, good);
        // Some byte was never rescued: the rescued bytes before it are handed out, the read fails.
        if (rescued_to > pos && inner_->read_upto(pos, buf, static_cast<size_t>(rescued_to - pos), good) ==
                                    static_cast<int64_t>(rescued_to - pos))
            *good = static_cast<size_t>(rescued_to - pos);
        return -1;
    }
    uint64_t size() const override { return inner_->size(); }
    QString description() const override { return inner_->description(); }
    int native_fd() const override { return inner_->native_fd(); }
    QString medium_key() const override { return inner_->medium_key(); }

private:
    std::unique_ptr<source_c> inner_;
    std::map<uint64_t, uint64_t> areas_; // merged, so one area holds any readable range
};

} // namespace

void platform_set_rescued_areas(const QString &path, const QList<byte_range_s> &rescued)
{
    std::map<uint64_t, uint64_t> merged;
    for (const byte_range_s &r : rescued) {
        if (r.length == 0 || r.offset > UINT64_MAX - r.length)
            continue;
        merge_area(merged, r.offset, r.offset + r.length);
    }
    std::lock_guard<std::mutex> guard(areas_lock);
    // The medium key lets another name for the same file find this map, and insert replaces a map
    // set earlier.
    rescued_areas.insert(platform_medium_key(path), std::move(merged));
}

std::unique_ptr<source_c> platform_limit_to_rescued(const QString &path, std::unique_ptr<source_c> medium)
{
    if (!medium)
        return medium;
    std::map<uint64_t, uint64_t> areas;
    {
        std::lock_guard<std::mutex> guard(areas_lock);
        const auto found = rescued_areas.constFind(medium->medium_key());
        if (found == rescued_areas.constEnd())
            return medium;
        // The copy is taken under the lock, so the wrapper never shares the table.
        areas = *found;
    }
    return std::make_unique<rescued_source_c>(std::move(medium), std::move(areas));
}
