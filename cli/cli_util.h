#pragma once
// Small helpers the subcommands share: messages, JSON output, argument parsing.

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <atomic>

// "vornrecovery-cli: <message>" on standard error.
void cli_error(const QString &message);
// Writes text to standard output as UTF-8.
void cli_print(const QString &text);
// Writes a JSON document to standard output, indented, with a trailing newline.
void cli_print_json(const QJsonDocument &doc);

// Parses args (the subcommand's own) with parser; on a usage error prints it and returns false.
// usage is the synopsis shown by --help, e.g. "scan [--json] SOURCE".
bool cli_parse(QCommandLineParser &parser, const QString &command, const QString &usage,
               const QStringList &args, int *exit_status);

// Ctrl+C (SIGINT) and SIGTERM while an object lives: they set a flag instead of ending the
// process, so the work in progress can stop cleanly and report what it did.
class cli_interrupt_c {
public:
    cli_interrupt_c();
    ~cli_interrupt_c();
    cli_interrupt_c(const cli_interrupt_c &) = delete;
    cli_interrupt_c &operator=(const cli_interrupt_c &) = delete;
    static const std::atomic<bool> &flag();
    static bool raised() { return flag().load(); }
};

// A name or label from a disk made safe for a terminal: control characters are shown as \n, \t,
// \e, \\ stands for a backslash, other control characters as \xHH, as ls -b does; the
// bidirectional controls that reorder a line as \uHHHH.
QString cli_escaped(const QString &text);

// Why path cannot be opened for reading, in the system's words ("No such file or directory",
// "Permission denied"); empty when it opens or is a folder.
QString cli_open_problem(const QString &path);
// "cannot open 'path': <reason>" with the system's reason where it has one, else fallback's.
QString cli_cannot_open(const QString &path, const QString &fallback = QString());

// After a scan or recovery: "N sectors could not be read" on standard error when any read failed.
void cli_report_bad_sectors();
