// Naming an ext volume through its backup superblocks, on a volume that reads as zeros except where the
// input lies: its first byte picks the layout (block size, group size) and the group whose backup
// place the rest covers, so every field of a candidate superblock is the fuzzer's.

#include "engines/ext/ext_volume.h"
#include "platform/source.h"

#include <algorithm>
#include <cstring>

namespace {

class placed_source_c final : public source_c {
public:
    placed_source_c(const uint8_t *data, size_t len, uint64_t at) : data_(data), len_(len), at_(at) {}

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        if (pos >= size())
            return 0;
        len = size_t(std::min<uint64_t>(len, size() - pos));
        std::memset(buf, 0, len);
        const uint64_t from = std::max(pos, at_), to = std::min(pos + len, at_ + len_);
        if (from < to)
            std::memcpy(static_cast<uint8_t *>(buf) + (from - pos), data_ + (from - at_), size_t(to - from));
        return int64_t(len);
    }
    uint64_t size() const override { return at_ + len_; }
    QString description() const override { return QStringLiteral("fuzz"); }

private:
    const uint8_t *data_;
    size_t len_;
    uint64_t at_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // 35 places of the usual layouts (7 block sizes, 5 groups), 12 of bigalloc's larger groups
    // (1 and 4 KiB blocks, clusters of 2 to 64 blocks, group 1), 5 of 1 KiB blocks whose first
    // group starts at block 0 (bigalloc's 1 KiB layout at the usual group size).
    static const uint32_t groups[] = {1, 3, 5, 7, 9};
    const uint32_t pick = data[0] % 52;
    uint64_t at = 0;
    if (pick < 35) {
        const uint64_t block = uint64_t(1024) << (pick % 7);
        at = ((block == 1024 ? 1 : 0) + 8 * block * groups[pick / 7]) * block;
    } else if (pick < 47) {
        const uint64_t block = pick - 35 < 6 ? 1024 : 4096;
        at = ((8 * block) << ((pick - 35) % 6 + 1)) * block;
    } else {
        at = uint64_t(8 * 1024) * groups[pick - 47] * 1024;
    }
    const placed_source_c source(data + 1, size - 1, at);
    (void)ext_volume_kind(source);
    return 0;
}
