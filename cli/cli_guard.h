#pragma once
// The command line's checks before it creates anything: a scan file, a recovery folder, an image
// and its map. Each output folder is opened once and judged as a handle; what is written below it
// is made relative to that handle. A refusal says what was found, and nothing is created.

#include "disk/volume_item.h"
#include "platform/output_file.h"
#include "platform/write_guard.h"

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

class QCommandLineParser;

// --allow-unchecked-target, shared by every command that writes.
QCommandLineOption cli_unchecked_option();

// What a run reads from, as the guard judges it: the SOURCE as given, the volume it resolved to
// and the open handle the scan reads through (what that is now, whatever its name leads to).
QStringList cli_guard_sources(const QString &given, const volume_item_s &volume);

// cli_ok when path may be written for sources; else prints why and returns cli_failed. A scan file
// must be a file (kind_file), a recovery folder a folder (kind_folder): an existing path of
// another kind, a device above all, is refused too. Nothing is created.
enum cli_guard_kind_e { cli_guard_file, cli_guard_folder };
int cli_guard_output(const QString &path, const QStringList &sources, guard_role_e role, cli_guard_kind_e kind,
                     bool allow_unchecked = false);

// Opens (making it where missing) the recovery folder path for source, judged as a handle:
// cli_ok with out open, else the reason printed and cli_failed (nothing made).
int cli_guard_open_folder(const QString &path, const QStringList &sources, guard_role_e role, bool allow_unchecked,
                          output_dir_c &out);

// Opens the folder of the scan file path for source and checks the scan file's names there (an
// existing file is replaced only when it is an earlier scan file and overwrite is given; none of
// the names may be a source or a link): cli_ok with folder open and *name its name in it, else
// the reason printed and cli_failed.
int cli_guard_scan_file(const QString &path, const QStringList &sources, bool overwrite, bool allow_unchecked,
                        output_dir_c &folder, QString *name);
