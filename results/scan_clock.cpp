/*
 * Formats a scan's elapsed time with an estimate of what is left, and keeps a stopwatch without
 * its pauses. pause() records the reading, resume() adds the span since then to paused_ms_, stop()
 * freezes the reading, and elapsed_ms() subtracts the paused total.
 */
#include "results/scan_clock.h"

#include "app/translations.h"

#include <cmath>

namespace {

// "0:42", "12:05", "1:02:03".
QString duration_text(int64_t ms)
{
    const int64_t s = std::max<int64_t>(ms, 0) / 1000;
    const int64_t h = s / 3600, m = s / 60 % 60, sec = s % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(sec, 2, 10, QLatin1Char('0'));
}

} // namespace

QString scan_time_text(int64_t elapsed_ms, double progress)
{
    QString text = text_for("scan_elapsed").arg(duration_text(elapsed_ms));
    // What is left assumes the pace so far: 60000 ms at 0.25 gives 60000 × 0.75 / 0.25 = 180000
    // ms, shown as 3:00.
    if (progress >= 0.01 && progress < 1.0 && std::isfinite(progress))
        text += text_for("scan_time_left").arg(duration_text(int64_t(double(elapsed_ms) * (1.0 - progress) / progress)));
    return text;
}

void scan_clock_c::start()
{
    clock_.start();
    paused_ms_ = 0;
    paused_at_ = stopped_at_ = -1;
    running_ = true;
}

void scan_clock_c::pause()
{
    if (running_ && paused_at_ < 0)
        paused_at_ = clock_.elapsed();
}

void scan_clock_c::resume()
{
    if (running_ && paused_at_ >= 0) {
        paused_ms_ += clock_.elapsed() - paused_at_;
        paused_at_ = -1;
    }
}

void scan_clock_c::stop()
{
    if (!running_)
        return;
    // An open pause is closed first, so its span is left out of the frozen reading.
    resume();
    stopped_at_ = clock_.elapsed();
    running_ = false;
}

int64_t scan_clock_c::elapsed_ms() const
{
    if (!clock_.isValid())
        return 0;
    const int64_t now = stopped_at_ >= 0 ? stopped_at_ : paused_at_ >= 0 ? paused_at_ : clock_.elapsed();
    return now - paused_ms_;
}
