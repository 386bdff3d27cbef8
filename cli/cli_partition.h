#pragma once
// What the partitions and repair commands share: the drive record of a node or image file, the
// DRIVE argument and a search with progress on standard error, and the listing of the found
// partitions.

#include "disk/drive_item.h"
#include "partition/partition_item.h"

#include <QCommandLineParser>
#include <QList>
#include <QString>

class partition_repair_c;

// A drive record for a block device or an image file: its exact size and the geometry it
// reports (255 x 63 for images). -1 with a message on standard error when it cannot be opened.
int cli_drive_record(const QString &node, drive_item_s *drive);

// Parses the arguments of a command that searches one DRIVE (its own options already added to
// parser), then runs the search on worker and waits for it, printing progress on standard error.
// false with *exit_status set when the command should stop: a usage error, --help, or a drive
// that cannot be opened or searched (with a message).
bool cli_parse_and_search(QCommandLineParser &parser, const QString &command, const QString &usage,
                          const QStringList &args, partition_repair_c &worker, drive_item_s *drive,
                          int *exit_status);

// The found partitions as the partition page lists them (numbered from 1 over the whole list,
// file system, start and end sector, size, label), as a table or as JSON: the chosen ones, or
// with all every find, the alternatives marked.
void cli_print_partitions(const QList<partition_item_s> &found, bool json, bool all = false);
// What a row's number and columns leave out: found through a backup, cut short of the end its
// file system records, an alternative that overlaps. Empty or " (...)".
QString cli_partition_note(const partition_item_s &p);

// Makes the partitions numbered in list ("1,3,4") the set a repair writes. -1 with a message when
// the list does not parse or names a number outside the search's list.
int cli_select_partitions(partition_repair_c &worker, const QString &list);
// Makes the partitions numbered in list the deleted partitions a repair adds to the intact table.
// -1 with a message when the list does not parse or names a partition that is no addition.
int cli_select_additions(partition_repair_c &worker, const QString &list);
