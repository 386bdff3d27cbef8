#pragma once
// Subcommands of vornrecovery-cli. Each takes the arguments after its name and returns the exit
// status, the same in every command so that scripts can rely on it:
//   0  done, and everything found or written is whole
//   1  done, but some file is partial, overwritten, doubtful or failed (the summary counts each)
//   2  nothing done: a usage error, or a refusal (a source, target, scan file or map that cannot
//      be used, with the reason)
//   3  stopped by the user or a signal; what was done before the stop is kept and reported

#include <QStringList>

enum cli_status_e { cli_ok = 0, cli_failed = 1, cli_usage = 2, cli_refused = 2, cli_stopped = 3 };

// The exit-status paragraph of --help and the manual page.
extern const char cli_exit_status_text[];

int cmd_drives(const QStringList &args);
int cmd_volumes(const QStringList &args);
int cmd_scan(const QStringList &args);
int cmd_recover(const QStringList &args);
int cmd_partitions(const QStringList &args);
int cmd_repair(const QStringList &args);
int cmd_image(const QStringList &args);

struct cli_command_s {
    const char *name;
    const char *summary;
    int (*run)(const QStringList &args);
};

// The table main() dispatches on, in the order --help lists them.
extern const cli_command_s cli_commands[];
extern const int cli_command_count;
