/*
 * Implements the repair command, which takes one of three paths. With --undo it writes back
 * sectors saved by an earlier repair, without searching. With --mend-boot it mends one volume's
 * boot sector from its backup copy. Otherwise it searches the drive and plans a new or extended
 * partition table from the partitions found. The mend and table paths ask the partition_repair_c
 * worker for a plan or a refusal, print it, and write only with --yes. After any write, the
 * worker's last_backup_path, last_reread and last_repair_message are read by print_written on
 * success and by report_failure on error.
 */
#include "cli/cli_partition.h"
#include "cli/cli_util.h"
#include "cli/commands.h"
#include "partition/partition_repair.h"

namespace {

// What a finished write did: the backup, the kernel's view of the new table.
void print_written(const partition_repair_c &worker, const QString &what)
{
    // Called only after a successful write, so last_backup_path names the file the worker filled
    // before writing. The undo hint repeats that path so the user can reverse the change.
    cli_print(QStringLiteral("The overwritten sectors were saved to %1\n"
                             "(vornrecovery-cli repair --undo %1 DRIVE writes them back)\n")
                  .arg(worker.last_backup_path()));
    cli_print(what);
    // last_reread is read as three cases: 1 means the kernel took the new table, and 0 means it
    // did not, with the worker's message saying why. Any other value prints nothing more.
    if (worker.last_reread() == 1)
        cli_print(QStringLiteral("The kernel has read the new partition table.\n"));
    else if (worker.last_reread() == 0)
        cli_print(QStringLiteral("Note: %1\n").arg(worker.last_repair_message()));
}

int report_failure(const partition_repair_c &worker)
{
    // One error line is built from the refusal's text, with the worker's message appended when it
    // has one.
    QString text = repair_refusal_text(worker.last_refusal());
    if (!worker.last_repair_message().isEmpty())
        text += QStringLiteral(": %1").arg(worker.last_repair_message());
    cli_error(QStringLiteral("repair failed: %1").arg(text));
    // Refused before a byte was written, or failed on the way.
    if (!worker.last_backup_path().isEmpty()) {
        // A non-empty backup path means the worker got as far as saving the old sectors, so the
        // drive may already differ. The caller gets cli_failed rather than cli_refused.
        cli_print(QStringLiteral("The sectors as they were before are saved in %1\n").arg(worker.last_backup_path()));
        return cli_failed;
    }
    // No backup exists, so the drive is untouched and the outcome counts as a refusal.
    cli_print(QStringLiteral("Nothing was written.\n"));
    return cli_refused;
}

// Writes a backup file back onto DRIVE, which must be the only positional argument. DRIVE is
// resolved to a drive record before the worker is given it, and an unresolvable DRIVE is a
// refusal.
int undo(const QString &backup, const QStringList &positional)
{
    if (positional.size() != 1) {
        cli_error(QStringLiteral("repair --undo needs exactly one DRIVE"));
        return cli_usage;
    }
    drive_item_s drive;
    if (cli_drive_record(positional.first(), &drive) != 0)
        return cli_refused;
    partition_repair_c worker;
    worker.set_drive(drive);
    if (worker.undo_repair(backup) != 0)
        return report_failure(worker);
    print_written(worker, QStringLiteral("The sectors saved in %1 were written back and verified.\n").arg(backup));
    return cli_ok;
}

} // namespace

