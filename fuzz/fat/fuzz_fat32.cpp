// A FAT32 volume from the input. A FAT32 volume has at least 65,525 clusters, so its FAT alone
// is larger than any input; the input places sectors sparsely on a zeroed 256 MiB volume instead:
// records of a 4-byte little-endian sector number and 512 bytes of that sector (the last record
// may be short). A later record for the same sector wins.

#include "engines/fat/fat_bytes.h"
#include "fuzz/fat/fat_scan_run.h"
#include "platform/source.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace {

constexpr uint64_t volume_sectors = 256 * 1024 * 1024 / fat_sector_bytes;
constexpr size_t record_bytes = 4 + fat_sector_bytes;

class sparse_source_c final : public source_c {
public:
    sparse_source_c(const uint8_t *data, size_t size)
    {
        for (size_t at = 0; at + 4 < size; at += record_bytes) {
            sector_s &bytes = sectors_[fat_le32(data + at) % volume_sectors];
            bytes.fill(0);
            std::memcpy(bytes.data(), data + at + 4, std::min<size_t>(fat_sector_bytes, size - at - 4));
        }
    }

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        if (pos >= size())
            return 0;
        len = static_cast<size_t>(std::min<uint64_t>(len, size() - pos));
        auto *out = static_cast<uint8_t *>(buf);
        std::memset(out, 0, len);
        const uint64_t last = (pos + len - 1) / fat_sector_bytes;
        for (auto it = sectors_.lower_bound(pos / fat_sector_bytes); it != sectors_.end() && it->first <= last; ++it) {
            const uint64_t start = it->first * fat_sector_bytes;
            const uint64_t from = std::max(start, pos), to = std::min(start + fat_sector_bytes, pos + len);
            std::memcpy(out + (from - pos), it->second.data() + (from - start), to - from);
        }
        return static_cast<int64_t>(len);
    }
    uint64_t size() const override { return volume_sectors * fat_sector_bytes; }
    QString description() const override { return QStringLiteral("sparse"); }

private:
    using sector_s = std::array<uint8_t, fat_sector_bytes>;
    std::map<uint64_t, sector_s> sectors_; // by sector number; sectors not listed read as zeros
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int drives = init_sector_layer();
    (void)drives;
    sector_layer_attach(0, std::make_unique<sparse_source_c>(data, size));
    fuzz_fat_scan(volume_sectors, 1024 * 1024);
    return 0;
}
