// Split raw images: one medium cut into pieces, read as if joined.

#include "platform/container_source.h"

#include <QList>

#include <algorithm>

namespace {

class split_source_c final : public source_c {
public:
    struct piece_s {
        std::unique_ptr<file_source_c> file;
        uint64_t start = 0; // offset of the piece in the joined medium
    };
    split_source_c(std::vector<piece_s> pieces, uint64_t size, QString name)
        : pieces_(std::move(pieces)), size_(size), name_(std::move(name)) {}

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        if (pos >= size_)
            return 0;
        if (len > size_ - pos)
            len = static_cast<size_t>(size_ - pos);
        // The last piece that starts at or before pos holds it.
        auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                                   [](uint64_t p, const piece_s &piece) { return p < piece.start; });
        auto *out = static_cast<uint8_t *>(buf);
        size_t done = 0;
        for (--it; done < len && it != pieces_.end(); ++it) {
            const uint64_t at = pos + done - it->start;
            const uint64_t avail = it->file->size() - at;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(len - done, avail));
            const int64_t n = it->file->read_at(at, out + done, want);
            if (n < 0)
                return -1;
            done += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < want)
                break; // a piece shrank under us
        }
        return static_cast<int64_t>(done);
    }
    uint64_t size() const override { return size_; }
    QString description() const override { return name_; }
    QString medium_key() const override { return pieces_.empty() ? name_ : pieces_.front().file->medium_key(); }

private:
    std::vector<piece_s> pieces_;
    uint64_t size_ = 0;
    QString name_;
};

} // namespace

std::unique_ptr<source_c> open_split_source(const QStringList &pieces)
{
    if (pieces.isEmpty())
        return nullptr;
    std::vector<split_source_c::piece_s> parts;
    uint64_t total = 0;
    for (const QString &path : pieces) {
        auto file = file_source_c::open(path);
        if (!file)
            return nullptr;
        if (file->size() == 0)
            continue; // an empty piece adds nothing and would break the search by offset
        const uint64_t length = file->size();
        parts.push_back({std::move(file), total});
        total += length;
    }
    if (parts.empty())
        return nullptr;
    return std::make_unique<split_source_c>(std::move(parts), total, pieces.first());
}
