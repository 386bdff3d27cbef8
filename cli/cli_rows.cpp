/*
 * Renders the rows a scan found in several forms: an indented tree for people, a count summary, a
 * streamed JSON document, a Sleuth Kit body file and CSV. Each writer walks the rows once in the
 * order given and builds its text as it goes. Time texts come from a small per-call memo, so a
 * second repeated across rows is formatted only once. The JSON writer asks cli_deep_engine whether
 * the scan was a deep one, and that choice decides the time format, the extra carved-file members
 * and where the found count comes from.
 */
#include "cli/cli_rows.h"

#include "app/settings.h"
#include "cli/cli_deep.h"
#include "cli/cli_util.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <chrono>

// Zero stands for "no time known" throughout this file, so it is shown as a dash rather than as
// the epoch.
QString cli_time_text(int64_t seconds)
{
    if (seconds == 0)
        return QStringLiteral("-");
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString cli_iso_utc(int64_t secs)
{
    using namespace std::chrono;
    if (secs > 253402300799 || secs < -62135596800) // beyond four digits of year
        return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate);
    // Inside the guarded range the text is built by hand from chrono calendar types, which avoids
    // a QDateTime per call; outside it Qt formats the value.
    const sys_seconds at{seconds{secs}};
    const sys_days day = floor<days>(at);
    const year_month_day ymd{day};
    // floor<days> rounds toward the earlier day, so the time of day is never negative: -1 gives
    // day 1969-12-31 and 86399 s, which is 23:59:59.
    const hh_mm_ss<seconds> hms{at - day};
    char text[] = "0000-00-00T00:00:00Z";
    // Writes value right to left into a fixed number of digits, padding with leading zeros: 7 with
    // 2 digits becomes "07".
    const auto put = [&text](int pos, unsigned value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[pos + i] = char('0' + value % 10);
    };
    put(0, unsigned(int(ymd.year())), 4);
    put(5, unsigned(ymd.month()), 2);
    put(8, unsigned(ymd.day()), 2);
    put(11, unsigned(hms.hours().count()), 2);
    put(14, unsigned(hms.minutes().count()), 2);
    put(17, unsigned(hms.seconds().count()), 2);
    // sizeof counts the terminating NUL, so one is taken off to leave the 20 visible characters.
    return QString::fromLatin1(text, sizeof text - 1);
}

namespace {

// Texts of times, each second converted once: a listing repeats a few seconds many times over.
class time_texts_c {
public:
    explicit time_texts_c(QString (*convert)(int64_t)) : convert_(convert) {}
    // Returns a reference into the hash; callers use or copy it at once, because a later insert
    // may rehash the table.
    const QString &text(int64_t seconds)
    {
        auto it = memo_.constFind(seconds);
        if (it == memo_.constEnd())
            it = memo_.insert(seconds, convert_(seconds));
        return *it;
    }

private:
    QString (*convert_)(int64_t);
    QHash<int64_t, QString> memo_;
};

// ISO 8601 in local time with its offset.
QString iso_text(int64_t seconds)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds);
    // Pinning the time to its own UTC offset makes the ISO text carry that offset, taken at that
    // very second, so summer and winter dates in one listing can show different offsets.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

// Pads text to width on the left when right is set, otherwise on the right; longer text is never
// cut and pushes the later columns along. A 6-character size in a 10-wide column gets 4 leading
// spaces.
void append_padded(QString &out, const QString &text, qsizetype width, bool right)
{
    const qsizetype pad = std::max<qsizetype>(0, width - text.size());
    if (right)
        out.append(QString(pad, QLatin1Char(' ')));
    out += text;
    if (!right)
        out.append(QString(pad, QLatin1Char(' ')));
}

// Bytes [from, to) of a carved file, counted from its offset, that could not be read (zeros when
// written).
void unreadable_json(cli_json_writer_c &out, const raw_recovery_c &deep, int64_t id)
{
    // A file with no recorded unreadable ranges gets no "unreadable" member at all, rather than an
    // empty array.
    const auto it = deep.unreadable.find(id);
    if (it == deep.unreadable.end())
        return;
    out.begin_array("unreadable");
    for (const auto &[from, to] : it->second) {
        out.begin_array();
        out.number(nullptr, static_cast<int64_t>(from));
        out.number(nullptr, static_cast<int64_t>(to));
        out.end_array();
    }
    out.end_array();
}

} // namespace

