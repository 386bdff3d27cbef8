// vornrecovery: the windowed program. Image files named on the command line are listed as
// drives of their own and their partitions as volumes. Started again while a window runs, it
// hands its image files to that window (which lists them and comes forward) and leaves.

#include "app/init.h"
#include "app/main_window.h"
#include "app/qt_language.h"
#include "app/settings.h"
#include "app/translations.h"
#include "skin/dialog_style.h"
#include "disk/rescue_map.h"
#include "platform/drives.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

namespace {

const QString instance_name = QStringLiteral("VornRecovery");

// Qt's own options that take the next argument as their value ("-platform offscreen").
bool takes_value(QString option)
{
    static const QStringList with_value{
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowtitle"),
        QStringLiteral("qwindowicon"), QStringLiteral("display"), QStringLiteral("geometry"),
        QStringLiteral("title"), QStringLiteral("name"), QStringLiteral("style"),
        QStringLiteral("stylesheet"), QStringLiteral("session")};
    while (option.startsWith(QLatin1Char('-')))
        option.remove(0, 1);
    return !option.contains(QLatin1Char('=')) && with_value.contains(option);
}

// Everything on the command line that is not an option names a disk image ("--" ends options).
// Read from the raw arguments: the second start has no window system to take Qt's options.
QStringList image_arguments(int argc, char **argv)
{
    QStringList images;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (options && arg == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (options && arg.startsWith(QLatin1Char('-'))) {
            if (takes_value(arg))
                ++i;
            continue;
        }
        images << arg;
    }
    return images;
}

// The running window reads the paths from another working folder.
int hand_over(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList paths;
    for (const QString &image : image_arguments(argc, argv))
        paths << QFileInfo(image).absoluteFilePath();
    if (single_instance_send(instance_name, paths) == 0)
        return 0;
    std::fprintf(stderr, "vornrecovery: another copy holds the lock but does not answer\n");
    return 255;
}

const char usage_text[] =
    "Usage: vornrecovery [OPTIONS] [IMAGE...]\n"
    "\n"
    "Finds deleted files and lost partitions on drives, volumes and disk images and recovers them.\n"
    "Drives and volumes are only ever read; the confirmed partition repair is the one exception.\n"
    "Disk images named on the command line are listed as drives of their own. One window runs per\n"
    "user: started again, the program hands its images to the running window and leaves.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help.\n"
    "  -v, --version  Show the version.\n"
    "  Qt's own options (-platform NAME, -style NAME, ...) are taken as well.\n"
    "\n"
    "Reading fixed disks needs administrator rights; without them the window offers to start again\n"
    "through pkexec. vornrecovery-cli offers the same scans and recovery on the command line.\n";

// --help and --version are answered before anything needs a display or the single-window lock.
int answer_information(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QLatin1String arg(argv[i]);
        if (arg == QLatin1String("--"))
            break;
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (arg == QLatin1String("-v") || arg == QLatin1String("--version")) {
            std::fputs("vornrecovery " VORN_VERSION "\n", stdout);
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (const int answered = answer_information(argc, argv); answered >= 0)
        return answered;
    if (single_instance_acquire(instance_name) != 0)
        return hand_over(argc, argv);
    const QStringList images = image_arguments(argc, argv); // QApplication takes its options out
    load_settings();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("VornRecovery"));
    app.setDesktopFileName(QStringLiteral("vornrecovery"));
    apply_qt_language(app, current_language);
    install_dialog_style();
    for (const QString &image : images) {
        QString reason;
        if (rescue_map_use_beside(QFileInfo(image).absoluteFilePath(), &reason) != 0)
            std::fprintf(stderr, "vornrecovery: %s\n", qPrintable(reason));
        else if (platform_add_image(image) != 0)
            std::fprintf(stderr, "vornrecovery: cannot read image %s\n", qPrintable(image));
    }

    int result = 0;
    {
        main_window_c window;
        // Without the socket a second start finds nobody to talk to and says so; this copy
        // works all the same.
        single_instance_server_c server;
        if (server.listen(instance_name) != 0)
            std::fprintf(stderr, "vornrecovery: cannot listen for a second start\n");
        QObject::connect(&server, &single_instance_server_c::request, &window,
                         &main_window_c::on_instance_request);
        init_c worker;
        QObject::connect(&worker, &init_c::init_finished, &window, &main_window_c::on_init_finished);
        worker.start(QThread::InheritPriority);
        window.show();
        result = app.exec();
        // The start-up worker may still be enumerating when the window closes early.
        worker.wait();
        window.shutdown_pages();
    }
    return result;
}
