// image SOURCE OUT.img --map OUT.map: copies a drive, volume or image to a raw image the way GNU
// ddrescue does, keeping the state in a ddrescue mapfile so that it can be stopped and started
// again, or carried on by ddrescue (and carry on ddrescue's work).

#include "cli/cli_util.h"
#include "cli/commands.h"

#include "app/settings.h"
#include "disk/rescue_copy.h"
#include "platform/drives.h"
#include "platform/image_source.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> image_interrupted{false};

void on_image_interrupt(int) { image_interrupted = true; }

// The medium to copy: an image file or device as it is, else a listed volume's byte range.
std::unique_ptr<source_c> open_copy_source(const QString &name, QString &error)
{
    struct stat st {};
    if (stat(name.toUtf8().constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        auto medium = platform_open_medium(name);
        if (!medium)
            error = QStringLiteral("cannot read '%1'").arg(name);
        return medium;
    }
    volume_location_s loc;
    if (platform_locate_volume(name, loc) != 0) {
        error = QStringLiteral("'%1' is not a device, image file or listed volume").arg(name);
        return nullptr;
    }
    auto medium = platform_open_medium(loc.drive_node);
    if (!medium) {
        error = QStringLiteral("cannot read '%1'").arg(loc.drive_node);
        return nullptr;
    }
    return std::make_unique<range_source_c>(std::move(medium), loc.offset, loc.length);
}

bool save_map(const QString &path, const rescue_map_c &map, const QString &command_line)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(map.format(command_line)) >= 0 && file.commit();
}

