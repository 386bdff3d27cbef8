#include "cli/cli_guard.h"

#include "cli/cli_util.h"
#include "cli/commands.h"
#include "engines/carve/raw_recovery.h"

#include <QFileInfo>

QString cli_guard_source(const QString &source, const QString &scan_file)
{
    if (scan_file.isEmpty())
        return source;
    raw_recovery_c engine;
    return engine.load_results(scan_file);
}

int cli_guard_output(const QString &path, const QString &source, guard_role_e role, cli_guard_kind_e kind)
{
    const QFileInfo info(path);
    if (info.exists() && (kind == cli_guard_file ? !info.isFile() : !info.isDir())) {
        cli_error(QStringLiteral("'%1' exists and is not a %2; nothing is written")
                      .arg(path, kind == cli_guard_file ? QStringLiteral("file") : QStringLiteral("folder")));
        return cli_failed;
    }
    guard_report_s report;
    if (platform_guard_write(path, {source}, role, &report) != 0) {
        cli_error(QStringLiteral("%1; nothing is written, choose a %2 on another disk")
                      .arg(report.text, kind == cli_guard_file ? QStringLiteral("file") : QStringLiteral("folder")));
        return cli_failed;
    }
    return cli_ok;
}
