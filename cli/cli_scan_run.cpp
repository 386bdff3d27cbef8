#include "cli/cli_scan_run.h"

#include "disk/volume_enum.h"

#include "cli/cli_deep.h"
#include "cli/cli_dfxml.h"
#include "cli/cli_progress.h"
#include "cli/cli_source.h"
#include "cli/cli_util.h"
#include "cli/commands.h"
#include "platform/drives.h"
#include "platform/raw_arguments.h"
#include "engines/ntfs/ntfs_recovery.h"
#include "engines/carve/raw_recovery.h"
#include "engines/ext/ext_recovery.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const char *engine_label(engine_kind_e kind)
{
    switch (kind) {
    case engine_fat:
        return "FAT quick scan";
    case engine_ntfs:
        return "NTFS quick scan";
    case engine_deep:
        return "deep scan";
    case engine_exfat:
        return "exFAT quick scan";
    case engine_ext:
        return "ext quick scan";
    case engine_xfs:
        return "XFS quick scan";
    case engine_none:
        break;
    }
    return "scan";
}

void run_with_progress(recovery_base_c &engine, uint64_t total, bool &stopped)
{
    const cli_interrupt_c interrupt;
    engine.start();
    {
        cli_progress_c progress("Scanning", [&engine, total] {
            cli_progress_s p;
            p.fraction = engine.get_progress();
            p.total = total;
            p.done = uint64_t(double(total) * std::clamp(p.fraction, 0.0, 1.0));
            p.found = engine.get_found_count();
            return p;
        });
        // Looked at often: a deep scan reads a gigabyte a second, and a stop should land close
        // to where it was asked for.
        while (!engine.wait(20)) {
            if (cli_interrupt_c::raised() && !stopped) {
                engine.set_stop(stop_user);
                stopped = true;
            }
        }
        if (!stopped)
            engine.set_progress(1.0); // a stopped scan shows how far it came
    }
}

// The bytes a scan of volume reads, for the rate and the time left; 0 when not known.
uint64_t scan_bytes(const volume_item_s &volume)
{
    if (volume.total_bytes > 0)
        return volume.total_bytes;
    const QFileInfo info(volume.volume_name);
    return info.isFile() ? uint64_t(info.size()) : 0;
}

} // namespace

QString cli_source_problem(const QString &source)
{
    if (!QFileInfo::exists(source))
        if (const qsizetype hash = source.lastIndexOf(QLatin1Char('#')); hash > 0 && QFileInfo(source.left(hash)).isFile())
            return cli_open_problem(source.left(hash));
    return cli_open_problem(source);
}

namespace {

int scan_source(const QCommandLineParser &parser, const cli_scan_options_s &options, const QString &source,
                cli_scan_s &scan, const std::function<int(cli_scan_s &)> &before_run);

} // namespace

int cli_resume_scan(cli_scan_s &scan)
{
    auto *raw = dynamic_cast<raw_recovery_c *>(scan.engine.get());
    if (!raw)
        return cli_usage;
    cli_note(QStringLiteral("deep scan of %1, carried on from byte %2")
                 .arg(cli_escaped(scan.volume.volume_name))
                 .arg(raw->resume_position()));
    cli_load_carve_config();
    raw->set_resume(true);
    run_with_progress(*raw, scan_bytes(scan.volume), scan.stopped);
    if (raw->scan_result() != 0) {
        cli_error(QStringLiteral("cannot carry the scan on: %1")
                      .arg(raw->last_error().isEmpty() ? QStringLiteral("%1 cannot be read").arg(cli_escaped(scan.volume.volume_name))
                                                       : raw->last_error()));
        return cli_refused;
    }
    if (scan.stopped)
        cli_note(QStringLiteral("Stopped: the results found so far follow."));
    return cli_ok;
}

int cli_scan_source(const QCommandLineParser &parser, const cli_scan_options_s &options,
                    const QString &source, cli_scan_s &scan, const std::function<int(cli_scan_s &)> &before_run)
{
    if (const QString why = cli_source_problem(source); !why.isEmpty()) {
        cli_error(QStringLiteral("cannot open '%1': %2").arg(cli_escaped(source), why));
        return cli_refused;
    }
    // Whatever keeps the scan from starting or from reading its source is a refusal: nothing was
    // scanned. A stop and the files found are judged by the caller.
    const int status = scan_source(parser, options, source, scan, before_run);
    return status == cli_failed ? cli_refused : status;
}