// Depth comes from the parent's depth, so a parent must come before its children in rows; a row
// whose parent was not seen yet is placed at depth 1. Columns are 48 wide for the name, 10 for the
// size (right aligned) and 19 for the time, which fits "yyyy-MM-dd HH:mm:ss".
QString cli_rows_tree(const QList<found_row_s> &rows)
{
    QHash<int64_t, int> depth;
    time_texts_c times(cli_time_text);
    QString out;
    for (const found_row_s &row : rows) {
        // A row with parent 5 at depth 0 gets depth 1 and two spaces of indent.
        const int d = row.parent_id < 0 ? 0 : depth.value(row.parent_id, 0) + 1;
        depth.insert(row.id, d);
        // Built piece by piece: a name is text, never a pattern ("100%3.jpg" stays as it is).
        QString name = QString(2 * d, QLatin1Char(' ')) + cli_escaped(row.name);
        if (row.directory)
            name += QLatin1Char('/');
        append_padded(out, name, 48, false);
        out += QLatin1String("  ");
        // Directories leave the size column blank, padded to keep the time column aligned.
        append_padded(out, row.directory ? QString() : format_size(row.size), 10, true);
        out += QLatin1String("  ");
        append_padded(out, times.text(row.modified_time), 19, false);
        if (row.deleted)
            out += QLatin1String("  deleted");
        if (row.condition != condition_ok)
            out += QLatin1String("  ") + cli_condition_text(row.condition);
        if (!row.reason.isEmpty())
            out += (row.condition != condition_ok ? QLatin1String(": ") : QLatin1String("  ")) + cli_escaped(row.reason);
        out += QLatin1Char('\n');
    }
    return out;
}

// condition_ok, and any value not listed here, give "ok".
QString cli_condition_text(found_condition_e condition)
{
    switch (condition) {
    case condition_overwritten:
        return QStringLiteral("overwritten");
    case condition_doubtful:
        return QStringLiteral("doubtful");
    case condition_partial:
        return QStringLiteral("partial");
    case condition_name_incomplete:
        return QStringLiteral("name incomplete");
    case condition_ok:
        break;
    }
    return QStringLiteral("ok");
}

// Directories are skipped. A file with an incomplete name is counted both there and as whole, so
// for these five conditions whole + partial + overwritten + doubtful equals files.
cli_row_counts_s cli_count_rows(const QList<found_row_s> &rows)
{
    cli_row_counts_s c;
    for (const found_row_s &row : rows) {
        if (row.directory)
            continue;
        ++c.files;
        switch (row.condition) {
        case condition_partial: ++c.partial; break;
        case condition_overwritten: ++c.overwritten; break;
        case condition_doubtful: ++c.doubtful; break;
        case condition_name_incomplete: ++c.name_incomplete; ++c.whole; break;
        case condition_ok: ++c.whole; break;
        }
    }
    return c;
}

QString cli_counts_text(const cli_row_counts_s &c)
{
    // The plural "s" is left out only for exactly one file; zero gives "0 files".
    QString text = QStringLiteral("%1 file%2: %3 whole, %4 partial, %5 overwritten, %6 doubtful")
                       .arg(c.files)
                       .arg(c.files == 1 ? "" : "s")
                       .arg(c.whole)
                       .arg(c.partial)
                       .arg(c.overwritten)
                       .arg(c.doubtful);
    // The incomplete-name clause appears only when there is at least one such file.
    if (c.name_incomplete)
        text += QStringLiteral(" (%1 with an incomplete name)").arg(c.name_incomplete);
    return text;
}

