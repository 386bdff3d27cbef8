// A small XFS volume from the input (the volume's first bytes; the rest of it reads as missing):
// superblock, AG headers, inode and free-space trees, inode chunks, data forks and block-map
// trees, folder blocks of every format with their free space, through the engine as a scan uses
// it; recovery of a few found files and paths of some rows.

#include "engines/xfs/xfs_recovery.h"
#include "fuzz/engine_pass.h"
#include "platform/source.h"

#include <QDir>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString out = QDir::tempPath() + QStringLiteral("/vorn-fuzz-xfs-out-%1").arg(getpid());
    xfs_recovery_c engine;
    engine.scan_source(std::make_unique<memory_source_c>(data, size));
    fuzz_engine_pass(engine, out);
    return 0;
}
