// An XFS log from the input: its first 512 bytes are the volume's superblock sector, the rest the
// log's first bytes, placed where that superblock puts the log (every other byte of the volume
// reads as zeros). The record walk, the joining of operations and the inode and buffer items, as
// the engine reads them; then the whole scan over the same volume.

#include "engines/xfs/xfs_log.h"
#include "engines/xfs/xfs_recovery.h"
#include "fuzz/engine_pass.h"
#include "platform/source.h"

#include <QDir>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

class placed_source_c final : public source_c {
public:
    placed_source_c(const uint8_t *data, size_t size, uint64_t log_at, uint64_t volume_size)
        : data_(data), size_(size), log_at_(log_at), volume_size_(volume_size) {}
    int64_t read_at(uint64_t pos, void *buf, size_t len) const override
    {
        if (pos >= volume_size_)
            return 0;
        len = size_t(std::min<uint64_t>(len, volume_size_ - pos));
        auto *out = static_cast<uint8_t *>(buf);
        std::memset(out, 0, len);
        place(pos, out, len, 0, 0, std::min<size_t>(size_, 512));
        if (size_ > 512)
            place(pos, out, len, log_at_, 512, size_ - 512);
        return int64_t(len);
    }
    uint64_t size() const override { return volume_size_; }
    QString description() const override { return QStringLiteral("fuzz"); }

private:
    // Copies input bytes [from, from + n) that lie at volume bytes [at, at + n) into the read.
    void place(uint64_t pos, uint8_t *out, size_t len, uint64_t at, size_t from, size_t n) const
    {
        const uint64_t a = std::max(pos, at), b = std::min(pos + len, at + n);
        if (a < b)
            std::memcpy(out + (a - pos), data_ + from + (a - at), size_t(b - a));
    }
    const uint8_t *data_;
    size_t size_;
    uint64_t log_at_, volume_size_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString out = QDir::tempPath() + QStringLiteral("/vorn-fuzz-xfs-log-out-%1").arg(getpid());
    if (size < 512)
        return 0;
    // The superblock alone tells where the log lies and how large the volume is.
    const memory_source_c head(data, 512);
    xfs_volume_c probe;
    if (probe.open(head) != xfs_ok)
        return 0;
    uint64_t log_at = 0;
    if (!probe.block_position(probe.super().log_start, log_at))
        return 0;
    // The volume ends where the input does: what lies beyond reads as missing.
    const uint64_t volume_size = std::min<uint64_t>(probe.super().data_blocks * probe.super().block_size, log_at + (size - 512));
    const placed_source_c source(data, size, log_at, volume_size);
    xfs_volume_c volume;
    if (volume.open(source) != xfs_ok)
        return 0;
    xfs_log_c log;
    bool damaged = false;
    log.read(volume, damaged);
    xfs_recovery_c engine;
    engine.scan_source(std::make_unique<placed_source_c>(data, size, log_at, volume_size));
    fuzz_engine_pass(engine, out);
    return 0;
}
