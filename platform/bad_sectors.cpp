/*
 * Keeps, for the whole process and under one mutex, each medium's unreadable byte areas merged in
 * a sorted map, the names media were opened by, and a running count of newly recorded 512-byte
 * sectors. Reads report failures through bad_sectors_note, which hands them to the calling
 * thread's innermost watch and, when the area was tried, to the record. Watches nest through a
 * thread-local pointer: each one pushes itself when built and pops itself when destroyed, so
 * watches on one thread must end in reverse order of their creation.
 */
#include "platform/bad_sectors.h"
#include "platform/source.h"

#include <QHash>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

struct registry_s {
    std::mutex lock;
    // Per medium (its key: what it is, not the name it was reached by): start -> end of each
    // unreadable area, merged.
    QHash<QString, std::map<uint64_t, uint64_t>> areas;
    QHash<QString, QString> shown; // medium key -> the name it was opened by
    // Grows only by bytes not already recorded; only bad_sectors_clear lowers it.
    uint64_t sectors = 0;
};

registry_s &registry()
{
    // A function-local static is built on first use, thread-safely, whichever thread calls first.
    static registry_s r;
    return r;
}

// The innermost live watch of this thread, or null when none is active.
thread_local bad_read_watch_c *current_watch = nullptr;

// Callers name a medium by its key or by a path (which is looked up to its key).
QString key_of(const QString &medium) { return platform_medium_key(medium); }

} // namespace

void bad_sectors_name(const QString &medium, const QString &shown)
{
    // Nothing is stored when there is nothing new to show, so bad_sectors_shown falls back.
    if (shown.isEmpty() || medium == shown)
        return;
    registry_s &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.shown.insert(key_of(medium), shown);
}

QString bad_sectors_shown(const QString &medium)
{
    if (!platform_is_medium_key(medium))
        return medium;
    registry_s &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // An unnamed key is shown as the key without its first character.
    return r.shown.value(medium, medium.mid(1));
}

// With {0->512, 1024->1536} and [512, 1024) added, upper_bound finds 1024; the previous area ends
// at 512 >= 512, so the loop starts there, erases both areas and leaves 0->1536. The inclusive
// comparisons make touching areas merge.
void merge_area(std::map<uint64_t, uint64_t> &areas, uint64_t start, uint64_t end)
{
    auto it = areas.upper_bound(start);
    if (it != areas.begin() && std::prev(it)->second >= start)
        --it;
    while (it != areas.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = areas.erase(it);
    }
    areas.emplace(start, end);
}

void bad_sectors_note(const QString &medium, uint64_t offset, uint64_t length, bool tried)
{
    // Empty ranges and ranges that would wrap past 2^64 are dropped.
    if (length == 0 || offset > UINT64_MAX - length)
        return;
    const QString key = key_of(medium);
    // The watch sees the area even when tried is false, so the caller still learns it holds zeros.
    if (current_watch)
        current_watch->add(key, {offset, length});
    if (tried)
        bad_sectors_record(key, offset, length);
}

void bad_sectors_record(const QString &medium, uint64_t offset, uint64_t length)
{
    if (length == 0 || offset > UINT64_MAX - length)
        return;
    registry_s &r = registry();
    const QString key = key_of(medium);
    std::lock_guard<std::mutex> guard(r.lock);
    std::map<uint64_t, uint64_t> &m = r.areas[key];
    const uint64_t end = offset + length;
    // With [0, 512) recorded and [256, 1024) added, before is 256, and the count grows by (768 +
    // 511) / 512 = 2.
    uint64_t before = 0; // bytes of the range already recorded
    for (const auto &[s, e] : m)
        if (s < end && e > offset)
            before += std::min(e, end) - std::max(s, offset);
    merge_area(m, offset, end);
    r.sectors += (length - before + bad_sector_bytes - 1) / bad_sector_bytes;
}

