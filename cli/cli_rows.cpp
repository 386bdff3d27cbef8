#include "cli/cli_rows.h"

#include "app/settings.h"
#include "cli/cli_util.h"

#include <QDateTime>
#include <QHash>

QString cli_time_text(int64_t seconds)
{
    if (seconds == 0)
        return QStringLiteral("-");
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// The ISO 8601 text of a time in local time with its offset. A listing repeats a few seconds
// many times over: each is converted once.
class iso_times_c {
public:
    const QString &text(int64_t seconds)
    {
        auto it = memo_.constFind(seconds);
        if (it == memo_.constEnd()) {
            const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds);
            it = memo_.insert(seconds, t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate));
        }
        return *it;
    }

private:
    QHash<int64_t, QString> memo_;
};

} // namespace

QString cli_rows_tree(const QList<found_row_s> &rows)
{
    QHash<int64_t, int> depth;
    QString out;
    for (const found_row_s &row : rows) {
        const int d = row.parent_id < 0 ? 0 : depth.value(row.parent_id, 0) + 1;
        depth.insert(row.id, d);
        QString name = QString(2 * d, QLatin1Char(' ')) + cli_escaped(row.name);
        if (row.directory)
            name += QLatin1Char('/');
        const QString size = row.directory ? QString() : format_size(row.size);
        out += QStringLiteral("%1  %2  %3%4%5\n")
                   .arg(name, -48)
                   .arg(size, 10)
                   .arg(cli_time_text(row.modified_time), -19)
                   .arg(row.deleted ? QStringLiteral("  deleted") : QString())
                   .arg(row.condition == condition_ok ? QString() : QStringLiteral("  ") + cli_condition_text(row.condition));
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
    case condition_ok:
        break;
    }
    return QStringLiteral("ok");
}

void cli_rows_json(cli_json_writer_c &out, const cli_scan_s &scan, const QList<found_row_s> &rows)
{
    iso_times_c times;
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
