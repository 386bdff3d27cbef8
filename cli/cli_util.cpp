/*
 * Shared helpers for the subcommands: a scoped catcher that turns ending signals into a flag,
 * writers for standard error and standard output, an escaper for text read from a disk, the common
 * option parsing with a rewritten --help, and the wording of open failures. cli_interrupt_c
 * objects may nest: the outermost one installs the handlers, and the last one to be destroyed
 * restores them. cli_error clears the progress line before it writes.
 */
#include "cli/cli_util.h"

#include "platform/bad_sectors.h"
#include "platform/raw_arguments.h"

#include "cli/cli_progress.h"
#include "cli/commands.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <iterator>

namespace {

// Set by the signal handler and read by the work in progress through cli_interrupt_c::flag(); it
// is atomic because the handler writes it asynchronously.
std::atomic<bool> interrupt_raised{false};
// How many cli_interrupt_c objects are alive; the handlers change only when this goes from 0 to 1
// and from 1 back to 0.
int interrupt_depth = 0;
// Every signal that ends the program ends it the same way: what was found is kept, the file being
// written is dropped. A closed terminal (HUP) and a reader that went away (PIPE) too.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// The handlers that were in place before the outermost object, stored at the same index as their
// signal in ending_signals so the destructor can put each one back.
struct sigaction previous[std::size(ending_signals)] {};

// Only stores to the atomic flag; the running work polls the flag and stops on its own.
extern "C" void on_interrupt(int) { interrupt_raised = true; }

} // namespace

cli_interrupt_c::cli_interrupt_c()
{
    // A nested object leaves the outer object's handlers and flag alone. Only the outermost object
    // clears the flag, so an earlier interrupt is forgotten when a new outermost scope begins.
    if (interrupt_depth++ > 0)
        return;
    interrupt_raised = false;
    // sa_flags stays zero, so there is no SA_RESTART: a blocking call interrupted by one of these
    // signals may return with EINTR.
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(ending_signals); ++i)
        sigaction(ending_signals[i], &action, &previous[i]);
}

cli_interrupt_c::~cli_interrupt_c()
{
    // Only the last object restores the previous handlers; the flag keeps its value so the caller
    // can still read it afterwards.
    if (--interrupt_depth > 0)
        return;
    for (size_t i = 0; i < std::size(ending_signals); ++i)
        sigaction(ending_signals[i], &previous[i], nullptr);
}

const std::atomic<bool> &cli_interrupt_c::flag() { return interrupt_raised; }

void cli_error(const QString &message)
{
    // The progress line is cleared first so the message does not land in the middle of it.
    cli_progress_clear_line();
    std::fprintf(stderr, "vornrecovery-cli: %s\n", raw_arguments_shown(message).toUtf8().constData());
}

QString cli_escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        case 0x1B: out += QStringLiteral("\\e"); break;
        default:
            // C0, DEL, C1 (a lone 0x9B is a terminal's escape introducer), and the bidirectional
            // controls that reorder what a terminal shows.
            if (u < 0x20 || (u >= 0x7F && u < 0xA0) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
                out += u > 0xFF ? QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'))
                                : QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

void cli_print(const QString &text)
{
    const QByteArray bytes = raw_arguments_shown(text).toUtf8();
    // Writes the raw bytes with no newline added.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

void cli_print_json(const QJsonDocument &doc)
{
    const QByteArray bytes = doc.toJson(QJsonDocument::Indented);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

bool cli_parse(QCommandLineParser &parser, const QString &command, const QString &usage,
               const QStringList &args, int *exit_status)
{
    parser.setApplicationDescription(usage);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    cli_progress_options_s progress;
    progress.add_to(parser);
    // QCommandLineParser takes the first entry as the program name, so the program and the command
    // are put there and args follow it.
    QStringList full = args;
    full.prepend(QStringLiteral("vornrecovery-cli ") + command);
    // On a bad option the error goes to standard error with the status cli_usage; returning false
    // tells the caller to return that status.
    if (!parser.parse(full)) {
        cli_error(parser.errorText());
        *exit_status = cli_usage;
        return false;
    }
    if (parser.isSet(help)) {
        // Qt names the program by its full path; the usage line names the command instead.
        QString text = parser.helpText();
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        // Example: "Usage: /some/path [options] SOURCE" becomes "Usage: vornrecovery-cli scan
        // [options] SOURCE"; a first line with no " [" keeps only the command.
        if (text.startsWith(QStringLiteral("Usage: ")) && end > 0) {
            QString first = text.left(end);
            const qsizetype options = first.indexOf(QStringLiteral(" ["));
            first = QStringLiteral("Usage: vornrecovery-cli ") + command + (options > 0 ? first.mid(options) : QString());
            text = first + text.mid(end);
        }
        cli_print(text + QLatin1Char('\n') + QLatin1String(cli_exit_status_text));
        *exit_status = cli_ok;
        return false;
    }
    // A bad progress option also ends the run with cli_usage.
    if (!progress.read(parser)) {
        *exit_status = cli_usage;
        return false;
    }
    return true;
}

QString cli_open_problem(const QString &path)
{
    // A folder is not opened here; it counts as openable.
    if (QFileInfo(path).isDir())
        return {};
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return file.errorString();
}

QString cli_cannot_open(const QString &path, const QString &fallback)
{
    QString why = cli_open_problem(path);
    if (why.isEmpty())
        why = fallback;
    // Example: with no system reason and no fallback, the message is just "cannot open 'name'";
    // the path is escaped for the terminal either way.
    return why.isEmpty() ? QStringLiteral("cannot open '%1'").arg(cli_escaped(path))
                         : QStringLiteral("cannot open '%1': %2").arg(cli_escaped(path), why);
}

void cli_report_bad_sectors()
{
    // Nothing is printed when the count is zero.
    if (const uint64_t bad = bad_sector_count())
        cli_error(QStringLiteral("%1 sectors could not be read; they were read as zeros").arg(bad));
}
