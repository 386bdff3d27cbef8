/*
 * Carries the partition commands from arguments to output. cli_parse_and_search parses DRIVE and
 * --sector-size, builds the drive record with cli_drive_record and runs the worker's search
 * through run_search, with progress and interrupt handling. cli_print_partitions prints the finds
 * numbered by position over the whole list. The numbers a user gives back with --select or --add
 * are parsed and handed to the worker, and a refusal becomes a message naming the valid numbers.
 */
#include "cli/cli_partition.h"
#include "platform/raw_arguments.h"

#include "app/settings.h"
#include "cli/cli_progress.h"
#include "cli/cli_rows.h"
#include "cli/cli_util.h"
#include "cli/commands.h"
#include "partition/partition_repair.h"
#include "platform/drives.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

int cli_drive_record(const QString &node, drive_item_s *drive)
{
    // Paths under /dev/ are kept as given; anything else is made absolute, so the record does not
    // depend on the working directory.
    const QString path = node.startsWith(QLatin1String("/dev/")) ? node : QFileInfo(node).absoluteFilePath();
    drive_probe_s probe;
    if (platform_probe_drive(path, probe) != 0) {
        cli_error(cli_cannot_open(node, QStringLiteral("it is neither a drive nor a disk image")));
        return -1;
    }
    auto geometry = std::make_shared<disk_geometry_s>();
    geometry->media_type = probe.removable ? 11 : 12;
    geometry->tracks_per_cylinder = probe.heads;
    geometry->sectors_per_track = probe.sectors_per_track;
    geometry->bytes_per_sector = probe.logical_sector_size;
    // Bytes per cylinder, computed in 64 bits: 255 heads x 63 sectors x 512 bytes gives 8225280. A
    // probe that reports zero heads or sectors gives 0 cylinders instead of a division by zero.
    const uint64_t cylinder_bytes = uint64_t{probe.heads} * probe.sectors_per_track * probe.logical_sector_size;
    geometry->cylinders = cylinder_bytes ? static_cast<int64_t>(probe.size_bytes / cylinder_bytes) : 0;
    drive->device_path = path;
    // The exact size rather than whole cylinders: a partition in the last partial cylinder is
    // still found.
    drive->size_bytes = probe.size_bytes;
    drive->geometry = geometry;
    return 0;
}

namespace {

// Runs a search on worker and waits for it. -1 with a message when the drive cannot be opened.
int run_search(partition_repair_c &worker, const drive_item_s &drive)
{
    // A failure to start is reported here; a drive that fails to open during the search is
    // reported later, through search_result.
    if (worker.start_search(drive) != 0) {
        cli_error(cli_cannot_open(drive.device_path, QStringLiteral("the search could not start")));
        return -1;
    }
    // Ctrl+C (or TERM, HUP, PIPE) ends the search like the Stop button; what it found is listed.
    const cli_interrupt_c interrupt;
    // Shown as every command shows progress: --quiet, --progress=json, a line every few
    // seconds in a pipe.
    {
        // The reading runs on the progress thread, so it captures only the worker and a copy of
        // the size.
        const uint64_t total = drive.size_bytes;
        cli_progress_c progress("Searching", [&worker, total] {
            cli_progress_s p;
            p.fraction = worker.progress();
            p.total = total;
            // done is derived from the fraction, clamped so that it never exceeds total: 0.25 of
            // 1000 bytes gives 250.
            p.done = uint64_t(double(total) * std::clamp(p.fraction, 0.0, 1.0));
            p.found = int64_t(worker.snapshot().size());
            return p;
        });
        // Waits in 250 ms steps, so an interrupt is noticed within a quarter second; after
        // request_stop the loop keeps waiting until the worker ends. Leaving the scope ends the
        // progress display before any message below is printed.
        while (!worker.wait(250))
            if (cli_interrupt_c::raised())
                worker.request_stop();
    }
    if (worker.search_result() == search_open_failed) {
        cli_error(cli_cannot_open(drive.device_path));
        return -1;
    }
    // A stopped search still succeeds, and its partial finds are listed.
    if (worker.search_result() == search_stopped)
        cli_note(QStringLiteral("Stopped: the partitions found so far follow."));
    return 0;
}

} // namespace

