// image SOURCE OUT.img --map OUT.map: copies a drive, volume or image to a raw image the way GNU
// ddrescue does, keeping the state in a ddrescue mapfile so that it can be stopped and started
// again, or carried on by ddrescue (and carry on ddrescue's work).

#include "cli/cli_guard.h"
#include "cli/cli_progress.h"
#include "cli/cli_util.h"
#include "cli/commands.h"

#include "app/settings.h"
#include "disk/rescue_job.h"
#include "results/item_filter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> image_interrupted{false};

void on_image_interrupt(int) { image_interrupted = true; }

} // namespace

int cmd_image(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption map_option(QStringLiteral("map"), QStringLiteral("The ddrescue mapfile to keep the state in."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption size_option(QStringLiteral("size"),
                                         QStringLiteral("Rescue only the first BYTES of the source."), QStringLiteral("BYTES"));
    const QCommandLineOption retry_option(QStringLiteral("retry-passes"),
                                          QStringLiteral("Read the bad sectors again N times at the end."), QStringLiteral("N"));
    const QCommandLineOption force_option(
        QStringLiteral("force"),
        QStringLiteral("OUT is a block device: write the image over it. Twice when it holds a file system or a "
                       "partition table."));
    const QCommandLineOption unchecked = cli_unchecked_option();
    parser.addOptions({map_option, size_option, retry_option, force_option, unchecked});
    parser.addPositionalArgument(QStringLiteral("SOURCE"), QStringLiteral("Device node, volume or image file to copy."));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("Raw image file to write."));
    int status = cli_ok;
    if (!cli_parse(parser, QStringLiteral("image"),
                   QStringLiteral("image SOURCE OUT.img --map OUT.map [--size BYTES] [--retry-passes N] [--force]: copy "
                                  "a failing drive to an image, good areas first; run it again to carry on. What reads "
                                  "as zeros is left as holes of an image file (a sparse file takes the room of the "
                                  "data it holds). An OUT that is a block device needs --force, twice when it holds "
                                  "a file system or a partition table."),
                   args, &status))
        return status;
    const QStringList pos = parser.positionalArguments();
    if (pos.size() != 2 || !parser.isSet(map_option)) {
        cli_error(QStringLiteral("image takes SOURCE, OUT and --map FILE; try 'image --help'"));
        return cli_usage;
    }
    rescue_options_s options;
    bool ok = true;
    if (parser.isSet(size_option)) {
        // "10M" as the other size options take it, or a plain (also hexadecimal) byte count.
        uint64_t limit = 0;
        ok = parse_size_text(parser.value(size_option), limit) == 0;
        options.limit = ok ? limit : parser.value(size_option).toULongLong(&ok, 0);
    }
    if (ok && parser.isSet(retry_option))
        options.retry_passes = parser.value(retry_option).toInt(&ok);
    if (!ok || options.retry_passes < 0 || options.retry_passes > 100) {
        cli_error(QStringLiteral("--size takes a size such as 4096, 500K or 10M and --retry-passes a count up to 100"));
        return cli_usage;
    }
    rescue_job_s job;
    job.source = pos[0];
    job.image = pos[1];
    job.map = parser.value(map_option);
    job.command_line = QStringLiteral("vornrecovery-cli image ") + args.join(QLatin1Char(' '));
    job.options = options;
    job.force = int(parser.optionNames().count(QStringLiteral("force")));
    job.allow_unchecked = parser.isSet(unchecked);
    job.progress_ms = 200; // shown at the pace --progress asks for

    // Named before a byte is written: which device is about to be replaced, and how large it is.
    guard_device_s device;
    if (job.force > 0 && platform_guard_device(job.image, &device) == 0 && device.is_device)
        cli_error(QStringLiteral("writing the image over the device %1 (%2 bytes, %3)%4")
                      .arg(job.image).arg(device.size).arg(format_size(device.size))
                      .arg(device.holds.isEmpty() ? QString() : QStringLiteral(", which holds ") + device.holds));
    image_interrupted = false;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = on_image_interrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous_term {}, previous_hup {}, previous_pipe {};
    sigaction(SIGINT, &action, &previous);
    sigaction(SIGTERM, &action, &previous_term);
    sigaction(SIGHUP, &action, &previous_hup);
    sigaction(SIGPIPE, &action, &previous_pipe);
    QString error;
    rescue_progress_s last;
    int r = 0;
    {
        // The copy reports on this thread; the line is shown from the latest report, as every
        // command shows its progress (--quiet, --progress=json, a line every few seconds in a pipe).
        std::mutex lock;
        cli_progress_c progress("Imaging", [&] {
            const std::lock_guard<std::mutex> hold(lock);
            cli_progress_s p;
            p.done = last.rescued;
            p.total = last.domain;
            // Tried, rescued or found bad: what is left is what the time left is of.
            if (last.domain > 0)
                p.fraction = double(last.domain - std::min(last.left, last.domain)) / double(last.domain);
            return p;
        });
        r = rescue_job_run(job, image_interrupted, [&](const rescue_progress_s &p) {
            const std::lock_guard<std::mutex> hold(lock);
            last = p;
        }, &error);
    }
    sigaction(SIGINT, &previous, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    sigaction(SIGHUP, &previous_hup, nullptr);
    sigaction(SIGPIPE, &previous_pipe, nullptr);
    if (r == rescue_no_source) {
        const QString why = cli_open_problem(job.source);
        cli_error(why.isEmpty() ? error : QStringLiteral("cannot open '%1': %2").arg(cli_escaped(job.source), why));
        return cli_refused;
    }
    // Nothing was copied: the paths, the map or the image cannot be used for this source.
    if (r == rescue_bad_paths || r == rescue_bad_map || r == rescue_no_image) {
        cli_error(error);
        return cli_refused;
    }
    if (r == rescue_stopped) {
        cli_error(QStringLiteral("stopped; the same command carries on from %1").arg(job.map));
        return cli_stopped;
    }
    if (r != 0) {
        cli_error(error);
        return cli_failed;
    }
    cli_print(QStringLiteral("%1 rescued, %2 in %3 bad areas\n")
                  .arg(format_size(last.rescued), format_size(last.bad_bytes))
                  .arg(last.bad_areas));
    // An image with areas that could not be read is a partial copy.
    return last.bad_bytes > 0 ? cli_failed : cli_ok;
}
