// vornrecovery-cli: the command-line front end over the recovery engines.

#include "app/settings.h"
#include "cli/cli_util.h"
#include "cli/commands.h"
#include "platform/raw_arguments.h"
#include "platform/time_zone.h"

#include <QCoreApplication>
#include <cstring>

namespace {

// Puts together the fixed header, one line for each cli_commands entry in table order, the global
// options and then cli_exit_status_text.
QString usage_text()
{
    QString text = QStringLiteral("Usage: vornrecovery-cli COMMAND [OPTIONS] [ARGS]\n\n"
                                  "Recovers deleted files and lost partitions. Sources are never "
                                  "written, except by 'repair --yes'.\n\nCommands:\n");
    for (int i = 0; i < cli_command_count; ++i)
        text += QString::asprintf("  %-12s %s\n", cli_commands[i].name, cli_commands[i].summary);
    text += QStringLiteral("\nOptions:\n  -h, --help     Show this help.\n"
                           "  -v, --version  Show the version.\n\n"
                           "'vornrecovery-cli COMMAND --help' shows the options of a command.\n\n");
    text += QLatin1String(cli_exit_status_text);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    platform_pin_time_zone(); // before Qt reads the zone
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vornrecovery-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORN_VERSION));

    // Not QCoreApplication::arguments(): a path that is not UTF-8 must keep its bytes.
    QStringList args = raw_arguments(argc, argv);
    // Only the first unusable argument is named. The run stops with status 2 before any command
    // starts.
    if (!raw_arguments_unusable().isEmpty()) {
        cli_error(QStringLiteral("'%1' is not UTF-8 and neither it nor its folder exists, so it cannot be "
                                 "used under its own name; create it first or choose another name")
                      .arg(raw_arguments_unusable().first()));
        return cli_usage;
    }
    // Empty means only the program name was given.
    if (args.isEmpty()) {
        cli_error(QStringLiteral("no command given; try --help"));
        return cli_usage;
    }
    // takeFirst removes the command name, so each command receives only the arguments after it.
    const QString first = args.takeFirst();
    // Help and version are recognised only in the first position; "--help" after a command name is
    // passed on to that command.
    if (first == QLatin1String("-h") || first == QLatin1String("--help")) {
        cli_print(usage_text());
        return cli_ok;
    }
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        cli_print(QStringLiteral("vornrecovery-cli " VORN_VERSION "\n"));
        return cli_ok;
    }
    // The match is exact and case-sensitive, and the first match wins. The command's return value
    // becomes the process exit status unchanged.
    for (int i = 0; i < cli_command_count; ++i)
        if (first == QLatin1String(cli_commands[i].name))
            return cli_commands[i].run(args);
    // An unknown command is a usage error, so the exit status is 2.
    cli_error(QStringLiteral("unknown command '%1'; try --help").arg(first));
    return cli_usage;
}
