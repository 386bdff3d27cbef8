#pragma once
// Runs a scan engine for the command line: reports progress on standard error (one updating line
// on a terminal) and turns Ctrl+C into the Stop button, so what was found so far is kept.

#include "disk/volume_item.h"
#include "engines/engine_factory.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <functional>
#include <memory>

class cli_trace_source_c;

struct cli_scan_s {
    volume_item_s volume;
    engine_kind_e kind = engine_none;
    std::unique_ptr<recovery_base_c> engine;
    bool stopped = false; // ended early by Ctrl+C
    bool keep_live = false; // NTFS: also list live files (recover writes every file)
    // Set before the scan: the volume is read through a recorder, so that where a file's bytes
    // lie can be told afterwards (DFXML byte runs).
    bool trace = false;
    std::shared_ptr<cli_trace_source_c> tracer;
};

// The options scan and recover share: --partition N, --found N, --deep and --map FILE.
struct cli_scan_options_s {
    QCommandLineOption partition{QStringLiteral("partition"),
                                 QStringLiteral("Partition N of an image file."), QStringLiteral("N")};
    QCommandLineOption found{QStringLiteral("found"),
                             QStringLiteral("The partition numbered N by \"partitions --all\" on DRIVE: its files, "
                                            "read through no partition table and without writing one."),
                             QStringLiteral("N")};
    QCommandLineOption deep{QStringLiteral("deep"),
                            QStringLiteral("Deep scan: carve files by their signatures.")};
    QCommandLineOption map{QStringLiteral("map"),
                           QStringLiteral("ddrescue mapfile of an image SOURCE: what it does not mark rescued is "
                                          "read as unreadable."),
                           QStringLiteral("FILE")};
    void add_to(QCommandLineParser &parser)
    {
        parser.addOption(partition);
        parser.addOption(found);
        parser.addOption(deep);
        parser.addOption(map);
    }
};

// Why the SOURCE argument cannot be read, in the system's words; empty when it opens, is a
// folder (a mount point), or names a partition of an image ("disk.img#2") whose image opens.
QString cli_source_problem(const QString &source);

// Carries on the stopped deep scan a scan file filled scan with (cli_load_scan_file), with the
// same progress and Ctrl+C as a scan. Returns a cli_status_e; prints its own errors.
int cli_resume_scan(cli_scan_s &scan);

// Resolves and opens the source (once: scan.volume.source), picks and runs the engine; before_run,
// when given, runs between the two (its status other than cli_ok ends it there). Returns a
// cli_status_e; prints its own errors.
int cli_scan_source(const QCommandLineParser &parser, const cli_scan_options_s &options,
                    const QString &source, cli_scan_s &scan,
                    const std::function<int(cli_scan_s &)> &before_run = {});
