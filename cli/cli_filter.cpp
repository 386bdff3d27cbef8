/*
 * Turns the shared filter options into an item_filter_s, refusing bad or contradictory values with
 * a printed message and cli_usage. It then narrows the found rows, either by that filter or by
 * selectors naming paths and ids. Both row functions first gather the ids of matching rows into a
 * set and let rows_with_parents build the result from it. cli_bad_selector screens selectors
 * before any rows exist.
 */
#include "cli/cli_filter.h"

#include "cli/cli_util.h"
#include "cli/commands.h"
#include "engines/found_paths.h"

#include <QHash>
#include <QSet>

void cli_filter_options_s::add_to(QCommandLineParser &parser)
{
    // read() queries the parser with these same option objects, so add_to must run before the
    // parser processes the arguments.
    for (const QCommandLineOption *o : {&name, &kind, &min_size, &max_size, &since, &until})
        parser.addOption(*o);
}

int cli_filter_options_s::read(const QCommandLineParser &parser, item_filter_s &filter) const
{
    // Given more than once, names and kinds combine: a file that matches any of them.
    for (const QString &value : parser.values(name))
        filter.add_name(value);
    // Each value is parsed to a bit mask and the masks are ORed, so "--kind pictures --kind audio"
    // keeps both. filter.kinds is left as it was when --kind is absent.
    if (parser.isSet(kind)) {
        uint32_t all = 0;
        for (const QString &value : parser.values(kind)) {
            uint32_t one = 0;
            if (parse_file_kinds(value, one) != 0) {
                cli_error(QStringLiteral("--kind takes pictures, documents, audio, video, archives or other, not '%1'")
                              .arg(value));
                return cli_usage;
            }
            all |= one;
        }
        filter.kinds = all;
    }
    // Both size bounds share one parse and message; names().first() puts "min-size" or "max-size"
    // into the text.
    for (const auto &[option, bytes] : {std::pair{&min_size, &filter.min_size}, std::pair{&max_size, &filter.max_size}})
        if (parser.isSet(*option) && parse_size_text(parser.value(*option), *bytes) != 0) {
            cli_error(QStringLiteral("--%1 takes a size such as 1500, 500K or 2M, not '%2'")
                          .arg(option->names().first(), parser.value(*option)));
            return cli_usage;
        }
    // Compared only when both are given, so "--min-size 2M --max-size 500K" is refused while
    // either alone passes.
    if (parser.isSet(min_size) && parser.isSet(max_size) && filter.min_size > filter.max_size) {
        cli_error(QStringLiteral("--min-size %1 is larger than --max-size %2")
                      .arg(parser.value(min_size), parser.value(max_size)));
        return cli_usage;
    }
    // end is true for --until, telling parse_date_text it is parsing the upper bound. has_since
    // and has_until are set on every pass, to false when the option is absent.
    for (const auto &[option, end] : {std::pair{&since, false}, std::pair{&until, true}}) {
        int64_t &bound = end ? filter.until : filter.since;
        if (parser.isSet(*option) && parse_date_text(parser.value(*option), end, bound) != 0) {
            cli_error(QStringLiteral("--%1 takes a date as YYYY-MM-DD, optionally with a time as HH:MM[:SS], not '%2'")
                          .arg(option->names().first(), parser.value(*option)));
            return cli_usage;
        }
        (end ? filter.has_until : filter.has_since) = parser.isSet(*option);
    }
    if (parser.isSet(since) && parser.isSet(until) && filter.since > filter.until) {
        cli_error(QStringLiteral("--since %1 is after --until %2").arg(parser.value(since), parser.value(until)));
        return cli_usage;
    }
    return cli_ok;
}

QList<found_row_s> cli_filter_rows(const QList<found_row_s> &rows, const item_filter_s &filter)
{
    // An inactive filter returns every row unchanged, directories included.
    if (!filter.active())
        return rows;
    QSet<int64_t> keep;
    // Directories never match on their own; they survive only as parents of a kept file.
    for (const found_row_s &row : rows)
        if (!row.directory && filter.matches(row.name, row.size, row.modified_time, row.deleted))
            keep.insert(row.id);
    return rows_with_parents(rows, keep);
}

int cli_select_rows(const QList<found_row_s> &rows, const QStringList &selectors, QList<found_row_s> &selected)
{
    QSet<int64_t> keep;
    for (const QString &selector : selectors) {
        bool is_id = false;
        // A numeric selector is also tried as a path, so "12" matches id 12 and any path "/12".
        const qlonglong id = selector.toLongLong(&is_id);
        // The tree scan prints has no leading "/"; names in it are escaped.
        QString path = selector.startsWith(QLatin1Char('/')) ? selector : QLatin1Char('/') + selector;
        // Trailing slashes go, but a lone "/" stays.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // The added "/" keeps "/docs" from matching "/docsx". The root stays "/", so it matches
        // every row path beginning with "/".
        const QString below = path == QLatin1String("/") ? path : path + QLatin1Char('/');
        bool found = false;
        for (const found_row_s &row : rows) {
            // Each row is compared both in raw form and in the escaped form scan prints, so either
            // spelling selects it.
            const QString shown = cli_escaped(row.path);
            if ((is_id && row.id == id) || row.path == path || row.path.startsWith(below) || shown == path ||
                shown.startsWith(below)) {
                keep.insert(row.id);
                found = true;
            }
        }
        // One selector that matches nothing fails the whole call, and selected is left untouched.
        if (!found) {
            cli_error(QStringLiteral("'%1' names no found file or folder (give a path as scan prints it, or an id)")
                          .arg(cli_escaped(selector)));
            return cli_usage;
        }
    }
    selected = rows_with_parents(rows, keep);
    return cli_ok;
}

QString cli_bad_selector(const QStringList &selectors, bool rooted)
{
    for (const QString &selector : selectors) {
        bool is_id = false;
        selector.toLongLong(&is_id);
        // An empty selector is always bad. With rooted, "12" and "/docs" pass while "docs" is
        // returned.
        if (selector.isEmpty() || (rooted && !is_id && !selector.startsWith(QLatin1Char('/'))))
            return selector;
    }
    return {};
}
