#pragma once
// Found rows as the command line shows them: an indented tree for people, JSON for programs.

#include "cli/cli_json.h"
#include "cli/cli_scan_run.h"
#include "engines/found_rows.h"

#include <QList>
#include <QString>

// "2024-05-01 12:00:00" in local time, "-" for 0.
QString cli_time_text(int64_t seconds);
// One line per row, indented by depth: name ("/" after directories), size, modified time, mark.
// "ok", "overwritten", "doubtful" or "partial": the condition column and JSON field.
QString cli_condition_text(found_condition_e condition);
QString cli_rows_tree(const QList<found_row_s> &rows);
// The scan's volume and every row as one JSON object, written out row by row.
void cli_rows_json(cli_json_writer_c &out, const cli_scan_s &scan, const QList<found_row_s> &rows);
