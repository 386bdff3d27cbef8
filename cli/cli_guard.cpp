/*
 * Checks each output target before anything is written, and prints any refusal in command-line
 * words. An existing path of the wrong kind is refused first; then platform_guard_write or
 * platform_guard_open_folder judges whether the target may lie on a source. Folder opens end by
 * creating a probe file to prove the folder takes writes. cli_guard_sources gathers the names
 * under which the source is known, for those checks.
 */
#include "cli/cli_guard.h"

#include "cli/cli_util.h"
#include "cli/commands.h"
#include "engines/carve/raw_recovery.h"
#include "engines/scan_file.h"

#include <QFileInfo>

namespace {

// The refusal as the command line prints it.
void print_refusal(const guard_report_s &report, const QString &noun)
{
    // An unchecked report means the target's storage could not be seen, so the override option is
    // offered. A nonzero error means the check itself failed, so no other disk is suggested. Only
    // the remaining case, a target on the source, advises another disk.
    if (report.unchecked)
        cli_error(QStringLiteral("%1; nothing is written (give --allow-unchecked-target to write there all the same, "
                                 "if you know it does not lie on the source)")
                      .arg(report.text));
    else if (report.error != 0)
        cli_error(QStringLiteral("%1; nothing is written").arg(report.text));
    else
        cli_error(QStringLiteral("%1; nothing is written, choose a %2 on another disk").arg(report.text, noun));
}

// The folder must take files: a temporary one is made and removed again. cli_ok, or the reason
// printed after what ("cannot write into 'x'").
int probe_folder(const output_dir_c &folder, const QString &what)
{
    output_file_c probe;
    // A failed create is reported with output_error_text and returns cli_failed.
    if (const int r = probe.create_in(folder); r != 0) {
        cli_error(QStringLiteral("%1: %2").arg(what, output_error_text(r)));
        return cli_failed;
    }
    return cli_ok;
}

} // namespace

QCommandLineOption cli_unchecked_option()
{
    return QCommandLineOption(QStringLiteral("allow-unchecked-target"),
                              QStringLiteral("Write to a network or FUSE file system whose storage cannot be seen (by "
                                             "default refused: it might lie on the source)."));
}

int cli_guard_output(const QString &path, const QStringList &sources, guard_role_e role, cli_guard_kind_e kind,
                     bool allow_unchecked)
{
    const QFileInfo info(path);
    const QString noun = kind == cli_guard_file ? QStringLiteral("file") : QStringLiteral("folder");
    // A missing path passes this test; only an existing path of the wrong kind is refused before
    // the guard runs.
    if (info.exists() && (kind == cli_guard_file ? !info.isFile() : !info.isDir())) {
        cli_error(QStringLiteral("'%1' exists and is not a %2; nothing is written").arg(path, noun));
        return cli_failed;
    }
    guard_report_s report;
    guard_options_s options;
    options.allow_unchecked = allow_unchecked;
    // Nonzero means refused; the report holds the reason print_refusal shows.
    if (platform_guard_write(path, sources, role, &report, options) != 0) {
        print_refusal(report, noun);
        return cli_failed;
    }
    return cli_ok;
}

int cli_guard_open_folder(const QString &path, const QStringList &sources, guard_role_e role, bool allow_unchecked,
                          output_dir_c &out)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        cli_error(QStringLiteral("'%1' exists and is not a folder; nothing is written").arg(cli_escaped(path)));
        return cli_failed;
    }
    guard_report_s report;
    guard_options_s options;
    options.allow_unchecked = allow_unchecked;
    if (platform_guard_open_folder(path, true, sources, role, out, &report, options) != 0) {
        print_refusal(report, QStringLiteral("folder"));
        return cli_failed;
    }
    // Writability is tested only after the guard has accepted the folder.
    return probe_folder(out, QStringLiteral("cannot write into '%1'").arg(cli_escaped(path)));
}

int cli_guard_scan_file(const QString &path, const QStringList &sources, bool overwrite, bool allow_unchecked,
                        output_dir_c &folder, QString *name)
{
    const QFileInfo info(path);
    // QFileInfo gives an empty file name for a path ending in "/", and "." or ".." name folders,
    // so all three are refused.
    if (info.fileName().isEmpty() || info.fileName() == QLatin1String(".") || info.fileName() == QLatin1String("..")) {
        cli_error(QStringLiteral("'%1' names no file; nothing is written").arg(cli_escaped(path)));
        return cli_failed;
    }
    if (info.exists() && !info.isFile()) {
        cli_error(QStringLiteral("'%1' exists and is not a file; nothing is written").arg(cli_escaped(path)));
        return cli_failed;
    }
    guard_report_s report;
    guard_options_s options;
    options.allow_unchecked = allow_unchecked;
    // A path that leads through a link is judged where the link leads, for the message.
    if (platform_guard_write(path, sources, guard_scanning, &report, options) != 0) {
        print_refusal(report, QStringLiteral("file"));
        return cli_failed;
    }
    // The parent folder is opened from info.path(), which is "." for a bare name; all later checks
    // and writes go through folder.
    if (platform_guard_open_folder(info.path(), true, sources, guard_scanning, folder, &report, options) != 0) {
        print_refusal(report, QStringLiteral("file"));
        return cli_failed;
    }
    *name = info.fileName();
    // Every name scan_file_names derives from the chosen one is checked inside the opened folder,
    // so no file the scan writes can land on a source.
    for (const QString &each : scan_file_names(*name))
        if (platform_guard_name(folder, QFile::encodeName(each), sources, guard_scanning, &report) != 0) {
            print_refusal(report, QStringLiteral("file"));
            return cli_failed;
        }
    // scan_file_target_problem decides, given overwrite, whether the existing files there may be
    // replaced.
    if (const QString problem = scan_file_target_problem(folder, *name, overwrite); !problem.isEmpty()) {
        cli_error(problem + QStringLiteral("; nothing is written"));
        return cli_failed;
    }
    return probe_folder(folder, QStringLiteral("cannot write '%1'").arg(cli_escaped(path)));
}

QStringList cli_guard_sources(const QString &given, const volume_item_s &volume)
{
    // The given name comes first, then the volume's own name when it differs, then the platform's
    // name for the open source; the last may repeat an earlier one.
    QStringList names{given};
    if (!volume.volume_name.isEmpty() && volume.volume_name != given)
        names << volume.volume_name;
    if (volume.source)
        names << platform_guard_source_name(*volume.source);
    return names;
}
