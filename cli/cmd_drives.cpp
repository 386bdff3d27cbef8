/*
 * Lists the physical drives and any disk images named on the command line, either as a JSON
 * document or as a table, with each drive's size and geometry. cli_parse_listing reads the options
 * and takes the images. enumerate_drives then fills drive_list, whose first entry is skipped, so
 * the numbers shown start at 0. The exit status reflects images that could not be used, not
 * whether any drive was found.
 */
#include "cli/cli_images.h"
#include "cli/cli_rows.h"
#include "cli/cli_util.h"
#include "cli/commands.h"

#include "app/settings.h"
#include "disk/drive_enum.h"
#include "disk/drive_item.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Expects d.geometry to be set for every listed drive. Sizes are cast to signed types because
// QJsonValue holds no unsigned integers.
QJsonObject drive_json(int number, const drive_item_s &d)
{
    const disk_geometry_s &g = *d.geometry;
    return QJsonObject{
        {QStringLiteral("number"), number},
        {QStringLiteral("device_path"), d.device_path},
        {QStringLiteral("size_bytes"), static_cast<qint64>(d.size_bytes)},
        {QStringLiteral("geometry"),
         QJsonObject{{QStringLiteral("cylinders"), static_cast<qint64>(g.cylinders)},
                     {QStringLiteral("media_type"), static_cast<int>(g.media_type)},
                     {QStringLiteral("tracks_per_cylinder"), static_cast<int>(g.tracks_per_cylinder)},
                     {QStringLiteral("sectors_per_track"), static_cast<int>(g.sectors_per_track)},
                     {QStringLiteral("bytes_per_sector"), static_cast<int>(g.bytes_per_sector)}}},
    };
}

} // namespace

int cmd_drives(const QStringList &args)
{
    int status = cli_ok;
    cli_listing_s listing;
    if (!cli_parse_listing(QStringLiteral("drives"),
                           QStringLiteral("drives [--json] [--sysroot DIR] [IMAGE...]: list the physical drives and "
                                          "the given disk images with their geometry."),
                           args, &listing, &status))
        return status;
    enumerate_drives();

    if (listing.json) {
        QJsonArray list;
        // Index 0 is skipped and entry i is numbered i - 1, so a list of 3 entries shows drives 0
        // and 1, matching the table.
        for (qsizetype i = 1; i < drive_list.size(); ++i)
            list.append(drive_json(static_cast<int>(i - 1), drive_list[i]));
        cli_print_json(QJsonDocument(QJsonObject{{QStringLiteral("drives"), list},
                                                 {QStringLiteral("version"), cli_json_version}}));
    } else if (drive_list.size() > 1) {
        QList<QStringList> rows{{QStringLiteral("DRIVE"), QStringLiteral("DEVICE"), QStringLiteral("SIZE"),
                                 QStringLiteral("BYTES"), QStringLiteral("CYLINDERS"), QStringLiteral("HEADS"),
                                 QStringLiteral("SECTORS"), QStringLiteral("SECTOR SIZE"), QStringLiteral("MEDIA")}};
        for (qsizetype i = 1; i < drive_list.size(); ++i) {
            const drive_item_s &d = drive_list[i];
            const disk_geometry_s &g = *d.geometry;
            // The device path is escaped for the terminal; SIZE holds the formatted size and BYTES
            // the exact count.
            rows.append({QString::number(i - 1), cli_escaped(d.device_path), format_size(d.size_bytes),
                         QString::number(d.size_bytes), QString::number(g.cylinders),
                         QString::number(g.tracks_per_cylinder), QString::number(g.sectors_per_track),
                         QString::number(g.bytes_per_sector),
                         g.media_type == 11 ? QStringLiteral("removable") : QStringLiteral("fixed")});
        }
        cli_print(cli_table(rows));
    }
    // This runs in JSON mode too, after the empty array has been printed.
    if (drive_list.size() <= 1)
        cli_report_none_found(QStringLiteral("drives"));
    // An image that could not be added makes the run cli_refused even when drives were listed.
    return listing.failed_images ? cli_refused : cli_ok;
}
