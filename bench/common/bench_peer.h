#pragma once
// Helpers of the quick-scan benchmarks: the peer tools run as child processes, the best of three
// timed runs, and the one report line format, so that every benchmark compares the same way.

#include "disk/volume_item.h"
#include "engines/recovery_base.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

struct bench_timing_s {
    double seconds = 1e9; // the best of three runs
    qint64 entries = 0;
};

// Runs program with args (mtools' geometry check off, /sbin on the path). Its exit code, or -1
// when it did not start or finish; out, when given, receives its standard output.
int bench_run(const QString &program, const QStringList &args, QByteArray *out = nullptr);
// Seconds one run of program took, -1 when it did not run.
double bench_timed(const QString &program, const QStringList &args);
// Best of three scans of volume by engine; entries is the engine's found count.
bench_timing_s bench_time_engine(recovery_base_c &engine, const volume_item_s &volume);
// The same for a whole image file of that file system (the image is registered first).
bench_timing_s bench_time_image(recovery_base_c &engine, const QString &image, const QString &file_system);
// The image a benchmark runs on: the program's first argument, else cached, which build makes
// once (it says why it could not; needs names what it takes). Empty when there is none.
QString bench_image(const QString &cached, const std::function<bool(const QString &)> &build, const char *needs);
// Best of three runs of fls -rd over image; entries is the number of lines it printed (0 when
// fls is missing or failed).
bench_timing_s bench_time_fls(const QString &image);
// Prints both figures and their ratio; fls.entries 0 prints "not available".
void bench_print_against_fls(const bench_timing_s &ours, const bench_timing_s &fls);
