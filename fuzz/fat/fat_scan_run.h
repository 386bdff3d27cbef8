#pragma once
// What both FAT targets do with the volume attached as drive 0: mount, directory walk, recovery
// of a few found files and the paths of some rows, through the engine and the sector layer as a
// scan uses them (the volume is bound to its drive directly instead of by name, which would ask
// the platform on every input).

#include "engines/fat/sector_layer.h"
#include "engines/fat/fat_recovery.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

// Files larger than max_recover bytes are not recovered (a sparse volume can list gigabytes).
inline void fuzz_fat_scan(uint64_t sector_limit, uint64_t max_recover)
{
    // Local time without a look at /etc/localtime on every conversion of a FAT date.
    static const int tz = setenv("TZ", ":/etc/localtime", 0);
    static const QString out = QDir::tempPath() + QStringLiteral("/vorn-fuzz-fat-out-%1").arg(getpid());
    (void)tz;
    fat_binding_s binding;
    binding.sector_limit = sector_limit;
    fat_recovery_c engine;
    engine.scan_bound(binding);
    const QList<found_row_s> rows = engine.found_rows();
    int recovered = 0;
    for (const found_row_s &row : rows) {
        if (row.directory || recovered == 3 || row.size > max_recover)
            continue;
        engine.recover_file(row.id, out);
        ++recovered;
    }
    // Paths of the first rows and of the last (often the deepest); every row would cost the
    // square of the depth of a long chain of folders.
    QString path;
    for (qsizetype i = 0; i < rows.size(); i = i < 15 ? i + 1 : std::max(i + 1, rows.size() - 1))
        engine.get_file_path(rows[i].id, path);
    QFile::remove(out);
}
