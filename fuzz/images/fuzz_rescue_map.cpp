// A ddrescue mapfile as `image` and `--map` read it: whatever parses writes out and parses back to
// the same map.

#include "disk/rescue_map.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    constexpr uint64_t medium = 1 << 20;
    rescue_map_c map;
    QString error;
    if (map.parse(text, medium, &error) != 0)
        return 0;
    const QByteArray once = map.format(QStringLiteral("fuzz"));
    rescue_map_c again;
    if (again.parse(once, medium, &error) != 0 || again.format(QStringLiteral("fuzz")) != once)
        std::abort();
    uint64_t total = 0;
    for (char s : {rescue_non_tried, rescue_non_trimmed, rescue_non_scraped, rescue_bad, rescue_finished})
        total += map.bytes(s);
    if (total != medium)
        std::abort();
    return 0;
}
