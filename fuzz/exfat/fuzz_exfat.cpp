// A small exFAT volume from the input (the volume's first bytes; the rest of it reads as
// missing): boot region or its backup, FAT, bitmap, the directory walk with deleted entry sets,
// recovery of a few found files and the paths of some rows, through the engine as a scan uses it.

#include "engines/exfat_recovery.h"
#include "platform/source.h"

#include <QDir>
#include <QFile>

#include <algorithm>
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
    int recovered = 0;
    for (const found_row_s &row : rows) {
        if (row.directory || recovered == 3 || row.size > 4 * 1024 * 1024)
            continue;
        engine.recover_file(row.id, out);
        ++recovered;
    }
    QString path;
    for (qsizetype i = 0; i < rows.size(); i = i < 15 ? i + 1 : std::max(i + 1, rows.size() - 1))
        engine.get_file_path(rows[i].id, path);
    QFile::remove(out);
    return 0;
}
