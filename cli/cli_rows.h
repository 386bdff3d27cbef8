#pragma once
// Found rows as the command line shows them: an indented tree for people, JSON for programs.

#include "cli/cli_json.h"
#include "cli/cli_scan_run.h"
#include "engines/found_rows.h"

#include <QList>
#include <QString>

// "2019-01-01T10:00:00Z" for seconds since 1970 (one call per found file: thousands of them).
QString cli_iso_utc(int64_t seconds);
// "2024-05-01 12:00:00" in local time, "-" for 0.
QString cli_time_text(int64_t seconds);
// One line per row, indented by depth: name ("/" after directories), size, modified time, mark.
// "ok", "overwritten", "doubtful" or "partial": the condition column and JSON field.
QString cli_condition_text(found_condition_e condition);
QString cli_rows_tree(const QList<found_row_s> &rows);

// What a listing holds, file by file (directories are not counted).
struct cli_row_counts_s {
    int64_t files = 0;
    int64_t whole = 0; // nothing known against its data (its name may be incomplete)
    int64_t partial = 0;
    int64_t overwritten = 0;
    int64_t doubtful = 0;
    int64_t name_incomplete = 0;
    bool all_whole() const { return partial + overwritten + doubtful == 0; }
};
cli_row_counts_s cli_count_rows(const QList<found_row_s> &rows);
// "12 files: 10 whole, 1 partial, 1 overwritten, 0 doubtful" (and how many have incomplete names).
QString cli_counts_text(const cli_row_counts_s &counts);

// The Sleuth Kit's body format (mactime -b reads it): one line per row,
// MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime, with "0" for the MD5 and the owner,
// the row's id as its inode, " (deleted)" after the name of a deleted one, times in seconds
// (0 where the engine does not know one: NTFS keeps no access or change time here). Names are
// escaped as the listing escapes them, so that none splits a line.
QString cli_rows_bodyfile(const QList<found_row_s> &rows);
// CSV (RFC 4180) with a header line: id, parent_id, path, name, directory, deleted, size,
// modified, created (ISO 8601, empty for none), condition, reason.
QString cli_rows_csv(const QList<found_row_s> &rows);

// The version of the JSON documents the commands print; raised when a member changes meaning or
// goes away (new members do not raise it).
constexpr int cli_json_version = 1;

// The scan's volume and every row as one JSON object, written out row by row: the same shape for
// quick and deep scans ("files"; a deep scan's rows add offset, partial and unreadable).
void cli_rows_json(cli_json_writer_c &out, const cli_scan_s &scan, const QList<found_row_s> &rows);
