/*
 * Keeps the run's progress mode and quiet flag in atomics, set by cli_progress_options_s::read. A
 * cli_progress_c thread calls the reading function every 200 ms, and show limits plain lines to
 * one every 5 s and JSON lines to one every 1 s, while a terminal line is redrawn each tick.
 * print_lock keeps lines from different progress objects from interleaving. line_open marks an
 * unfinished terminal line, so a note ends it first through cli_progress_clear_line.
 */
#include "cli/cli_progress.h"

#include "app/settings.h"
#include "cli/cli_json.h"
#include "cli/cli_util.h"
#include "platform/raw_arguments.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<int> mode{progress_auto};
std::atomic<bool> quiet_run{false};
// Whether a terminal line is being updated in place (then a message first ends it).
std::atomic<bool> line_open{false};
std::mutex print_lock;

constexpr auto poll = std::chrono::milliseconds(200);
constexpr auto plain_every = std::chrono::seconds(5);
constexpr auto json_every = std::chrono::seconds(1);

// "0:03:21", or "12:03:21" for hours.
QString clock_text(double seconds)
{
    // Rounds to the nearest second: 3721.6 s gives "1:02:02". Hours are not padded.
    const auto s = int64_t(seconds + 0.5);
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The fraction done, from the reading or its bytes.
double fraction_of(const cli_progress_s &p)
{
    // An explicit fraction wins over bytes; both are capped at 1, and -1 means unknown.
    if (p.fraction >= 0)
        return std::min(1.0, p.fraction);
    if (p.total > 0)
        return std::min(1.0, double(p.done) / double(p.total));
    return -1.0;
}

} // namespace

void cli_progress_options_s::add_to(QCommandLineParser &parser)
{
    parser.addOption(quiet);
    parser.addOption(progress);
}

bool cli_progress_options_s::read(const QCommandLineParser &parser)
{
    cli_progress_mode_e m = progress_auto;
    if (parser.isSet(progress)) {
        const QString v = parser.value(progress);
        if (v == QLatin1String("auto"))
            m = progress_auto;
        else if (v == QLatin1String("plain"))
            m = progress_plain;
        else if (v == QLatin1String("json"))
            m = progress_json;
        else if (v == QLatin1String("none"))
            m = progress_none;
        else {
            cli_error(QStringLiteral("--progress takes auto, plain, json or none, not '%1'").arg(cli_escaped(v)));
            return false;
        }
    }
    quiet_run = parser.isSet(quiet);
    // --quiet turns every mode off except json, which still prints.
    if (quiet_run && m != progress_json)
        m = progress_none;
    mode = m;
    return true;
}

cli_progress_mode_e cli_progress_mode() { return cli_progress_mode_e(mode.load()); }

// Notes stay off in json mode, so standard error carries only JSON lines.
bool cli_notes_wanted() { return !quiet_run && mode != progress_json; }

void cli_note(const QString &text)
{
    if (!cli_notes_wanted())
        return;
    cli_progress_clear_line();
    std::fprintf(stderr, "%s\n", raw_arguments_shown(text).toUtf8().constData());
    std::fflush(stderr);
}

void cli_progress_clear_line()
{
    // exchange clears the flag and reports whether a line was open in one step, so only one caller
    // writes the newline.
    if (line_open.exchange(false)) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
}

QString cli_progress_c::text_line(const char *phase, const cli_progress_s &p, double elapsed)
{
    QString line = QString::fromLatin1(phase) + QLatin1Char(':');
    const double f = fraction_of(p);
    if (f >= 0)
        line += QStringLiteral(" %1%").arg(f * 100.0, 0, 'f', f >= 1.0 ? 0 : 1);
    if (p.total > 0)
        line += QStringLiteral("  %1 of %2").arg(format_size(p.done), format_size(p.total));
    if (elapsed > 0.5 && p.done > 0)
        line += QStringLiteral("  %1/s").arg(format_size(uint64_t(double(p.done) / elapsed)));
    // Time left is elapsed x (1 - f) / f: after 60 s at f = 0.25 it is 180 s, shown as "0:03:00".
    // It is left out below 0.1% and in the first two seconds.
    if (f > 0.001 && f < 1.0 && elapsed > 2.0)
        line += QStringLiteral("  time left %1").arg(clock_text(elapsed * (1.0 - f) / f));
    if (p.found >= 0)
        line += p.files_total >= 0 ? QStringLiteral("  %1 of %2 files").arg(p.found).arg(p.files_total)
                                   : QStringLiteral("  %1 found").arg(p.found);
    return line;
}

