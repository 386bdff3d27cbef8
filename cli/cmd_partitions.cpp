#include "cli/cli_partition.h"
#include "cli/cli_util.h"
#include "cli/commands.h"
#include "partition/partition_repair.h"

int cmd_partitions(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the partitions as JSON."));
    parser.addOption(json);
    int status = cli_ok;
    partition_repair_c worker;
    drive_item_s drive;
    if (!cli_parse_and_search(parser, QStringLiteral("partitions"),
                              QStringLiteral("partitions [--json] DRIVE: searches DRIVE for the boot sectors of "
                                             "lost NTFS and FAT32 partitions. Reads only."),
                              args, worker, &drive, &status))
        return status;
    cli_print_partitions(worker.snapshot(), parser.isSet(json));
    return cli_ok;
}
