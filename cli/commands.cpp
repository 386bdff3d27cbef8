/*
 * Holds the table of subcommands that main() searches by name and the exit-status paragraph that
 * --help prints after it.
 */
#include "cli/commands.h"

const cli_command_s cli_commands[] = {
    {"drives", "List physical drives and disk images.", cmd_drives},
    {"volumes", "List volumes that can be scanned.", cmd_volumes},
    {"scan", "Scan a volume for deleted files (quick, or --deep).", cmd_scan},
    {"recover", "Scan a volume and write the found files into a folder.", cmd_recover},
    {"partitions", "Search a drive for lost partitions (FAT, exFAT, NTFS, ext2/3/4, btrfs, XFS).", cmd_partitions},
    {"repair", "Search a drive and rewrite its partition table.", cmd_repair},
    {"image", "Copy a failing drive to an image, good areas first (ddrescue map).", cmd_image},
};
// Derived from the array's size, so adding a row to cli_commands updates the count with no other
// change.
const int cli_command_count = sizeof cli_commands / sizeof cli_commands[0];

// These numbers must match cli_status_e: cli_usage and cli_refused are both 2, which is why status
// 2 covers both a usage error and a refusal.
const char cli_exit_status_text[] =
    "Exit status:\n"
    "  0  done; every file found or written is whole\n"
    "  1  done, but some file is partial, overwritten, doubtful or failed (the summary counts each)\n"
    "  2  nothing done: a usage error, or a refusal (a source, target, scan file or map that cannot be used; "
    "the message says why)\n"
    "  3  stopped by the user (Ctrl+C) or by a signal (TERM, HUP, PIPE); what was found or written before is "
    "kept and reported\n";
