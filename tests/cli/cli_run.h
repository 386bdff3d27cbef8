#pragma once
// Runs vornrecovery-cli as a script does, keeping standard output and standard error apart.

#include "tests/support/test_tools.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

struct cli_run_result_s {
    int status = -1; // the exit status; -1 when it did not start, crashed or took too long
    QByteArray out, err;
};

inline cli_run_result_s cli_run(const QStringList &args, int timeout_ms = 240000)
{
    QProcess p;
    p.start(test_bin_dir() + QStringLiteral("/vornrecovery-cli"), args);
    cli_run_result_s r;
    if (!p.waitForStarted() || !p.waitForFinished(timeout_ms))
        return r;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}
