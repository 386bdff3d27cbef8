// Hostile volumes for the carver: any bytes, scanned with every format and a user signature.
// No crash, no hang, and every reported file (each of its pieces) lies inside the volume.

#include "engines/carve/carve_config.h"
#include "engines/carve/sc_api.h"
#include "platform/source.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool configured = [] {
        carve_set_config(carve_parse_config("[signatures]\nvrn n 64K VRN\\x00?? END\n"));
        return true;
    }();
    (void)configured;
    struct seen_s {
        const memory_source_c *source;
        int64_t offset = 0; // of the file last reported
    };
    memory_source_c source(data, size);
    seen_s seen{&source};
    sc_scan_params params;
    params.user = &seen;
    params.callback = [](void *user, const char *, int64_t offset, int64_t length) {
        auto *s = static_cast<seen_s *>(user);
        if (offset < 0 || length <= 0 || uint64_t(offset) + uint64_t(length) > s->source->size())
            std::abort();
        s->offset = offset;
    };
    // A file in pieces: each stretch it leaves and the place it goes on at lie inside the volume.
    params.gap_callback = [](void *user, int64_t from, int64_t to) {
        const auto *s = static_cast<seen_s *>(user);
        const int64_t end = int64_t(s->source->size());
        if (s->offset + from < 0 || s->offset + from > end || s->offset + to < 0 || s->offset + to >= end)
            std::abort();
    };
    sc_scan_source(&params, source);
    return 0;
}
