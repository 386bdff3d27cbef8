#pragma once
// An in-memory medium whose listed sectors always fail to read, and whose first flaky_reads reads
// fail as well; it counts the reads made and those that touched a bad sector.

#include "platform/source.h"

#include <QByteArray>
#include <QSet>

#include <algorithm>
#include <cstring>

class failing_source_c final : public source_c {
public:
    failing_source_c(QByteArray data, QSet<uint64_t> bad_sectors, int flaky_reads = 0)
        : data_(std::move(data)), bad_(std::move(bad_sectors)), flaky_(flaky_reads) {}
    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        ++calls;
        if (pos >= size())
            return 0;
        len = static_cast<size_t>(std::min<uint64_t>(len, size() - pos));
        for (uint64_t s = pos / 512; s <= (pos + len - 1) / 512; ++s)
            if (bad_.contains(s)) {
                ++bad_touched;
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
};

// Bytes that are never zero, so that zeros in a copy stand out.
inline QByteArray failing_pattern(qsizetype size)
{
    QByteArray out(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(1 + (quint32(i) * 2654435761u >> 9) % 250);
    return out;
}
