/*
 * Runs rescue_job_run on the thread, with a stop flag the window sets and the progress copy
 * guarded by the mutex.
 */
#include "disk/rescue_worker.h"

#include <QMutexLocker>

rescue_worker_c::~rescue_worker_c()
{
    stop();
    wait();
}

void rescue_worker_c::start_job(const rescue_job_s &job)
{
    // Waiting first keeps a running copy from seeing its fields reset.
    wait();
    job_ = job;
    stop_ = false;
    progress_ = {};
    result_ = 0;
    error_.clear();
    start();
}

rescue_progress_s rescue_worker_c::progress() const
{
    QMutexLocker lock(&mutex_);
    return progress_;
}

void rescue_worker_c::run()
{
    result_ = rescue_job_run(job_, stop_, [this](const rescue_progress_s &p) {
        QMutexLocker lock(&mutex_);
        progress_ = p;
    }, &error_);
}
