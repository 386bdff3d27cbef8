// A small ext2/3/4 volume from the input (the volume's first bytes; the rest of it reads as
// missing): superblock or a backup, group descriptors, inode tables, extent trees and block maps,
// folder blocks with their slack, the journal when one is there, and the deleted inodes, through
// the engine as a scan uses it; recovery of a few found files and paths of some rows; and the
// free space the bitmaps give.

#include "engines/ext/ext_free_space.h"
#include "engines/ext/ext_recovery.h"
#include "fuzz/engine_pass.h"
#include "platform/source.h"

#include <QDir>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString out = QDir::tempPath() + QStringLiteral("/vorn-fuzz-ext-out-%1").arg(getpid());
    ext_recovery_c engine;
    engine.scan_source(std::make_unique<memory_source_c>(data, size));
    fuzz_engine_pass(engine, out);
    uint64_t free_bytes = 0;
    (void)ext_free_bytes(memory_source_c(data, size), free_bytes);
    return 0;
}
