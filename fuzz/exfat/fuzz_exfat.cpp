// A small exFAT volume from the input (the volume's first bytes; the rest of it reads as
// missing): boot region or its backup, FAT, bitmap, the directory walk with deleted entry sets,
// recovery of a few found files and the paths of some rows, through the engine as a scan uses it;
// and the free space the bitmap gives.

#include "engines/exfat/exfat_free_space.h"
#include "engines/exfat/exfat_recovery.h"
#include "platform/source.h"

#include <QDir>
#include <QFile>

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
    const QList<found_row_s> rows = engine.found_rows();
    // The first and the last file (often the deepest) and one in the middle, when not huge; the
    // paths of the same rows and of the last folder.
    QList<qsizetype> picks;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!rows[i].directory && rows[i].size <= 4 * 1024 * 1024)
            picks.append(i);
    if (picks.size() > 3)
        picks = {picks.first(), picks[picks.size() / 2], picks.last()};
    QString path;
    for (qsizetype i : picks) {
        engine.recover_file(rows[i].id, out);
        engine.get_file_path(rows[i].id, path);
    }
    if (!rows.isEmpty())
        engine.get_file_path(rows.last().id, path);
    QFile::remove(out);
    uint64_t free_bytes = 0;
    (void)exfat_free_bytes(memory_source_c(data, size), free_bytes);
    return 0;
}