QString cli_progress_c::json_line(const char *phase, const cli_progress_s &p, double elapsed)
{
    const double f = fraction_of(p);
    // One line, members in the order of their names: the compact layout, written by hand.
    QByteArray text = "{\"done\":" + QByteArray::number(qulonglong(p.done));
    text += ",\"elapsed\":" + QByteArray::number(elapsed, 'f', 1);
    if (p.files_total >= 0)
        text += ",\"files_total\":" + QByteArray::number(qlonglong(p.files_total));
    if (p.found >= 0)
        text += ",\"found\":" + QByteArray::number(qlonglong(p.found));
    text += ",\"fraction\":" + (f >= 0 ? QByteArray::number(f, 'f', 4) : QByteArray("null"));
    text += ",\"phase\":";
    cli_json_writer_c::append_string(text, QString::fromLatin1(phase));
    // rate is 0 at zero elapsed. seconds_left is 0 when done, and null when the fraction is
    // unknown or below 0.1%.
    text += ",\"rate\":" + QByteArray::number(elapsed > 0 ? qulonglong(double(p.done) / elapsed) : 0ull);
    text += ",\"seconds_left\":" +
            (f > 0.001 && f < 1.0 ? QByteArray::number(qlonglong(std::llround(elapsed * (1.0 - f) / f)))
                                  : QByteArray(f >= 1.0 ? "0" : "null"));
    text += ",\"total\":" + (p.total > 0 ? QByteArray::number(qulonglong(p.total)) : QByteArray("null"));
    text += ",\"version\":1}";
    return QString::fromUtf8(text);
}

cli_progress_c::cli_progress_c(const char *phase, std::function<cli_progress_s()> read)
    : phase_(phase), read_(std::move(read)), mode_(cli_progress_mode()), start_(std::chrono::steady_clock::now())
{
    tty_ = isatty(STDERR_FILENO) == 1;
    // auto falls back to plain when standard error is not a terminal, so the carriage-return
    // redraw is only written to a terminal.
    if (mode_ == progress_auto)
        mode_ = tty_ ? progress_auto : progress_plain;
    // With none no thread starts, so finish finds nothing joinable and shows nothing.
    if (mode_ == progress_none)
        return;
    last_line_ = start_;
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate form of wait_for returns true only once ending_ is set, so a reading is
        // shown every poll until then. show runs with lock_ held, so finish waits for a show that
        // is in progress before it sets ending_.
        while (!wake_.wait_for(hold, poll, [this] { return ending_; }))
            show(false);
    });
}

cli_progress_c::~cli_progress_c() { finish(); }

void cli_progress_c::finish()
{
    // A second call, such as the destructor after an explicit finish, returns here because the
    // thread has already been joined.
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // The last reading is shown after the join, on the calling thread, so it cannot overlap the
    // thread's own show.
    show(true);
}

void cli_progress_c::show(bool last)
{
    const auto now = std::chrono::steady_clock::now();
    // The terminal line is redrawn every tick, while plain and json skip ticks until their
    // interval has passed. The last reading always shows.
    if (!last && mode_ != progress_auto && now - last_line_ < (mode_ == progress_json ? json_every : plain_every))
        return;
    last_line_ = now;
    const cli_progress_s p = read_();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const std::lock_guard<std::mutex> hold(print_lock);
    if (mode_ == progress_json) {
        std::fprintf(stderr, "%s\n", json_line(phase_, p, elapsed).toUtf8().constData());
    } else if (mode_ == progress_auto) {
        // \r and ESC[K return to the line's start and erase it before the redraw. The last reading
        // ends with a newline, which closes the line.
        std::fprintf(stderr, "\r\033[K%s%s", text_line(phase_, p, elapsed).toUtf8().constData(), last ? "\n" : "");
        line_open = !last;
    } else {
        std::fprintf(stderr, "%s\n", text_line(phase_, p, elapsed).toUtf8().constData());
    }
    std::fflush(stderr);
    shown_ = true;
}
