/*
 * Runs peer tools as child processes with one fixed environment, times them and our engines as the
 * best of three runs, and prints the comparison. bench_image picks the image to work on.
 * bench_time_image registers it in the platform's image list, then hands off to bench_time_engine.
 * bench_time_fls counts the lines that fls prints, and bench_print_against_fls turns both timings
 * into rates.
 */
#include "bench_peer.h"

#include "disk/volume_enum.h"
#include "platform/drives.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>

int bench_run(const QString &program, const QStringList &args, QByteArray *out)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    env.insert(QStringLiteral("PATH"), env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    p.setProcessEnvironment(env);
    // With out, both channels are kept apart so that only standard output is returned; without it,
    // errors reach our own standard error and output is dropped.
    p.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    if (!out)
        p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted() || !p.waitForFinished(-1))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    // A crash gives -1, like a program that never started, whatever exit code Qt reports.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

double bench_timed(const QString &program, const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    if (bench_run(program, args) < 0)
        return -1;
    // The time includes starting the process; a nonzero exit code is still timed.
    return double(t.nsecsElapsed()) / 1e9;
}

bench_timing_s bench_time_engine(recovery_base_c &engine, const volume_item_s &volume)
{
    // seconds starts at 1e9, so the first round's time always wins the min.
    bench_timing_s best;
    for (int i = 0; i < 3; ++i) {
        engine.reset();
        volume_item_s opened = volume; // opened once per run, as the window and the command line do
        volume_attach_source(opened);
        engine.set_volume(opened);
        QElapsedTimer t;
        t.start();
        engine.start();
        engine.wait();
        best.seconds = std::min(best.seconds, double(t.nsecsElapsed()) / 1e9);
        // entries comes from the last round; each round opens its own copy of volume.
        best.entries = engine.get_found_count();
    }
    return best;
}

bench_timing_s bench_time_image(recovery_base_c &engine, const QString &image, const QString &file_system)
{
    platform_clear_images();
    platform_add_image(image);
    volume_item_s v;
    v.volume_name = v.mount_point = image;
    v.file_system = file_system;
    return bench_time_engine(engine, v);
}

QString bench_image(const QString &cached, const std::function<bool(const QString &)> &build, const char *needs)
{
    const QString given = QCoreApplication::arguments().value(1);
    // A given argument is returned without checking that it exists.
    if (!given.isEmpty())
        return given;
    // The folder is made first, so build can write the image there.
    QDir().mkpath(QFileInfo(cached).absolutePath());
    if (QFileInfo::exists(cached))
        return cached;
    std::fprintf(stderr, "building %s (once)...\n", qPrintable(cached));
    if (build(cached) && QFileInfo::exists(cached))
        return cached;
    std::fprintf(stderr, "could not build the image (%s needed)\n", needs);
    return {};
}

bench_timing_s bench_time_fls(const QString &image)
{
    bench_timing_s best;
    for (int i = 0; i < 3; ++i) {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        if (bench_run(QStringLiteral("fls"), {QStringLiteral("-rd"), image}, &out) != 0)
            return {};
        best.seconds = std::min(best.seconds, double(t.nsecsElapsed()) / 1e9);
        // Lines are counted by newlines, e.g. "a\nb\n" gives 2.
        best.entries = out.count('\n');
    }
    std::fprintf(stderr, "fls -rd: %lld deleted entries listed\n", static_cast<long long>(best.entries));
    return best;
}

void bench_print_against_fls(const bench_timing_s &ours, const bench_timing_s &fls)
{
    const double ours_rate = double(ours.entries) / ours.seconds;
    std::printf("ours:    %8lld entries in %.3f s = %10.0f entries/s\n", static_cast<long long>(ours.entries),
                ours.seconds, ours_rate);
    if (fls.entries == 0) {
        std::printf("fls:     not available\n");
        return;
    }
    const double fls_rate = double(fls.entries) / fls.seconds;
    std::printf("fls -rd: %8lld entries in %.3f s = %10.0f entries/s\n", static_cast<long long>(fls.entries),
                fls.seconds, fls_rate);
    // E.g. 1000 entries in 0.5 s against 500 in 1 s: 2000/500 gives 4.00x entries per second, and
    // 1/0.5 gives 2.00x faster.
    std::printf("ratio (ours / fls): %.2fx entries per second, %.2fx faster in wall time\n", ours_rate / fls_rate,
                fls.seconds / ours.seconds);
}
