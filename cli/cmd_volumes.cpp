/*
 * Runs the volumes subcommand: it parses the listing options, rebuilds the global volume_list, and
 * prints every entry after index 0 either as a versioned JSON document or as a text table.
 * mounted_at is the single place that decides whether a volume counts as mounted; JSON shows an
 * unmounted volume as null and the table shows "-". A volume_list of size one or less counts as no
 * volumes found. Any image that could not be used turns the exit status into cli_refused, even
 * though the listing is still printed.
 */
#include "cli/cli_images.h"
#include "cli/cli_rows.h"
#include "cli/cli_util.h"
#include "cli/commands.h"

#include "app/settings.h"
#include "disk/volume_enum.h"
#include "disk/volume_item.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Where the volume is mounted; empty when it is not (the record then carries its device node
// there, which is no folder to look in).
QString mounted_at(const volume_item_s &v)
{
    return v.mount_point == v.device_name || v.mount_point == v.volume_name ? QString() : v.mount_point;
}

QJsonObject volume_json(const volume_item_s &v)
{
    return QJsonObject{
        {QStringLiteral("device_name"), v.device_name},
        {QStringLiteral("volume_name"), v.volume_name},
        {QStringLiteral("label"), v.label},
        {QStringLiteral("file_system"), v.file_system},
        {QStringLiteral("mount_point"), mounted_at(v).isEmpty() ? QJsonValue() : QJsonValue(mounted_at(v))},
        {QStringLiteral("total_bytes"), static_cast<qint64>(v.total_bytes)},
        {QStringLiteral("free_bytes"), static_cast<qint64>(v.free_bytes)},
        {QStringLiteral("partition_number"), v.partition_number},
        {QStringLiteral("disk_number"), v.disk_number},
    };
}

} // namespace

int cmd_volumes(const QStringList &args)
{
    int status = cli_ok;
    cli_listing_s listing;
    // On false, status already holds the exit code to return, and nothing is listed.
    if (!cli_parse_listing(QStringLiteral("volumes"),
                           QStringLiteral("volumes [--json] [--sysroot DIR] [IMAGE...]: list the volumes that can be "
                                          "scanned, with those of the given disk images. The mount point of a volume that is "
                                          "not mounted is \"-\" (null in JSON)."),
                           args, &listing, &status))
        return status;
    // Rebuilds volume_list, the global that both outputs below read.
    enumerate_volumes();

    if (listing.json) {
        QJsonArray list;
        // Index 0 is never listed; the loop starts at 1, as the table loop does.
        for (qsizetype i = 1; i < volume_list.size(); ++i)
            list.append(volume_json(volume_list[i]));
        cli_print_json(QJsonDocument(QJsonObject{{QStringLiteral("version"), cli_json_version},
                                                 {QStringLiteral("volumes"), list}}));
    } else if (volume_list.size() > 1) {
        // The header row is the first row, so cli_table lays it out with the same column widths as
        // the data.
        QList<QStringList> rows{{QStringLiteral("DISK"), QStringLiteral("PART"), QStringLiteral("DEVICE"),
                                 QStringLiteral("FS"), QStringLiteral("LABEL"), QStringLiteral("SIZE"),
                                 QStringLiteral("FREE"), QStringLiteral("MOUNT POINT"),
                                 QStringLiteral("VOLUME NAME")}};
        for (qsizetype i = 1; i < volume_list.size(); ++i) {
            const volume_item_s &v = volume_list[i];
            // An empty file system or label shows as "-" so no column is blank. Names, labels and
            // mount points go through cli_escaped; the file system name does not.
            rows.append({QString::number(v.disk_number), QString::number(v.partition_number),
                         cli_escaped(v.device_name), v.file_system.isEmpty() ? QStringLiteral("-") : v.file_system,
                         v.label.isEmpty() ? QStringLiteral("-") : cli_escaped(v.label), format_size(v.total_bytes),
                         format_size(v.free_bytes),
                         mounted_at(v).isEmpty() ? QStringLiteral("-") : cli_escaped(mounted_at(v)),
                         cli_escaped(v.volume_name)});
        }
        cli_print(cli_table(rows));
    }
    // Reported in both modes, so JSON output prints an empty array and also this report.
    if (volume_list.size() <= 1)
        cli_report_none_found(QStringLiteral("volumes"));
    // cli_refused is 2, the same value as a usage error.
    return listing.failed_images ? cli_refused : cli_ok;
}
