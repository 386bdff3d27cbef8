// A small exFAT volume from the input (the volume's first bytes; the rest of it reads as
// missing): boot region or its backup, FAT, bitmap, the directory walk with deleted entry sets,
// recovery of a few found files and the paths of some rows, through the engine as a scan uses it;
// and the free space the bitmap gives.

#include "engines/exfat/exfat_free_space.h"
#include "engines/exfat/exfat_recovery.h"
#include "fuzz/engine_pass.h"
#include "platform/source.h"

#include <QDir>

#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Local time without a look at /etc/localtime for every timestamp without a UTC offset.
    static const int tz = setenv("TZ", ":/etc/localtime", 0);
    static const QString out = QDir::tempPath() + QStringLiteral("/vorn-fuzz-exfat-out-%1").arg(getpid());
    (void)tz;
    exfat_recovery_c engine;
    engine.scan_source(std::make_unique<memory_source_c>(data, size));
    fuzz_engine_pass(engine, out);
    uint64_t free_bytes = 0;
    (void)exfat_free_bytes(memory_source_c(data, size), free_bytes);
    return 0;
}
