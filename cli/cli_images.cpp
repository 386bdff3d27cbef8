/*
 * Adds image paths as drives with platform_add_image, printing and counting each failure, and
 * parses the options the listing commands share, setting the platform root before the images are
 * registered. It also lays rows out as a text table padded to column widths.
 */
#include "cli/cli_images.h"

#include "cli/cli_util.h"
#include "platform/drives.h"

int cli_add_images(const QStringList &paths)
{
    // A failure does not stop the loop: every path is tried. The result counts the failures, 0
    // when all were added or paths is empty.
    int failed = 0;
    for (const QString &path : paths) {
        QString reason;
        if (platform_add_image(path, &reason) != 0) {
            cli_error(QStringLiteral("%1: %2").arg(path, reason));
            ++failed;
        }
    }
    return failed;
}

bool cli_parse_listing(const QString &command, const QString &usage, const QStringList &args,
                       cli_listing_s *listing, int *exit_status)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON for scripts."));
    parser.addOption(json);
    const QCommandLineOption sysroot(QStringLiteral("sysroot"),
                                     QStringLiteral("Read sys/, proc/ and dev/ below DIR instead of /."),
                                     QStringLiteral("DIR"));
    parser.addOption(sysroot);
    parser.addPositionalArgument(QStringLiteral("IMAGE"), QStringLiteral("Disk image files to list as drives."),
                                 QStringLiteral("[IMAGE...]"));
    if (!cli_parse(parser, command, usage, args, exit_status))
        return false;
    // Only when given; otherwise the platform keeps the root it already has.
    if (parser.isSet(sysroot))
        platform_set_root(parser.value(sysroot));
    listing->json = parser.isSet(json);
    listing->failed_images = cli_add_images(parser.positionalArguments());
    return true;
}

void cli_report_none_found(const QString &things)
{
    cli_error(platform_is_admin()
                  ? QStringLiteral("no %1 found").arg(things)
                  : QStringLiteral("no %1 found; fixed disks are listed only for root").arg(things));
}

QString cli_table(const QList<QStringList> &rows)
{
    // widths grows to the longest row, so rows of uneven length work: rows {"a","bbb"} and {"cc"}
    // give widths {2,3}.
    QList<qsizetype> widths;
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out += line + QLatin1Char('\n');
    }
    return out;
}
