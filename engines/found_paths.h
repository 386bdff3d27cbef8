#pragma once
// Where each found row is written below the output folder: its directory path with every name
// reduced to one safe component, and names made unique within their folder (two deleted files
// of the same name must not overwrite each other). The window and the command line both write
// through these, so that one choice of files gives one tree whichever wrote it.

#include "engines/found_rows.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// Relative paths ("docs/#OTES.TXT") by row id, for rows in tree order.
QHash<int64_t, QString> found_row_paths(const QList<found_row_s> &rows);
// Carved files: "<extension>/<name>" by row id, each part a safe name.
QHash<int64_t, QString> carved_row_paths(const QList<found_row_s> &rows);
// The rows whose id is in keep, and the directories above them, in the rows' order.
QList<found_row_s> rows_with_parents(const QList<found_row_s> &rows, QSet<int64_t> keep);
