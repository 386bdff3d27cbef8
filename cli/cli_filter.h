#pragma once
// The filters scan and recover share (--name, --kind, --min-size, --max-size, --since, --until),
// and recover's choice of rows by path or id.

#include "engines/found_rows.h"
#include "results/item_filter.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QStringList>

struct cli_filter_options_s {
    QCommandLineOption name{QStringLiteral("name"),
                            QStringLiteral("Files whose name contains TEXT, or matches a pattern such as '*.jpg'; "
                                           "given again, files that match any of them."),
                            QStringLiteral("PATTERN")};
    QCommandLineOption kind{QStringLiteral("kind"),
                            QStringLiteral("Files of these kinds: pictures, documents, audio, video, archives, "
                                           "other (comma-separated, or the option given again)."),
                            QStringLiteral("KIND")};
    QCommandLineOption min_size{QStringLiteral("min-size"), QStringLiteral("Files of at least SIZE (e.g. 500K, 1M)."),
                                QStringLiteral("SIZE")};
    QCommandLineOption max_size{QStringLiteral("max-size"), QStringLiteral("Files of at most SIZE."),
                                QStringLiteral("SIZE")};
    QCommandLineOption since{QStringLiteral("since"), QStringLiteral("Files modified on or after DATE (YYYY-MM-DD)."),
                             QStringLiteral("DATE")};
    QCommandLineOption until{QStringLiteral("until"), QStringLiteral("Files modified on or before DATE (YYYY-MM-DD)."),
                             QStringLiteral("DATE")};

    void add_to(QCommandLineParser &parser);
    // Fills filter from the options given; cli_ok, or cli_usage after printing what is wrong.
    int read(const QCommandLineParser &parser, item_filter_s &filter) const;
};

// The files filter lets through and the directories on their way, in the given (tree) order.
QList<found_row_s> cli_filter_rows(const QList<found_row_s> &rows, const item_filter_s &filter);

// The rows selectors name: a path as scan prints it ("/docs/a.txt"; a directory selects what
// lies below it) or an id. cli_ok, or cli_usage after naming a selector that matches nothing.
int cli_select_rows(const QList<found_row_s> &rows, const QStringList &selectors, QList<found_row_s> &selected);
// The first selector that names nothing at all (an empty text), or with rooted one that is
// neither a path beginning with "/" nor a number (after --load a stray SOURCE is the likely
// mistake); empty when none.
QString cli_bad_selector(const QStringList &selectors, bool rooted);