QList<byte_range_s> bad_sectors_of(const QString &medium)
{
    registry_s &r = registry();
    const QString key = key_of(medium);
    std::lock_guard<std::mutex> guard(r.lock);
    QList<byte_range_s> out;
    const auto found = r.areas.constFind(key);
    if (found != r.areas.constEnd())
        for (const auto &[s, e] : *found)
            out.append({s, e - s});
    return out;
}

QList<byte_range_s> bad_sectors_within(const QString &medium, uint64_t offset, uint64_t length)
{
    QList<byte_range_s> out;
    // The end is clamped so that offset + length cannot wrap.
    const uint64_t end = offset + std::min(length, UINT64_MAX - offset);
    registry_s &r = registry();
    const QString key = key_of(medium);
    std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.areas.constFind(key);
    if (found == r.areas.constEnd())
        return out;
    auto it = found->upper_bound(offset);
    // The area starting before offset may still reach into the range.
    if (it != found->begin())
        --it;
    for (; it != found->end() && it->first < end; ++it) {
        const uint64_t s = std::max(it->first, offset), e = std::min(it->second, end);
        if (s < e)
            out.append({s, e - s});
    }
    return out;
}

uint64_t bad_sector_count()
{
    registry_s &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.sectors;
}

void bad_sectors_clear()
{
    registry_s &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.areas.clear();
    r.shown.clear();
    r.sectors = 0;
}

// Pushes this watch; its constructor and destructor must run on the same thread.
bad_read_watch_c::bad_read_watch_c() : outer_(current_watch) { current_watch = this; }

bad_read_watch_c::~bad_read_watch_c()
{
    current_watch = outer_;
    // The outer watch takes the ranges as they are, without joining them to its own.
    if (outer_)
        outer_->ranges_ += ranges_;
}

void bad_read_watch_c::add(const QString &medium, byte_range_s range)
{
    // Neighbouring sectors become one area, whichever side they are met from; only the last few
    // areas are looked at, so that a long list of scattered sectors costs no more than a short one.
    constexpr qsizetype window = 4;
    const auto touches = [](const byte_range_s &a, const byte_range_s &b) {
        return a.offset <= b.offset + b.length && b.offset <= a.offset + a.length;
    };
    const auto joined = [](const byte_range_s &a, const byte_range_s &b) {
        const uint64_t start = std::min(a.offset, b.offset);
        return byte_range_s{start, std::max(a.offset + a.length, b.offset + b.length) - start};
    };
    // Looks only at the last window entries, from the newest back.
    for (qsizetype i = ranges_.size() - 1; i >= 0 && i >= ranges_.size() - window; --i) {
        if (ranges_[i].medium != medium || !touches(ranges_[i].range, range))
            continue;
        ranges_[i].range = joined(ranges_[i].range, range);
        // The grown area may now reach another one: the later of the two joins the earlier.
        for (qsizetype j = ranges_.size() - 1; j >= 0 && j >= ranges_.size() - window; --j)
            if (j != i && ranges_[j].medium == medium && touches(ranges_[j].range, ranges_[i].range)) {
                // With A [0, 512) and B [1024, 1536), adding [512, 1024) grows B to [512, 1536);
                // that touches A, so A becomes [0, 1536) and B goes, keeping the earlier position.
                const qsizetype keep = std::min(i, j), drop = std::max(i, j);
                ranges_[keep].range = joined(ranges_[keep].range, ranges_[drop].range);
                ranges_.removeAt(drop);
                break;
            }
        return;
    }
    // An area touching only an older entry outside the window is added as a new one.
    ranges_.append({medium, range});
}

QList<byte_range_s> bad_read_watch_c::ranges() const
{
    QList<byte_range_s> out;
    for (const noted_s &n : ranges_)
        out << n.range;
    return out;
}

QStringList bad_read_watch_c::describe() const
{
    QStringList out;
    for (const noted_s &n : ranges_)
        out << QStringLiteral("bytes %1-%2 of %3")
                   .arg(n.range.offset)
                   .arg(n.range.offset + n.range.length - 1)
                   .arg(bad_sectors_shown(n.medium));
    return out;
}
