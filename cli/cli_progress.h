#pragma once
// Progress of a long run on standard error: one line updated in place on a terminal, a plain line
// every few seconds in a pipe or a file, a JSON object per line for programs that drive the tool
// (--progress=json), or nothing (--quiet). Every command reads the choice from its options.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

enum cli_progress_mode_e { progress_auto, progress_plain, progress_json, progress_none };

// The options every command takes: --quiet and --progress=MODE.
struct cli_progress_options_s {
    QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                             QStringLiteral("No progress and no notes on standard error; errors, warnings and the "
                                            "result are still printed.")};
    QCommandLineOption progress{QStringLiteral("progress"),
                                QStringLiteral("How progress is shown on standard error: auto (a line updated in "
                                               "place on a terminal, else a line every few seconds), plain (a line "
                                               "every few seconds), json (one JSON object per line: phase, done, "
                                               "total, fraction, rate, seconds_left, found) or none."),
                                QStringLiteral("MODE")};
    void add_to(QCommandLineParser &parser);
    // Sets the mode for the run; false (with a message) for a mode it does not know.
    bool read(const QCommandLineParser &parser);
};

cli_progress_mode_e cli_progress_mode();
// Notes ("FAT quick scan of x") are left out with --quiet and with --progress=json.
bool cli_notes_wanted();
// The notes go to standard error, as "text\n", unless left out.
void cli_note(const QString &text);

// One reading of a run's progress.
struct cli_progress_s {
    double fraction = -1.0; // 0..1, or -1 when not known
    uint64_t done = 0;      // bytes read or written so far
    uint64_t total = 0;     // bytes in all, 0 when not known
    int64_t found = -1;     // files found (or written) so far, -1 when there is no count
    int64_t files_total = -1;
};

// Polls a reading every 200 ms on a thread of its own and shows it as the mode asks; the last
// reading is shown once more when it ends (and finished on a terminal's line).
class cli_progress_c {
public:
    cli_progress_c(const char *phase, std::function<cli_progress_s()> read);
    ~cli_progress_c();
    cli_progress_c(const cli_progress_c &) = delete;
    cli_progress_c &operator=(const cli_progress_c &) = delete;
    // Stops the thread and shows the last reading; called by the destructor too.
    void finish();

    // The line shown for a reading after elapsed seconds (tests).
    static QString text_line(const char *phase, const cli_progress_s &p, double elapsed);
    static QString json_line(const char *phase, const cli_progress_s &p, double elapsed);

private:
    void show(bool last);

    const char *phase_;
    std::function<cli_progress_s()> read_;
    cli_progress_mode_e mode_;
    bool tty_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_line_{};
    std::mutex lock_;
    std::condition_variable wake_;
    bool ending_ = false;
    bool shown_ = false;
    std::thread thread_;
};

// Clears an updating progress line before a message is printed (cli_error calls it).
void cli_progress_clear_line();
