/*
 * Runs the partitions command: it parses the options, has cli_parse_and_search read the drive's
 * GPT or search it for lost file systems, then prints the finds as text or JSON.
 */
#include "cli/cli_partition.h"
#include "cli/cli_util.h"
#include "cli/commands.h"
#include "partition/partition_repair.h"

int cmd_partitions(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the partitions as JSON."));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("Also list the finds that overlap the chosen partitions (the "
                                                "alternatives) and those not chosen."));
    parser.addOption(json);
    parser.addOption(all);
    int status = cli_ok;
    partition_repair_c worker;
    drive_item_s drive;
    // Parses the arguments and runs the search into worker, filling drive; when this returns
    // false, the command returns status.
    if (!cli_parse_and_search(parser, QStringLiteral("partitions"),
                              QStringLiteral("partitions [--json] [--all] DRIVE: reads DRIVE's GPT, or searches it for "
                                             "the file systems of lost partitions (NTFS, FAT, exFAT, ext2/3/4, btrfs, "
                                             "XFS). Reads only."),
                              args, worker, &drive, &status))
        return status;
    // The GPT state line appears only in text output and only when a GPT state other than gpt_none
    // was found, so JSON output stays a single document.
    if (!parser.isSet(json) && worker.gpt_state() != gpt_none)
        cli_print(gpt_state_text(worker.gpt_state()) + QLatin1Char('\n'));
    cli_print_partitions(worker.snapshot(), parser.isSet(json), parser.isSet(all));
    // A stopped search still prints what it found and exits with cli_stopped; any other outcome
    // exits with cli_ok, even when nothing was found.
    return worker.search_result() == search_stopped ? cli_stopped : cli_ok;
}