int cmd_repair(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption yes(QStringLiteral("yes"), QStringLiteral("Write the new table (otherwise only show it)."));
    const QCommandLineOption undo_option(QStringLiteral("undo"),
                                         QStringLiteral("Write the sectors saved in BACKUP by an earlier repair back."),
                                         QStringLiteral("BACKUP"));
    const QCommandLineOption boot_code(QStringLiteral("boot-code"),
                                       QStringLiteral("Put the standard boot program into sector 0 of an MBR even "
                                                      "where boot code is there (it is kept otherwise)."));
    const QCommandLineOption active(QStringLiteral("active"),
                                    QStringLiteral("Mark MBR entry N (1-4) active (otherwise the flags are kept)."),
                                    QStringLiteral("N"));
    parser.addOption(yes);
    parser.addOption(undo_option);
    parser.addOption(boot_code);
    parser.addOption(active);
    const QCommandLineOption select(QStringLiteral("select"),
                                    QStringLiteral("Write these partitions (numbers as \"partitions --all\" lists "
                                                   "them, e.g. 1,3,4) instead of the chosen set."),
                                    QStringLiteral("N,N,..."));
    parser.addOption(select);
    const QCommandLineOption add(QStringLiteral("add"),
                                 QStringLiteral("Add these deleted partitions (numbers as \"partitions\" lists them) to "
                                                "the drive's intact MBR or GPT, leaving its other entries as they are."),
                                 QStringLiteral("N,N,..."));
    parser.addOption(add);
    const QCommandLineOption mend_boot(QStringLiteral("mend-boot"),
                                       QStringLiteral("Mend the boot sector of the FAT32, exFAT or NTFS volume numbered N "
                                                      "from its intact backup copy (or the backup from the boot "
                                                      "sector); the partition table is left alone."),
                                       QStringLiteral("N"));
    parser.addOption(mend_boot);
    // --undo needs no search: it only writes a backup back.
    if (args.contains(QStringLiteral("--undo"))) {
        int status = cli_ok;
        parser.addPositionalArgument(QStringLiteral("DRIVE"), QStringLiteral("A drive node or a disk image file."));
        // DRIVE is declared only for this path. When cli_parse returns false, status holds the
        // exit code to pass through.
        if (!cli_parse(parser, QStringLiteral("repair"), QStringLiteral("repair --undo BACKUP DRIVE"), args, &status))
            return status;
        return undo(parser.value(undo_option), parser.positionalArguments());
    }
    int status = cli_ok;
    partition_repair_c worker;
    drive_item_s drive;
    // On success the arguments are parsed, drive is filled and the worker has run its search. On
    // false, status holds the exit code to return.
    if (!cli_parse_and_search(parser, QStringLiteral("repair"),
                              QStringLiteral("repair [--yes] [--select N,N,... | --add N,N,...] DRIVE: searches DRIVE and rewrites its "
                                             "partition table from the partitions found: an MBR, or a GPT on a GPT "
                                             "disk or beyond 2 TiB; with --add, deleted partitions are added to its "
                                             "intact table. Without --yes nothing is written; the sectors a repair "
                                             "overwrites are saved first (repair --undo BACKUP DRIVE restores them)."),
                              args, worker, &drive, &status))
        return status;
    // A stopped search still lists what it found so far, but no plan is made from it, and the exit
    // code is cli_stopped.
    if (worker.search_result() == search_stopped) {
        cli_print_partitions(worker.snapshot(), false, true);
        cli_print(QStringLiteral("\nThe search was stopped: nothing written.\n"));
        return cli_stopped;
    }
    // The boot-code and active-flag choices are handed to the worker before either plan is made,
    // so the plans reflect them.
    mbr_options_s options;
    options.boot_code = parser.isSet(boot_code);
    if (parser.isSet(active)) {
        bool ok = false;
        options.active = parser.value(active).toInt(&ok);
        // Only entry numbers 1 to 4 pass. For example, "5" or "x" fails here and gives a usage
        // error.
        if (!ok || options.active < 1 || options.active > 4) {
            cli_error(QStringLiteral("--active takes an entry number from 1 to 4"));
            return cli_usage;
        }
    }
    worker.set_mbr_options(options);
    // No line is printed for gpt_none; any other GPT state is reported ahead of the plan.
    if (worker.gpt_state() != gpt_none)
        cli_print(gpt_state_text(worker.gpt_state()) + QLatin1Char('\n'));
    if (parser.isSet(mend_boot)) {
        bool ok = false;
        const int number = parser.value(mend_boot).toInt(&ok);
        // --mend-boot leaves the partition table alone, so it needs a numeric value and cannot be
        // combined with --select or --add.
        if (!ok || parser.isSet(select) || parser.isSet(add)) {
            cli_error(QStringLiteral("--mend-boot takes one partition number and goes without --select and --add"));
            return cli_usage;
        }
        cli_print_partitions(worker.snapshot(), false, true);
        repair_plan_s plan;
        // Planning first lets a refusal end the run before anything is written. On success,
        // plan.detail says what the mend would write.
        const repair_refusal_e why = worker.plan_boot_mend(number, plan);
        if (why != refusal_none) {
            cli_error(QStringLiteral("no repair: %1. Nothing written.").arg(repair_refusal_sentence(why, plan)));
            return cli_refused;
        }
        cli_print(QStringLiteral("\nBoot sector of partition %1: %2.\n").arg(number).arg(plan.detail));
        if (!parser.isSet(yes)) {
            cli_print(QStringLiteral("\nNothing written. Run again with --yes to write it.\n"));
            return cli_ok;
        }
        // The write is given the partition number again, not the plan printed above.
        if (worker.mend_boot_sector(number) != 0)
            return report_failure(worker);
        print_written(worker, QStringLiteral("Boot sector written and verified.\n"));
        return cli_ok;
    }
    // --select replaces the chosen set for a new table, while --add keeps the intact table, so
    // asking for both is a usage error.
    if (parser.isSet(select) && parser.isSet(add)) {
        cli_error(QStringLiteral("--select rewrites the table and --add keeps it: give one of them"));
        return cli_usage;
    }
    if (parser.isSet(select) && cli_select_partitions(worker, parser.value(select)) != 0)
        return cli_usage;
    if (parser.isSet(add) && cli_select_additions(worker, parser.value(add)) != 0)
        return cli_usage;
    // found is taken after --select or --add changed the chosen set, so its size can be compared
    // with the plan below.
    const QList<partition_item_s> found = chosen_partitions(worker.snapshot());
    cli_print_partitions(worker.snapshot(), false, true);
    repair_plan_s plan;
    const repair_refusal_e why = worker.plan_partition_table(plan);
    if (why != refusal_none) {
        cli_error(QStringLiteral("no repair: %1. Nothing written.").arg(repair_refusal_sentence(why, plan)));
        // An intact table needs nothing: done. Every other refusal leaves the drive as it was.
        return why == refusal_gpt_intact || why == refusal_table_intact ? cli_ok : cli_refused;
    }
    // For example, 6 chosen partitions against an MBR plan holding 4 entries prints "Only the
    // first 4 partitions fit in the table."
    if (plan.kind == repair_plan_s::mbr && found.size() > plan.entries.size())
        cli_print(QStringLiteral("Only the first %1 partitions fit in the table.\n").arg(plan.entries.size()));
    // The add plans extend the existing table and the others replace it, so the heading says which
    // kind is shown.
    cli_print((plan.kind == repair_plan_s::add_mbr || plan.kind == repair_plan_s::add_gpt
                   ? QStringLiteral("\nPartitions added to the table of %1:\n")
                   : QStringLiteral("\nNew partition table for %1:\n"))
                  .arg(drive.device_path) +
              describe_plan(plan));
    // Without --yes the plan is only shown, and the run counts as a success.
    if (!parser.isSet(yes)) {
        cli_print(QStringLiteral("\nNothing written. Run again with --yes to write this table.\n"));
        return cli_ok;
    }
    // The write runs from the worker's own state; the local plan object is not passed to it.
    if (worker.repair_partition_table() != 0)
        return report_failure(worker);
    print_written(worker, QStringLiteral("Partition table written and verified.\n"));
    return cli_ok;
}