void cli_rows_json(cli_json_writer_c &out, const cli_scan_s &scan, const QList<found_row_s> &rows)
{
    // A non-null deep engine marks a deep scan; it decides the time format, the carved members and
    // the counts below.
    raw_recovery_c *deep = cli_deep_engine(scan);
    // A carved file's date is the one its own metadata gives, in UTC; a file system's in local time.
    time_texts_c times(deep ? cli_iso_utc : iso_text);
    // Writes null for an unknown (zero) time; the raw seconds are written beside it under a
    // separate key either way.
    auto time = [&](const char *key, int64_t seconds) {
        if (seconds == 0)
            out.null(key);
        else
            out.string(key, times.text(seconds));
    };
    // Members in the order of their names, as QJsonDocument lays them out.
    out.begin_object();
    out.begin_array("files");
    for (const found_row_s &row : rows) {
        out.begin_object();
        out.string("condition", cli_condition_text(row.condition));
        time("created", row.created_time);
        out.number("created_time", row.created_time);
        out.boolean("deleted", row.deleted);
        out.boolean("directory", row.directory);
        if (!row.extension.isEmpty())
            out.string("extension", row.extension);
        out.number("id", row.id);
        time("modified", row.modified_time);
        out.number("modified_time", row.modified_time);
        out.string("name", row.name);
        // A row is carved only when its id indexes the deep engine's records, and that record
        // supplies its offset.
        const bool carved = deep && row.id >= 0 && uint64_t(row.id) < deep->records.size();
        if (carved)
            out.number("offset", static_cast<int64_t>(deep->records[size_t(row.id)].offset));
        if (row.parent_id < 0)
            out.null("parent_id");
        else
            out.number("parent_id", row.parent_id);
        if (carved)
            out.boolean("partial", row.condition == condition_partial);
        out.string("path", row.path);
        // Why the condition is what it is (empty where nothing is known against the file).
        out.string("reason", row.reason);
        out.number("size", static_cast<int64_t>(row.size));
        // Bytes [from, to) counted from its offset that could not be read (zeros when written).
        if (carved)
            unreadable_json(out, *deep, row.id);
        out.end_object();
    }
    out.end_array();
    // A deep scan counts its carved records, a quick scan asks its engine.
    out.number("found_count", deep ? int64_t(deep->records.size()) : scan.engine->get_found_count());
    out.string("kind", deep ? QStringLiteral("deep") : QStringLiteral("quick"));
    out.number("scanned_count", scan.engine->get_scanned_count());
    out.boolean("stopped", scan.stopped);
    const cli_row_counts_s counts = cli_count_rows(rows);
    out.begin_object("summary");
    out.number("doubtful", counts.doubtful);
    out.number("files", counts.files);
    out.number("name_incomplete", counts.name_incomplete);
    out.number("overwritten", counts.overwritten);
    out.number("partial", counts.partial);
    out.number("whole", counts.whole);
    out.end_object();
    out.number("version", cli_json_version);
    out.begin_object("volume");
    out.string("device_name", scan.volume.device_name);
    // Only a deep scan has a device path to report.
    if (deep)
        out.string("device_path", deep->device_path());
    out.string("file_system", scan.volume.file_system);
    out.string("label", scan.volume.label);
    out.number("partition_number", scan.volume.partition_number);
    out.string("volume_name", scan.volume.volume_name);
    out.end_object();
    out.end_object();
}

// Each row becomes one pipe-separated line; a directory's size is written as 0, and its times are
// raw seconds with 0 passed through.
QString cli_rows_bodyfile(const QList<found_row_s> &rows)
{
    QString out;
    for (const found_row_s &row : rows) {
        // Escaping first keeps control characters out, so a name cannot end a line.
        QString name = cli_escaped(row.path);
        name.replace(QLatin1Char('|'), QStringLiteral("\\x7c")); // the field separator
        if (row.deleted)
            name += QStringLiteral(" (deleted)");
        out += QStringLiteral("0|%1|%2|%3|0|0|%4|%5|%6|%7|%8\n")
                   .arg(name)
                   .arg(row.id)
                   .arg(row.directory ? QStringLiteral("d/drwxrwxrwx") : QStringLiteral("r/rrwxrwxrwx"))
                   .arg(row.directory ? 0 : row.size)
                   .arg(row.accessed_time)
                   .arg(row.modified_time)
                   .arg(row.changed_time)
                   .arg(row.created_time);
    }
    return out;
}

namespace {

// Quotes a field only when it holds a comma, quote, CR or LF, doubling each quote inside: a"b,c
// becomes "a""b,c".
QString csv_field(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString cli_rows_csv(const QList<found_row_s> &rows)
{
    // CSV times use local time with its offset; a zero time leaves an empty field.
    time_texts_c times(iso_text);
    QString out = QStringLiteral("id,parent_id,path,name,directory,deleted,size,modified,created,condition,reason\r\n");
    for (const found_row_s &row : rows) {
        // Only path, name and reason can hold free text and go through csv_field; the other fields
        // are numbers or fixed words. A negative parent id leaves its field empty.
        const QStringList fields{QString::number(row.id),
                                 row.parent_id < 0 ? QString() : QString::number(row.parent_id),
                                 csv_field(row.path),
                                 csv_field(row.name),
                                 row.directory ? QStringLiteral("true") : QStringLiteral("false"),
                                 row.deleted ? QStringLiteral("true") : QStringLiteral("false"),
                                 QString::number(row.size),
                                 row.modified_time ? times.text(row.modified_time) : QString(),
                                 row.created_time ? times.text(row.created_time) : QString(),
                                 cli_condition_text(row.condition),
                                 csv_field(row.reason)};
        out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out;
}
