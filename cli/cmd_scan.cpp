#include "cli/cli_deep.h"
#include "cli/cli_filter.h"
#include "cli/cli_guard.h"
#include "cli/cli_rows.h"
#include "cli/cli_scan_run.h"
#include "cli/cli_util.h"
#include "cli/commands.h"
#include "engines/fat/sector_layer.h"
#include "engines/recovery_output.h"

#include <QFileInfo>

int cmd_scan(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the found entries as JSON."));
    parser.addOption(json);
    const QCommandLineOption save(QStringLiteral("save"), QStringLiteral("Deep scan: save the results to a scan file."),
                                  QStringLiteral("FILE.sav"));
    parser.addOption(save);
    const QCommandLineOption overwrite(QStringLiteral("overwrite"),
                                       QStringLiteral("Replace an earlier scan file of that name (never another file)."));
    parser.addOption(overwrite);
    const QCommandLineOption unchecked = cli_unchecked_option();
    parser.addOption(unchecked);
    cli_scan_options_s options;
    options.add_to(parser);
    cli_filter_options_s filters;
    filters.add_to(parser);
    parser.addPositionalArgument(QStringLiteral("SOURCE"),
                                 QStringLiteral("Volume name, device node, mount point or image file."));
    int status = cli_ok;
    if (!cli_parse(parser, QStringLiteral("scan"),
                   QStringLiteral("scan [--json] SOURCE [--partition N]: list deleted files and all directories (on "
                                  "ext2/3/4 volumes the live files too).\n"
                                  "scan --deep [--json] [--save FILE.sav [--overwrite]] SOURCE: carve files by their "
                                  "signatures; --save never replaces a file that is not a scan file, and an earlier "
                                  "scan file only with --overwrite.\n"
                                  "--name, --kind, --min-size, --max-size, --since and --until list only the files "
                                  "they let through (--save keeps every file)."),
                   args, &status))
        return status;
    if (parser.positionalArguments().size() != 1) {
        cli_error(QStringLiteral("scan takes one SOURCE; try 'scan --help'"));
        return cli_usage;
    }
    if (parser.isSet(save) && !parser.isSet(options.deep)) {
        cli_error(QStringLiteral("--save applies to the deep scan (--deep)"));
        return cli_usage;
    }
    item_filter_s filter;
    if (const int bad = filters.read(parser, filter); bad != cli_ok)
        return bad;
    if ((parser.isSet(overwrite) || parser.isSet(unchecked)) && !parser.isSet(save)) {
        cli_error(QStringLiteral("--overwrite and --allow-unchecked-target apply to the scan file (--save)"));
        return cli_usage;
    }
    // The scan file's folder is opened and judged once the source is open and before the scan,
    // which may take hours: the file must not land on what is scanned (by its name or by what the
    // open source is), must not replace anything but an earlier scan file, and its folder must
    // take it. It is written below that handle.
    output_dir_c save_folder;
    QString save_name;
    const QString given = parser.positionalArguments().first();
    const auto check_save = [&](cli_scan_s &opened) {
        if (!parser.isSet(save))
            return int(cli_ok);
        return cli_guard_scan_file(parser.value(save), cli_guard_sources(given, opened.volume), parser.isSet(overwrite),
                                   parser.isSet(unchecked), save_folder, &save_name) != cli_ok
                   ? int(cli_failed)
                   : int(cli_ok);
    };
    cli_scan_s scan;
    status = cli_scan_source(parser, options, given, scan, check_save);
    if (status != cli_ok && parser.isSet(save) && !save_folder.is_open())
        return status;
    if (status == cli_ok && filter.active()) {
        // Filtered: the rows that pass, with their folders, in the one listing both scans share.
        const QList<found_row_s> rows = cli_filter_rows(scan.engine->found_rows(), filter);
        if (parser.isSet(json)) {
            cli_json_writer_c out(stdout);
            cli_rows_json(out, scan, rows);
        } else
            cli_print(cli_rows_tree(rows));
        raw_recovery_c *deep = cli_deep_engine(scan);
        if (deep && parser.isSet(save) && deep->save_results(save_folder, save_name, parser.isSet(overwrite)) != 0) {
            cli_error(QStringLiteral("cannot write '%1': %2").arg(parser.value(save), deep->last_error()));
            status = cli_failed;
        }
    } else if (raw_recovery_c *deep = status == cli_ok ? cli_deep_engine(scan) : nullptr) {
        if (parser.isSet(json)) {
            cli_json_writer_c out(stdout);
            cli_deep_json(out, scan, *deep);
        } else
            cli_print(cli_deep_text(*deep));
        if (parser.isSet(save) && deep->save_results(save_folder, save_name, parser.isSet(overwrite)) != 0) {
            cli_error(deep->records.empty()
                          ? QStringLiteral("nothing found: no scan file written")
                          : QStringLiteral("cannot write '%1': %2").arg(parser.value(save), deep->last_error()));
            status = cli_failed;
        }
    } else if (status == cli_ok) {
        const QList<found_row_s> rows = scan.engine->found_rows();
        if (parser.isSet(json)) {
            cli_json_writer_c out(stdout);
            cli_rows_json(out, scan, rows);
        } else
            cli_print(cli_rows_tree(rows));
    }
    cli_report_bad_sectors();
    shutdown_sector_layer();
    return status == cli_ok && scan.stopped ? cli_stopped : status;
}
