#pragma once
// What the fuzz targets of the quick-scan engines do after a scan: write the first and the last
// found file (often the deepest) and one in the middle, when not huge, into out, and build the
// paths of the same rows and of the last row.

#include "engines/recovery_base.h"

#include <QFile>

inline void fuzz_engine_pass(recovery_base_c &engine, const QString &out)
{
    const QList<found_row_s> rows = engine.found_rows();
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
}
