#pragma once
// How long a scan has run (its pauses left out) and how long it will still take at the pace it
// has kept so far.

#include <QElapsedTimer>
#include <QString>
#include <cstdint>

// "0:42 elapsed, about 3:10 left": the estimate only once a share of the work is done that says
// something (1 %), and never once the work is done.
QString scan_time_text(int64_t elapsed_ms, double progress);

class scan_clock_c {
public:
    void start();
    void pause();
    void resume();
    void stop();
    // Milliseconds of running since start(), pauses left out; 0 before the first start.
    int64_t elapsed_ms() const;
    bool running() const { return running_; }

private:
    QElapsedTimer clock_;
    int64_t paused_ms_ = 0;
    int64_t paused_at_ = -1; // clock_ reading when the pause began; -1 when not paused
    int64_t stopped_at_ = -1;
    bool running_ = false;
};
