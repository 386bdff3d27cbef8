#pragma once
// A rescue copy on a thread of its own, for the window: it runs rescue_job_run and keeps the last
// progress report for the page's timer to read; Stop ends it with the map saved.

#include "disk/rescue_job.h"

#include <QMutex>
#include <QThread>

class rescue_worker_c : public QThread {
public:
    ~rescue_worker_c() override; // stops a running copy and waits for it

    // Starts job (the previous run must have ended); progress and result start afresh.
    void start_job(const rescue_job_s &job);
    // Asks the copy to end; the thread finishes soon after, with the map saved.
    void stop() { stop_ = true; }

    rescue_progress_s progress() const;
    // After finished(): 0, rescue_stopped or a rescue_failure_e, and what failed.
    int result() const { return result_; }
    QString error() const { return error_; }

protected:
    void run() override;

private:
    rescue_job_s job_;
    std::atomic<bool> stop_{false};
    mutable QMutex mutex_;
    rescue_progress_s progress_;
    int result_ = 0;
    QString error_;
};
