#pragma once
// The deep scan on the command line: its listing grouped by extension, its JSON (one object per
// carved file) and scan files.

#include "cli/cli_json.h"
#include "cli/cli_scan_run.h"
#include "engines/carve/raw_recovery.h"

#include <QHash>
#include <QString>

// Loads Vornrecovery.conf from the program's data files, as the window does before a deep scan.
void cli_load_carve_config();
// The deep-scan engine of a scan, or null for another engine.
raw_recovery_c *cli_deep_engine(const cli_scan_s &scan);
// "jpg: 2 files" followed by one indented line per file (name, size, offset), per extension.
QString cli_deep_text(raw_recovery_c &engine);
// Fills scan with a deep-scan engine holding the results of a scan file. Returns a cli_status_e.
int cli_load_scan_file(const QString &path, cli_scan_s &scan);
