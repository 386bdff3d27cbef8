#pragma once
// Registers the image files named on a command line as drives, with one line per failure, and
// parses the options the listing commands (drives, volumes) share.

#include <QStringList>

// Adds each path with platform_add_image. A path that cannot be used, or that does not fit in the
// ten drive numbers, gets one line on standard error. Returns the number of such paths.
int cli_add_images(const QStringList &paths);

// What a listing command was asked for.
struct cli_listing_s {
    bool json = false;
    int failed_images = 0; // image paths that could not be listed
};

// Parses a listing command's arguments (--json, --sysroot DIR, IMAGE...), points the platform at
// the given root and registers the images. false with *exit_status set when the command should
// stop (a usage error, or --help).
bool cli_parse_listing(const QString &command, const QString &usage, const QStringList &args,
                       cli_listing_s *listing, int *exit_status);

// "no <things> found" on standard error, with the hint that fixed disks need root when not root.
void cli_report_none_found(const QString &things);

// A plain text table: columns padded to their widest cell, the first row being the heading.
QString cli_table(const QList<QStringList> &rows);
