/*
 * Command-line helpers for the deep scan: loading the carving configuration, picking the carving
 * engine out of a scan, printing its found files grouped by extension, and rebuilding a scan from
 * a saved scan file. In the listing a heading is printed whenever a row's extension differs from
 * the previous row's. Rows of one extension therefore share a heading only when found_rows returns
 * them next to each other.
 */
#include "cli/cli_deep.h"

#include "cli/cli_dfxml.h"
#include "cli/cli_progress.h"
#include "cli/cli_util.h"
#include "cli/commands.h"
#include "engines/safe_name.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <cstdio>

void cli_load_carve_config()
{
    // The same file the window reads: which formats are carved, their caps, the user's signatures.
    if (sc_load_config("Vornrecovery.conf") != 0)
        cli_note(QStringLiteral("Vornrecovery.conf not found: the built-in carving settings apply."));
}

raw_recovery_c *cli_deep_engine(const cli_scan_s &scan)
{
    // dynamic_cast only runs when the kind says deep, so it yields null only if the engine is not
    // a raw_recovery_c.
    return scan.kind == engine_deep ? dynamic_cast<raw_recovery_c *>(scan.engine.get()) : nullptr;
}

QString cli_deep_text(raw_recovery_c &engine)
{
    QString out;
    QString group;
    const QList<found_row_s> rows = engine.found_rows();
    // Names from metadata are longer than numbers: the column is as wide as the longest.
    qsizetype width = 20;
    for (const found_row_s &row : rows)
        width = std::max(width, row.name.size());
    for (const found_row_s &row : rows) {
        if (row.extension != group) {
            group = row.extension;
            // The count in the heading comes from by_extension, not from counting the rows.
            const auto count = engine.by_extension[group.toStdString()].size();
            out += QStringLiteral("%1: %2 file%3\n").arg(cli_escaped(group)).arg(count).arg(count == 1 ? "" : "s");
        }
        QString lost;
        // Each unreadable range is printed as from to to - 1, so {100, 164} shows as "100-163".
        // The first range is prefixed ", unreadable" and each later one ",".
        if (const auto it = engine.unreadable.find(row.id); it != engine.unreadable.end())
            for (const auto &[from, to] : it->second)
                lost += QStringLiteral("%1 %2-%3").arg(lost.isEmpty() ? QStringLiteral(", unreadable") : QStringLiteral(",")).arg(from).arg(to - 1);
        // A negative field width left-aligns the name in a column of the computed width. The size
        // is right-aligned in 12 characters.
        out += QStringLiteral("  %1  %2  at %3%4%5\n")
                   .arg(cli_escaped(row.name), -int(width))
                   .arg(row.size, 12)
                   .arg(engine.records[size_t(row.id)].offset)
                   .arg(row.condition == condition_partial ? QStringLiteral("  partial") : QString(), lost);
    }
    // With no rows, the output is replaced by a single message line.
    if (rows.isEmpty())
        out = QStringLiteral("No files found.\n");
    return out;
}

int cli_load_scan_file(const QString &path, cli_scan_s &scan)
{
    auto engine = std::make_unique<raw_recovery_c>();
    // load_results gives the device the scan was made on, or an empty string when the file cannot
    // be used.
    const QString device = engine->load_results(path);
    if (device.isEmpty()) {
        cli_error(QStringLiteral("cannot use the scan file '%1': %2").arg(cli_escaped(path), engine->last_error()));
        return cli_failed;
    }
    scan.volume = volume_item_s{};
    scan.volume.volume_name = device;
    scan.volume.device_name = device;
    scan.volume.mount_point = device;
    scan.volume.source = engine->source_handle(); // opened once, when the file was checked against it
    // With tracing on, the source is wrapped before set_volume, so every read the engine makes
    // passes through the tracer.
    if (scan.trace) {
        scan.tracer = std::make_shared<cli_trace_source_c>(scan.volume.source);
        scan.volume.source = scan.tracer;
    }
    engine->set_volume(scan.volume);
    // Setting the kind is what lets cli_deep_engine return this engine.
    scan.kind = engine_deep;
    scan.engine = std::move(engine);
    return cli_ok;
}
