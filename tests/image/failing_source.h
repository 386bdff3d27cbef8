#pragma once
// An in-memory medium whose listed sectors always fail to read, and whose first flaky_reads reads
// fail as well; it counts the reads made and those that touched a bad sector. How much a failed
// read says is chosen: nothing (a plain drive), the bytes read before the failure (the kernel's
// short reads), or that and the failing sectors recorded as unreadable (a container that knows
// its damaged chunks).

#include "platform/bad_sectors.h"
#include "platform/source.h"

#include <QByteArray>
#include <QSet>

#include <algorithm>
#include <cstring>

enum class failure_e { silent, tells, records };

class failing_source_c final : public source_c {
public:
    failing_source_c(QByteArray data, QSet<uint64_t> bad_sectors, int flaky_reads = 0,
                     failure_e failure = failure_e::silent)
        : data_(std::move(data)), bad_(std::move(bad_sectors)), flaky_(flaky_reads), failure_(failure) {}
    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        size_t good = 0;
        return read_upto(pos, buf, len, &good);
    }
    int64_t read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const override
    {
        ++calls;
        *good = 0;
        if (pos >= size())
            return 0;
        len = static_cast<size_t>(std::min<uint64_t>(len, size() - pos));
        for (uint64_t s = pos / 512; s <= (pos + len - 1) / 512; ++s)
            if (bad_.contains(s)) {
                ++bad_touched;
                if (failure_ == failure_e::silent)
                    return -1;
                *good = static_cast<size_t>(std::max(pos, s * 512) - pos);
                std::memcpy(buf, data_.constData() + pos, *good);
                if (failure_ == failure_e::records)
                    for (uint64_t e = s; e <= (pos + len - 1) / 512 && bad_.contains(e); ++e)
                        bad_sectors_note(description(), e * 512, std::min<uint64_t>(512, size() - e * 512));
                return -1;
            }
        if (flaky_ > 0) {
            --flaky_;
            return -1;
        }
        std::memcpy(buf, data_.constData() + pos, len);
        return static_cast<int64_t>(len);
    }
    uint64_t size() const override { return static_cast<uint64_t>(data_.size()); }
    QString description() const override { return QStringLiteral("failing"); }

    mutable int calls = 0;
    mutable int bad_touched = 0;

private:
    QByteArray data_;
    QSet<uint64_t> bad_;
    mutable int flaky_ = 0;
    failure_e failure_ = failure_e::silent;
};

// Bytes that are never zero, so that zeros in a copy stand out.
inline QByteArray failing_pattern(qsizetype size)
{
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(1 + (quint32(i) * 2654435761u >> 9) % 250);
    return out;
}
