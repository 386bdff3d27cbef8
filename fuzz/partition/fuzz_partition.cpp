// The partition search over a drive made of the input, repeated to fill a few windows so that
// boot sectors land at every position of a window.

#include "partition/partition_repair.h"
#include "platform/source.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // One buffer for every input: a fresh 300 KiB allocation per input would cost more than the
    // search itself.
    static QByteArray drive;
    const qsizetype length = std::max<qsizetype>(qsizetype(size), 600 * 512);
    drive.resize(length);
    std::memcpy(drive.data(), data, size);
    // Doubling copies of the filled part keep the input's period.
    for (qsizetype filled = qsizetype(size); filled < length;) {
        const qsizetype n = std::min(filled, length - filled);
        std::memcpy(drive.data() + filled, drive.constData(), size_t(n));
        filled += n;
    }
    memory_source_c source(drive);
    partition_repair_c worker;
    // The first 8 bytes, when present, stand for the size the drive record claims.
    uint64_t claimed = static_cast<uint64_t>(drive.size());
    if (size >= 8) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<uint64_t>(data[i]) << (8 * i);
        if (v & 1)
            claimed = v >> 1;
    }
    worker.search_source(source, claimed);
    (void)worker.snapshot();
    return 0;
}
