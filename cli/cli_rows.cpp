#include "cli/cli_rows.h"

#include "app/settings.h"
#include "cli/cli_util.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

QString cli_time_text(int64_t seconds)
{
    if (seconds == 0)
        return QStringLiteral("-");
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// Texts of times, each second converted once: a listing repeats a few seconds many times over.
class time_texts_c {
public:
    explicit time_texts_c(QString (*convert)(int64_t)) : convert_(convert) {}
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
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

void append_padded(QString &out, const QString &text, qsizetype width, bool right)
{
    const qsizetype pad = std::max<qsizetype>(0, width - text.size());
    if (right)
        out.append(QString(pad, QLatin1Char(' ')));
    out += text;
    if (!right)
        out.append(QString(pad, QLatin1Char(' ')));
}

} // namespace

QString cli_rows_tree(const QList<found_row_s> &rows)
{
    QHash<int64_t, int> depth;
    time_texts_c times(cli_time_text);
    QString out;
    for (const found_row_s &row : rows) {
        const int d = row.parent_id < 0 ? 0 : depth.value(row.parent_id, 0) + 1;
        depth.insert(row.id, d);
        // Built piece by piece: a name is text, never a pattern ("100%3.jpg" stays as it is).
        QString name = QString(2 * d, QLatin1Char(' ')) + cli_escaped(row.name);
        if (row.directory)
            name += QLatin1Char('/');
        append_padded(out, name, 48, false);
        out += QLatin1String("  ");
        append_padded(out, row.directory ? QString() : format_size(row.size), 10, true);
        out += QLatin1String("  ");
        append_padded(out, times.text(row.modified_time), 19, false);
        if (row.deleted)
            out += QLatin1String("  deleted");
        if (row.condition != condition_ok)
            out += QLatin1String("  ") + cli_condition_text(row.condition);
        out += QLatin1Char('\n');
    }
    return out;
}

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

void cli_rows_json(cli_json_writer_c &out, const cli_scan_s &scan, const QList<found_row_s> &rows)
{
    time_texts_c times(iso_text);
    auto time = [&](const char *key, int64_t seconds) {
        if (seconds == 0)
            out.null(key);
        else
            out.string(key, times.text(seconds));
    };
    // Members in the order of their names, as the document has always listed them.
    out.begin_object();
    out.begin_array("entries");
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
        if (row.parent_id < 0)
            out.null("parent_id");
        else
            out.number("parent_id", row.parent_id);
        out.string("path", row.path);
        out.number("size", static_cast<int64_t>(row.size));
        out.end_object();
    }
    out.end_array();
    out.number("found_count", scan.engine->get_found_count());
    out.number("scanned_count", scan.engine->get_scanned_count());
    out.boolean("stopped", scan.stopped);
    out.begin_object("volume");
    out.string("device_name", scan.volume.device_name);
    out.string("file_system", scan.volume.file_system);
    out.string("label", scan.volume.label);
    out.number("partition_number", scan.volume.partition_number);
    out.string("volume_name", scan.volume.volume_name);
    out.end_object();
    out.end_object();
}
