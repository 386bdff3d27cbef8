#pragma once
// The record of unreadable sectors: every medium's areas that gave read errors after retries,
// kept for the life of the process, and what the reads of one thread ran into (so that the
// recovery of one file can tell whether it holds zeros in place of lost data).

#include <QList>
#include <QString>
#include <cstdint>
#include <map>

constexpr uint32_t bad_sector_bytes = 512;

struct byte_range_s {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool operator==(const byte_range_s &) const = default;
};

// Adds [start, end) to areas (start -> end, apart from each other); areas it touches merge.
void merge_area(std::map<uint64_t, uint64_t> &areas, uint64_t start, uint64_t end);

// A medium is named by its key (source_c::medium_key) or by a path, which stands for what it
// leads to now.
// Notes [offset, offset + length) of medium as unreadable on the calling thread's
// watch, when one is active, and, when it was tried and failed, in the record.
void bad_sectors_note(const QString &medium, uint64_t offset, uint64_t length, bool tried = true);
// Records [offset, offset + length) of medium as unreadable without a read meeting it (what a
// container or a rescue map tells in advance); no thread's watch sees it.
void bad_sectors_record(const QString &medium, uint64_t offset, uint64_t length);
// The name messages give medium (the name it was opened by).
void bad_sectors_name(const QString &medium, const QString &shown);
QString bad_sectors_shown(const QString &medium);
// The unreadable areas of medium, merged and in order.
QList<byte_range_s> bad_sectors_of(const QString &medium);
// The known unreadable parts of [offset, offset + length) of medium, in order.
QList<byte_range_s> bad_sectors_within(const QString &medium, uint64_t offset, uint64_t length);
// Number of 512-byte sectors found unreadable, over all media.
uint64_t bad_sector_count();
void bad_sectors_clear();

// Collects the unreadable areas the calling thread's reads ran into while it lives; a watch
// inside another hands what it saw to the outer one when it ends.
class bad_read_watch_c {
public:
    bad_read_watch_c();
    ~bad_read_watch_c();
    bad_read_watch_c(const bad_read_watch_c &) = delete;
    bad_read_watch_c &operator=(const bad_read_watch_c &) = delete;

    bool hit() const { return !ranges_.isEmpty(); }
    // "bytes A-B of MEDIUM" lines, one per area, in the order they were met.
    QStringList describe() const;
    // The areas met, in order (offsets on their medium).
    QList<byte_range_s> ranges() const;

private:
    friend void bad_sectors_note(const QString &, uint64_t, uint64_t, bool);
    void add(const QString &medium, byte_range_s range);
    struct noted_s {
        QString medium;
        byte_range_s range;
    };
    QList<noted_s> ranges_;
    bad_read_watch_c *outer_ = nullptr;
};
