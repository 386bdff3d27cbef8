#pragma once
// The command line's check before it creates a scan file or a recovery folder: refused when the
// path lies on the source, and the message says what was found.

#include "platform/write_guard.h"

#include <QString>

// What a scan or recovery reads from: the SOURCE as given, or, with a scan file, the device the
// scan file names.
QString cli_guard_source(const QString &source, const QString &scan_file);

// cli_ok when path may be written for source; else prints why and returns cli_failed. A scan file
// must be a file (kind_file), a recovery folder a folder (kind_folder): an existing path of
// another kind, a device above all, is refused too.
enum cli_guard_kind_e { cli_guard_file, cli_guard_folder };
int cli_guard_output(const QString &path, const QString &source, guard_role_e role, cli_guard_kind_e kind);