namespace {

int scan_source(const QCommandLineParser &parser, const cli_scan_options_s &options, const QString &source,
                cli_scan_s &scan, const std::function<int(cli_scan_s &)> &before_run)
{
    int partition = -1;
    if (parser.isSet(options.partition)) {
        bool ok = false;
        partition = parser.value(options.partition).toInt(&ok);
        if (!ok || partition < 0) {
            cli_error(QStringLiteral("--partition takes a partition number"));
            return cli_usage;
        }
    }
    const bool deep = parser.isSet(options.deep);
    QString error;
    if (parser.isSet(options.map) && cli_use_rescue_map(source, parser.value(options.map), error) != 0) {
        cli_error(error);
        return cli_failed;
    }
    if (parser.isSet(options.found)) {
        bool ok = false;
        const int number = parser.value(options.found).toInt(&ok);
        if (!ok || number < 1 || partition >= 0) {
            cli_error(partition >= 0 ? QStringLiteral("--found and --partition name the volume two ways: give one")
                                     : QStringLiteral("--found takes the number \"partitions --all\" gives a partition"));
            return cli_usage;
        }
        if (cli_resolve_found(source, number, scan.volume, error) != 0) {
            cli_error(error);
            return cli_failed;
        }
    } else if (cli_resolve_volume(source, partition, scan.volume, error) != 0) {
        // The deep scan needs no file system: an unformatted image or device is read whole.
        const QFileInfo info(source);
        if (!deep || partition >= 0 || !info.exists()) {
            cli_error(error);
            return cli_failed;
        }
        scan.volume = volume_item_s{};
        scan.volume.volume_name = scan.volume.device_name = scan.volume.mount_point = info.absoluteFilePath();
    }
    // The source is opened here, once; the engine, its recovery and the checks of every output
    // read through this handle.
    if (volume_attach_source(scan.volume) != 0) {
        cli_error(QStringLiteral("cannot read %1: %2").arg(cli_escaped(scan.volume.volume_name), QString::fromLocal8Bit(std::strerror(errno))));
        return cli_failed;
    }
    if (scan.trace) {
        scan.tracer = std::make_shared<cli_trace_source_c>(scan.volume.source);
        scan.volume.source = scan.tracer;
    }
    scan.kind = choose_engine_kind(scan.volume, deep);
    if (scan.kind == engine_none && scan.volume.file_system.isEmpty()) {
        // An exFAT volume whose main boot region is damaged, or an ext volume whose primary
        // superblock is, has no type for blkid; their backups still describe them.
        scan.volume.file_system = probe_damaged_file_system(*scan.volume.source);
        scan.kind = choose_engine_kind(scan.volume, false);
    }
    scan.engine = make_engine(scan.kind);
    if (!scan.engine) {
        cli_error(QStringLiteral("no quick scan for the file system of %1 ('%2'); try --deep")
                      .arg(scan.volume.volume_name, scan.volume.file_system));
        return cli_failed;
    }
    // What needs the open source before the scan (the check of where its outputs go).
    if (before_run)
        if (const int r = before_run(scan); r != cli_ok)
            return r;
    cli_note(QStringLiteral("%1 of %2").arg(QLatin1String(engine_label(scan.kind)), cli_escaped(scan.volume.volume_name)));
    if (auto *ntfs = dynamic_cast<ntfs_recovery_c *>(scan.engine.get()))
        ntfs->set_keep_live(scan.keep_live);
    if (scan.kind == engine_deep)
        cli_load_carve_config();
    scan.engine->reset();
    scan.engine->set_volume(scan.volume);
    run_with_progress(*scan.engine, scan_bytes(scan.volume), scan.stopped);
    if (auto *raw = dynamic_cast<raw_recovery_c *>(scan.engine.get()); raw && raw->scan_result() != 0) {
        const QString &name = scan.volume.volume_name;
        const QString why = QFileInfo(name).isDir() ? QStringLiteral("it is a folder, not a device or image file")
                                                    : cli_open_problem(name);
        cli_error(why.isEmpty() ? QStringLiteral("cannot read %1").arg(cli_escaped(name))
                                : QStringLiteral("cannot read %1: %2").arg(cli_escaped(name), why));
        return cli_failed;
    }
    if (const auto *ext = dynamic_cast<const ext_recovery_c *>(scan.engine.get())) {
        // Nothing was read: an empty listing would pass for a volume without deleted files.
        if (ext->open_result() != 0 && !scan.stopped) {
            cli_error(QStringLiteral("cannot read %1 as an ext volume: neither its superblock nor a backup of "
                                     "it can be used; try --deep")
                          .arg(scan.volume.volume_name));
            return cli_failed;
        }
        if (ext->used_backup_superblock())
            cli_note(QStringLiteral("The primary superblock is damaged: read through a backup."));
    }
    if (scan.stopped)
        cli_note(QStringLiteral("Stopped: the results found so far follow."));
    return cli_ok;
}

} // namespace