bool cli_parse_and_search(QCommandLineParser &parser, const QString &command, const QString &usage,
                          const QStringList &args, partition_repair_c &worker, drive_item_s *drive,
                          int *exit_status)
{
    parser.addPositionalArgument(QStringLiteral("DRIVE"), QStringLiteral("A drive node or a disk image file."));
    const QCommandLineOption sector_size(QStringLiteral("sector-size"),
                                         QStringLiteral("The logical sector size of an image file (512, 1024, 2048 "
                                                        "or 4096); by default taken from what the image holds."),
                                         QStringLiteral("BYTES"));
    parser.addOption(sector_size);
    if (!cli_parse(parser, command, usage, args, exit_status))
        return false;
    *exit_status = cli_usage;
    // exit_status was set to cli_usage just above, so a wrong argument count or a bad sector size
    // exits as a usage error.
    if (parser.positionalArguments().size() != 1) {
        cli_error(QStringLiteral("%1 needs exactly one DRIVE").arg(command));
        return false;
    }
    if (parser.isSet(sector_size)) {
        bool ok = false;
        const uint32_t bytes = parser.value(sector_size).toUInt(&ok);
        // Accepts only a power of two from 512 to 4096, since bytes & (bytes - 1) is zero only for
        // powers of two: 1536 & 1535 = 1024 is refused, while 2048 & 2047 = 0 passes.
        if (!ok || bytes < 512 || bytes > 4096 || (bytes & (bytes - 1)) != 0) {
            cli_error(QStringLiteral("--sector-size takes 512, 1024, 2048 or 4096"));
            return false;
        }
        worker.set_sector_size(bytes);
    }
    *exit_status = cli_refused;
    // From here a failure counts as refused. The search does not run when the drive record cannot
    // be made.
    if (cli_drive_record(parser.positionalArguments().first(), drive) != 0 || run_search(worker, *drive) != 0)
        return false;
    *exit_status = cli_ok;
    return true;
}

QString cli_partition_note(const partition_item_s &p)
{
    QStringList notes;
    if (p.from_backup)
        notes << QStringLiteral("from backup");
    // Only a chosen partition notes a recorded end beyond the end in use, that is, one cut short.
    if (p.chosen && p.recorded_end_sector > p.end_sector)
        notes << QStringLiteral("its file system records an end at sector %1").arg(p.recorded_end_sector);
    // The table notes exclude one another, in this order: in the table, addition, not chosen,
    // overlapping. A chosen, overlapping partition outside the table gives "overlapping".
    if (p.in_table)
        notes << QStringLiteral("in the table");
    else if (p.addition)
        notes << QStringLiteral("deleted: not in the table; repair --add adds it");
    else if (!p.chosen)
        notes << (p.overlapping ? QStringLiteral("alternative, overlapping") : QStringLiteral("not chosen"));
    else if (p.overlapping)
        notes << QStringLiteral("overlapping");
    // The notes are joined with "; " inside one pair of parentheses, for example " (from backup;
    // in the table)".
    return notes.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(notes.join(QStringLiteral("; ")));
}

