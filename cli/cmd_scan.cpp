/*
 * Lists the files found on a source, either by reading its file system or, with --deep, by carving
 * files by their signatures. A deep scan can be saved to a scan file and later resumed from it.
 * The options are cross-checked first. A cli_scan_s is then either loaded from a scan file
 * (--resume) or filled by cli_scan_source. The check_save lambda guards the save target once the
 * source is open, filling save_folder and save_name, which save_results uses at the end. Found
 * rows, filtered if asked, are counted on standard error and listed on standard output in one of
 * five formats.
 */
#include "cli/cli_deep.h"
#include "cli/cli_dfxml.h"
#include "cli/cli_filter.h"
#include "cli/cli_guard.h"
#include "cli/cli_progress.h"
#include "cli/cli_rows.h"
#include "cli/cli_scan_run.h"
#include "cli/cli_util.h"
#include "cli/commands.h"
#include "engines/fat/sector_layer.h"
#include "engines/recovery_output.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

int cmd_scan(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the found entries as JSON."));
    parser.addOption(json);
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("How the files are listed: text (the default), json (as --json), csv, "
                                                   "bodyfile (The Sleuth Kit's body format, for mactime -b and "
                                                   "timeline tools), or dfxml (Digital Forensics XML: names, sizes, "
                                                   "times, where each file's bytes lie on the volume and in the "
                                                   "image, and hashes of them; every file is read for it)."),
                                    QStringLiteral("FORMAT"));
    parser.addOption(format);
    const QCommandLineOption save(QStringLiteral("save"), QStringLiteral("Deep scan: save the results to a scan file."),
                                  QStringLiteral("FILE.sav"));
    parser.addOption(save);
    const QCommandLineOption overwrite(QStringLiteral("overwrite"),
                                       QStringLiteral("Replace an earlier scan file of that name (never another file)."));
    parser.addOption(overwrite);
    const QCommandLineOption unchecked = cli_unchecked_option();
    parser.addOption(unchecked);
    const QCommandLineOption deleted_only(QStringLiteral("deleted-only"),
                                          QStringLiteral("List deleted files only (with the folders they are in)."));
    parser.addOption(deleted_only);
    const QCommandLineOption resume(QStringLiteral("resume"),
                                    QStringLiteral("Deep scan: carry on the stopped scan kept in FILE.sav, which then "
                                                   "holds the results (or --save FILE does). The files are those one "
                                                   "scan that never stopped finds."),
                                    QStringLiteral("FILE.sav"));
    parser.addOption(resume);
    cli_scan_options_s options;
    options.add_to(parser);
    cli_filter_options_s filters;
    filters.add_to(parser);
    parser.addPositionalArgument(QStringLiteral("SOURCE"),
                                 QStringLiteral("Volume name, device node, mount point or image file."));
    int status = cli_ok;
    if (!cli_parse(parser, QStringLiteral("scan"),
                   QStringLiteral("scan [--json] SOURCE [--partition N]: list the files and folders found, live and "
                                  "deleted (--deleted-only: the deleted ones), with the condition of each.\n"
                                  "scan --deep [--json] [--save FILE.sav [--overwrite]] SOURCE: carve files by their "
                                  "signatures; --save never replaces a file that is not a scan file, and an earlier "
                                  "scan file only with --overwrite. A deep scan stopped with Ctrl+C (or a signal) "
                                  "keeps in its scan file where it stopped.\n"
                                  "scan --deep --resume FILE.sav: carry a stopped deep scan on from where it stopped.\n"
                                  "--name, --kind, --min-size, --max-size, --since and --until list only the files "
                                  "they let through (--save keeps every file)."),
                   args, &status))
        return status;
    // --json overrides --format. When neither is set, listing is empty, so none of the format
    // branches below match and the text listing is used.
    const QString listing = parser.isSet(json) ? QStringLiteral("json") : parser.value(format);
    // Only a given --format is checked, so the empty value of an unset option is never rejected.
    if (parser.isSet(format) && !QStringList{"text", "json", "csv", "bodyfile", "dfxml"}.contains(parser.value(format))) {
        cli_error(QStringLiteral("--format takes text, json, csv, bodyfile or dfxml, not '%1'").arg(cli_escaped(parser.value(format))));
        return cli_usage;
    }
    const bool resuming = parser.isSet(resume);
    // A resumed scan takes its source from the scan file, so it wants no positional argument,
    // while a fresh scan wants exactly one.
    if (parser.positionalArguments().size() != (resuming ? 0 : 1)) {
        cli_error(resuming ? QStringLiteral("scan --resume takes no SOURCE: the scan file names it")
                           : QStringLiteral("scan takes one SOURCE; try 'scan --help'"));
        return cli_usage;
    }
    // Resuming needs --deep, and the source-selection options --partition, --found and --map are
    // refused because the scan file already fixes the source.
    if (resuming && (!parser.isSet(options.deep) || parser.isSet(options.partition) || parser.isSet(options.found) ||
                     parser.isSet(options.map))) {
        cli_error(QStringLiteral("--resume carries on a deep scan (--deep) of the source its scan file names; "
                                 "--partition, --found and --map do not apply"));
        return cli_usage;
    }
    if (parser.isSet(save) && !parser.isSet(options.deep)) {
        cli_error(QStringLiteral("--save applies to the deep scan (--deep)"));
        return cli_usage;
    }
    item_filter_s filter;
    // filters.read returns cli_ok, or the exit code to stop with when a filter value is bad.
    if (const int bad = filters.read(parser, filter); bad != cli_ok)
        return bad;
    if (parser.isSet(deleted_only) && parser.isSet(options.deep)) {
        cli_error(QStringLiteral("--deleted-only does not apply to a deep scan: carved files are neither live "
                                 "nor deleted"));
        return cli_usage;
    }
    filter.deleted_only = parser.isSet(deleted_only);
    // These two options act only on a scan file, which is named by --save or is the resume file
    // itself.
    if ((parser.isSet(overwrite) || parser.isSet(unchecked)) && !parser.isSet(save) && !resuming) {
        cli_error(QStringLiteral("--overwrite and --allow-unchecked-target apply to the scan file (--save)"));
        return cli_usage;
    }
    // The scan file's folder is opened and judged once the source is open and before the scan,
    // which may take hours: the file must not land on what is scanned (by its name or by what the
    // open source is), must not replace anything but an earlier scan file, and its folder must
    // take it. It is written below that handle.
    output_dir_c save_folder;
    QString save_name;
    cli_scan_s scan;
    scan.keep_live = true; // scan lists what recover writes: live files too
    // trace is turned on only for the dfxml listing, which records where each file's bytes lie.
    scan.trace = listing == QLatin1String("dfxml");
    // Carried on: the scan file names the source and is checked against it before anything runs;
    // the results go back into it unless --save names another file.
    const QString save_path = parser.isSet(save) ? parser.value(save) : resuming ? parser.value(resume) : QString();
    if (resuming) {
        if (cli_load_scan_file(parser.value(resume), scan) != cli_ok)
            return cli_refused;
        // A scan file whose scan ran to its end has nothing to resume and is refused.
        if (!cli_deep_engine(scan)->stopped_early()) {
            cli_error(QStringLiteral("'%1' holds a deep scan that ran to its end: there is nothing to carry on")
                          .arg(cli_escaped(parser.value(resume))));
            return cli_refused;
        }
    }
    // Replacing an earlier scan file needs --overwrite, except when resuming writes back into the
    // very file it was loaded from.
    const bool replace = parser.isSet(overwrite) || (resuming && !parser.isSet(save));
    // For a resume, this is called on the loaded scan straight away. For a fresh scan, it is
    // handed to cli_scan_source. A resume has no SOURCE argument, so the source name checked is
    // the device name the scan file recorded.
    const auto check_save = [&](cli_scan_s &opened) {
        if (save_path.isEmpty())
            return int(cli_ok);
        const QString given = resuming ? opened.volume.device_name : parser.positionalArguments().first();
        return cli_guard_scan_file(save_path, cli_guard_sources(given, opened.volume), replace, parser.isSet(unchecked),
                                   save_folder, &save_name) != cli_ok
                   ? int(cli_refused)
                   : int(cli_ok);
    };
    if (resuming && check_save(scan) != cli_ok)
        return cli_refused;
    status = resuming ? cli_resume_scan(scan)
                      : cli_scan_source(parser, options, parser.positionalArguments().first(), scan, check_save);
    if (status == cli_ok) {
        // deep may be null. The deep text listing and the save step below run only when it is set.
        raw_recovery_c *deep = cli_deep_engine(scan);
        // Filtered: the rows that pass, with their folders, in the one listing both scans share.
        const QList<found_row_s> rows =
            filter.active() ? cli_filter_rows(scan.engine->found_rows(), filter) : scan.engine->found_rows();
        // The counts head the listing, on standard error: standard output holds the listing alone.
        const cli_row_counts_s counts = cli_count_rows(rows);
        cli_note(cli_counts_text(counts));
        // Any row that is not whole makes the exit status cli_failed, but the listing is still
        // printed.
        if (!counts.all_whole())
            status = cli_failed;
        if (listing == QLatin1String("json")) {
            cli_json_writer_c out(stdout);
            cli_rows_json(out, scan, rows);
        } else if (listing == QLatin1String("csv")) {
            cli_print(cli_rows_csv(rows));
        } else if (listing == QLatin1String("bodyfile")) {
            cli_print(cli_rows_bodyfile(rows));
        } else if (listing == QLatin1String("dfxml")) {
            cli_dfxml_scan(stdout, scan, rows, QCoreApplication::arguments());
        } else if (deep && !filter.active()) {
            cli_print(cli_deep_text(*deep));
        } else {
            cli_print(cli_rows_tree(rows));
        }
        // The listing is flushed whole before the save step writes its notes or errors.
        std::fflush(stdout);
        if (deep && !save_path.isEmpty()) {
            // A deep scan that finished with no records writes no file. A stopped one is saved
            // even when empty, so it can be resumed.
            if (deep->records.empty() && !deep->stopped_early()) {
                cli_note(QStringLiteral("Nothing found: no scan file written."));
            } else if (deep->save_results(save_folder, save_name, replace) != 0) {
                cli_error(QStringLiteral("cannot write '%1': %2").arg(cli_escaped(save_path), deep->last_error()));
                status = cli_failed;
            } else if (deep->stopped_early()) {
                // The stop position is given in bytes of the source, together with the resume
                // command for this scan file.
                cli_note(QStringLiteral("The scan stopped at byte %1 of the source; 'vornrecovery-cli scan --deep "
                                        "--resume %2' carries it on.")
                             .arg(deep->resume_position())
                             .arg(cli_escaped(save_path)));
            }
        }
    }
    // These run after every scan attempt that reached this point, whether it succeeded or not.
    cli_report_bad_sectors();
    shutdown_sector_layer();
    // A run with no error that was stopped by the user returns cli_stopped; any error status takes
    // precedence over the stop.
    return status == cli_ok && scan.stopped ? cli_stopped : status;
}
