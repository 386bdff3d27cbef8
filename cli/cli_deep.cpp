#include "cli/cli_deep.h"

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
        std::fprintf(stderr, "Vornrecovery.conf not found: the built-in carving settings apply.\n");
}

raw_recovery_c *cli_deep_engine(const cli_scan_s &scan)
{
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
            const auto count = engine.by_extension[group.toStdString()].size();
            out += QStringLiteral("%1: %2 file%3\n").arg(cli_escaped(group)).arg(count).arg(count == 1 ? "" : "s");
        }
        QString lost;
        if (const auto it = engine.unreadable.find(row.id); it != engine.unreadable.end())
            for (const auto &[from, to] : it->second)
                lost += QStringLiteral("%1 %2-%3").arg(lost.isEmpty() ? QStringLiteral(", unreadable") : QStringLiteral(",")).arg(from).arg(to - 1);
        out += QStringLiteral("  %1  %2  at %3%4%5\n")
                   .arg(cli_escaped(row.name), -int(width))
                   .arg(row.size, 12)
                   .arg(engine.records[size_t(row.id)].offset)
                   .arg(row.condition == condition_partial ? QStringLiteral("  partial") : QString(), lost);
    }
    if (rows.isEmpty())
        out = QStringLiteral("No files found.\n");
    return out;
}

namespace {

// "2019-01-01T10:00:00Z" for seconds since 1970 (one call per found file: thousands of them).
QString iso_utc(int64_t secs)
{
    using namespace std::chrono;
    if (secs > 253402300799) // past 9999-12-31: beyond four digits of year
        return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate);
    const sys_seconds at{seconds{secs}};
    const sys_days day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{at - day};
    char text[] = "0000-00-00T00:00:00Z";
    const auto put = [&text](int at, unsigned value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, unsigned(int(ymd.year())), 4);
    put(5, unsigned(ymd.month()), 2);
    put(8, unsigned(ymd.day()), 2);
    put(11, unsigned(hms.hours().count()), 2);
    put(14, unsigned(hms.minutes().count()), 2);
    put(17, unsigned(hms.seconds().count()), 2);
    return QString::fromLatin1(text, sizeof text - 1);
}

} // namespace

void cli_deep_json(cli_json_writer_c &out, const cli_scan_s &scan, raw_recovery_c &engine)
{
    // Members in the order of their names, as the document has always listed them.
    out.begin_object();
    out.begin_array("files");
    for (const found_row_s &row : engine.found_rows()) {
        out.begin_object();
        out.string("extension", row.extension);
        out.number("id", row.id);
        // The date the file's own metadata gives (seconds since 1970, UTC), where it gives one.
        if (row.modified_time > 0) {
            out.string("modified", iso_utc(row.modified_time));
            out.number("modified_time", row.modified_time);
        }
        out.string("name", row.name);
        out.number("offset", static_cast<int64_t>(engine.records[size_t(row.id)].offset));
        out.boolean("partial", row.condition == condition_partial);
        out.number("size", static_cast<int64_t>(row.size));
        // Bytes [from, to) counted from its offset that could not be read (zeros when written).
        if (const auto it = engine.unreadable.find(row.id); it != engine.unreadable.end()) {
            out.begin_array("unreadable");
            for (const auto &[from, to] : it->second) {
                out.begin_array();
                out.number(nullptr, static_cast<int64_t>(from));
                out.number(nullptr, static_cast<int64_t>(to));
                out.end_array();
            }
            out.end_array();
        }
        out.end_object();
    }
    out.end_array();
    out.boolean("stopped", scan.stopped);
    out.begin_object("volume");
    out.string("device_path", engine.device_path());
    out.string("volume_name", scan.volume.volume_name);
    out.end_object();
    out.end_object();
}

int cli_load_scan_file(const QString &path, cli_scan_s &scan)
{
    auto engine = std::make_unique<raw_recovery_c>();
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
    engine->set_volume(scan.volume);
    scan.kind = engine_deep;
    scan.engine = std::move(engine);
    return cli_ok;
}