QString progress_line(const rescue_map_c &map, uint64_t limit, uint64_t rescued_before, qint64 ms)
{
    const uint64_t rescued = map.bytes(rescue_finished);
    const uint64_t domain = std::min(limit, map.size());
    const double rate = ms > 0 ? double(rescued - std::min(rescued, rescued_before)) * 1000.0 / double(ms) : 0;
    const uint64_t left = map.bytes(rescue_non_tried) + map.bytes(rescue_non_trimmed) + map.bytes(rescue_non_scraped);
    QString eta = QStringLiteral("-");
    if (rate > 0)
        eta = QStringLiteral("%1 s").arg(qint64(double(std::min(left, domain)) / rate));
    return QStringLiteral("rescued %1 of %2, %3 bad areas (%4), %5/s, time left %6")
        .arg(format_size(rescued), format_size(domain))
        .arg(map.areas(rescue_bad))
        .arg(format_size(map.bytes(rescue_bad)), format_size(uint64_t(rate)), eta);
}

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
    parser.addOptions({map_option, size_option, retry_option});
    parser.addPositionalArgument(QStringLiteral("SOURCE"), QStringLiteral("Device node, volume or image file to copy."));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("Raw image file to write."));
    int status = cli_ok;
    if (!cli_parse(parser, QStringLiteral("image"),
                   QStringLiteral("image SOURCE OUT.img --map OUT.map [--size BYTES] [--retry-passes N]: copy a "
                                  "failing drive to an image, good areas first; run it again to carry on."),
                   args, &status))
        return status;
    const QStringList pos = parser.positionalArguments();
    if (pos.size() != 2 || !parser.isSet(map_option)) {
        cli_error(QStringLiteral("image takes SOURCE, OUT and --map FILE; try 'image --help'"));
        return cli_usage;
    }
    rescue_options_s options;
    bool ok = true;
    if (parser.isSet(size_option))
        options.limit = parser.value(size_option).toULongLong(&ok, 0);
    if (ok && parser.isSet(retry_option))
        options.retry_passes = parser.value(retry_option).toInt(&ok);
    if (!ok || options.retry_passes < 0 || options.retry_passes > 100) {
        cli_error(QStringLiteral("--size takes a number of bytes and --retry-passes a count up to 100"));
        return cli_usage;
    }
    const QString source_name = pos[0], out_path = pos[1], map_path = parser.value(map_option);
    const QString source_file = QFileInfo(source_name).canonicalFilePath();
    for (const QString &p : {out_path, map_path})
        if (!source_file.isEmpty() && QFileInfo(p).canonicalFilePath() == source_file) {
            cli_error(QStringLiteral("'%1' is the source itself").arg(p));
            return cli_usage;
        }
    if (QFileInfo(out_path).absoluteFilePath() == QFileInfo(map_path).absoluteFilePath()) {
        cli_error(QStringLiteral("the image and the map must be different files"));
        return cli_usage;
    }

    QString error;
    const std::unique_ptr<source_c> source = open_copy_source(source_name, error);
    if (!source) {
        cli_error(error);
        return cli_failed;
    }
    rescue_map_c map;
    if (QFileInfo::exists(map_path)) {
        QFile file(map_path);
        if (!file.open(QIODevice::ReadOnly) || map.parse(file.readAll(), source->size(), &error) != 0) {
            cli_error(QStringLiteral("%1: %2").arg(map_path, error.isEmpty() ? QStringLiteral("cannot read") : error));
            return cli_failed;
        }
        if (map.bytes(rescue_finished) > 0 && !QFileInfo::exists(out_path)) {
            cli_error(QStringLiteral("%1 says areas were rescued, but '%2' does not exist").arg(map_path, out_path));
            return cli_failed;
        }
    } else {
        map.reset(source->size());
    }
    const int out = ::open(out_path.toUtf8().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    struct stat out_st {};
    if (out < 0 || fstat(out, &out_st) != 0) {
        cli_error(QStringLiteral("cannot write '%1'").arg(out_path));
        if (out >= 0)
            ::close(out);
        return cli_failed;
    }
    // The image has the source's size from the start (sparse), so areas never read are zeros.
    if (S_ISREG(out_st.st_mode) && uint64_t(out_st.st_size) < source->size() &&
        ftruncate(out, static_cast<off_t>(source->size())) != 0) {
        cli_error(QStringLiteral("cannot extend '%1'").arg(out_path));
        ::close(out);
        return cli_failed;
    }

    const QString command_line = QStringLiteral("vornrecovery-cli image ") + args.join(QLatin1Char(' '));
    image_interrupted = false;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = on_image_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    sigaction(SIGTERM, &action, nullptr);

    const bool tty = isatty(STDERR_FILENO) == 1;
    const uint64_t rescued_before = map.bytes(rescue_finished);
    QElapsedTimer clock, since_save, since_line;
    clock.start();
    since_save.start();
    since_line.start();
    bool save_failed = false;
    const int r = rescue_copy(*source, out, map, options, [&](const rescue_map_c &m) {
        if (since_save.elapsed() >= 5000) {
            save_failed = save_failed || !save_map(map_path, m, command_line);
            since_save.restart();
        }
        if (since_line.elapsed() >= (tty ? 500 : 5000)) {
            std::fprintf(stderr, tty ? "\r%s   " : "%s\n", qPrintable(progress_line(m, options.limit, rescued_before, clock.elapsed())));
            std::fflush(stderr);
            since_line.restart();
        }
        return !image_interrupted && !save_failed;
    });
    sigaction(SIGINT, &previous, nullptr);
    const bool synced = fsync(out) == 0 || !S_ISREG(out_st.st_mode);
    ::close(out);
    if (!save_map(map_path, map, command_line) || save_failed) {
        cli_error(QStringLiteral("cannot write '%1'").arg(map_path));
        return cli_failed;
    }
    std::fprintf(stderr, "%s%s\n", tty ? "\r" : "", qPrintable(progress_line(map, options.limit, rescued_before, clock.elapsed())));
    if (r != 0 || !synced) {
        cli_error(QStringLiteral("writing '%1' failed").arg(out_path));
        return cli_failed;
    }
    if (image_interrupted) {
        cli_error(QStringLiteral("stopped; the same command carries on from %1").arg(map_path));
        return cli_failed;
    }
    cli_print(QStringLiteral("%1 rescued, %2 in %3 bad areas\n")
                  .arg(format_size(map.bytes(rescue_finished)), format_size(map.bytes(rescue_bad)))
                  .arg(map.areas(rescue_bad)));
    return cli_ok;
}