void cli_print_partitions(const QList<partition_item_s> &found, bool json, bool all)
{
    if (json) {
        QJsonArray rows;
        for (qsizetype i = 0; i < found.size(); ++i) {
            const partition_item_s &p = found[i];
            // Without all, only chosen partitions and additions are shown. number stays i + 1, so
            // the numbers skip hidden finds.
            if (!all && !p.chosen && !p.addition)
                continue;
            // recorded_end_sector is never below end_sector here. size_bytes counts both ends in
            // 512-byte sectors: start 2048 and end 4095 give 1048576.
            rows.append(QJsonObject{
                {QStringLiteral("number"), static_cast<qint64>(i + 1)},
                {QStringLiteral("file_system"), p.fs_name},
                {QStringLiteral("partition_type"), p.partition_type},
                {QStringLiteral("start_sector"), static_cast<qint64>(p.start_sector)},
                {QStringLiteral("end_sector"), static_cast<qint64>(p.end_sector)},
                {QStringLiteral("recorded_end_sector"),
                 static_cast<qint64>(std::max(p.recorded_end_sector, p.end_sector))},
                {QStringLiteral("size_bytes"), static_cast<qint64>((p.end_sector - p.start_sector + 1) * 512)},
                {QStringLiteral("label"), p.label},
                {QStringLiteral("from_backup"), p.from_backup},
                {QStringLiteral("chosen"), p.chosen},
                {QStringLiteral("overlapping"), p.overlapping},
                {QStringLiteral("in_table"), p.in_table},
                {QStringLiteral("deleted"), p.addition},
            });
        }
        cli_print_json(QJsonDocument(QJsonObject{{QStringLiteral("partitions"), rows},
                                                 {QStringLiteral("version"), cli_json_version}}));
        return;
    }
    // Reached only for text; JSON has already been printed, an empty array included.
    if (found.isEmpty()) {
        cli_print(QStringLiteral("No partition found.\n"));
        return;
    }
    // Numbers are positions in the whole list, so they stay those of --all and of the page.
    QString text = QStringLiteral("%1  %2  %3  %4  %5  %6\n")
                       .arg(QStringLiteral("#"), 3)
                       .arg(QStringLiteral("File system"), -11)
                       .arg(QStringLiteral("Start sector"), 14)
                       .arg(QStringLiteral("End sector"), 14)
                       .arg(QStringLiteral("Size"), 10)
                       .arg(QStringLiteral("Label"));
    // any_backup adds the footnote only when a shown row came from a backup. hidden counts the
    // finds left out without all, for the closing hint.
    bool any_backup = false;
    qsizetype hidden = 0;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const partition_item_s &p = found[i];
        if (!all && !p.chosen && !p.addition) {
            ++hidden;
            continue;
        }
        any_backup = any_backup || p.from_backup;
        // The widths 3, -11 (left-justified), 14 and 10 match the heading's columns. The note
        // follows the escaped label directly because it begins with its own space.
        text += QStringLiteral("%1  %2  %3  %4  %5  %6%7\n")
                    .arg(i + 1, 3)
                    .arg(p.fs_name, -11)
                    .arg(p.start_sector, 14)
                    .arg(p.end_sector, 14)
                    .arg(format_size((p.end_sector - p.start_sector + 1) * 512), 10)
                    .arg(cli_escaped(p.label), cli_partition_note(p));
    }
    if (any_backup)
        text += QStringLiteral("\"from backup\": the partition's first sector is damaged; it was found through "
                               "its backup copy.\n");
    if (hidden > 0)
        text += QStringLiteral("%1 more find(s) overlap these or were not chosen; \"partitions --all\" lists them, "
                               "\"repair --select\" picks another set.\n")
                    .arg(hidden);
    cli_print(text);
}

namespace {

// "1,3,4" as numbers; false with a message naming option when it does not parse.
bool parse_numbers(const QString &list, const char *option, QList<int> *numbers)
{
    // Empty pieces are skipped, so "1,,3" gives 1 and 3, and "," gives an empty list, which the
    // callers refuse. Pieces are trimmed, so "1, 3" parses.
    for (const QString &part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        // A bad piece stops the parse; numbers may already hold the pieces before it.
        const int n = part.trimmed().toInt(&ok);
        if (!ok) {
            cli_error(QStringLiteral("%1 takes partition numbers separated by commas, not '%2'")
                          .arg(QLatin1String(option), list));
            return false;
        }
        numbers->append(n);
    }
    return true;
}

} // namespace

int cli_select_additions(partition_repair_c &worker, const QString &list)
{
    QList<int> numbers;
    if (!parse_numbers(list, "--add", &numbers))
        return -1;
    // An empty list is refused in the same way as a number the worker rejects. The message then
    // lists the positions (from 1) of every addition found, or says there are none.
    if (numbers.isEmpty() || worker.select_additions(numbers) != 0) {
        QStringList offered;
        const QList<partition_item_s> found = worker.snapshot();
        for (qsizetype i = 0; i < found.size(); ++i)
            if (found[i].addition)
                offered << QString::number(i + 1);
        cli_error(offered.isEmpty()
                      ? QStringLiteral("--add %1: the search found no deleted partition in the table's free space").arg(list)
                      : QStringLiteral("--add %1: the deleted partitions found are numbered %2").arg(list, offered.join(QLatin1Char(','))));
        return -1;
    }
    return 0;
}

int cli_select_partitions(partition_repair_c &worker, const QString &list)
{
    QList<int> numbers;
    if (!parse_numbers(list, "--select", &numbers))
        return -1;
    // A negative result from select_partitions means a number it would not take. The message gives
    // the count, so the valid range reads as 1..partition_count.
    if (numbers.isEmpty() || worker.select_partitions(numbers) < 0) {
        cli_error(QStringLiteral("--select %1: the search listed %2 partitions (numbered from 1)")
                      .arg(list)
                      .arg(worker.partition_count()));
        return -1;
    }
    return 0;
}
