// vorn_tour <output folder> <language section> <disk image> [prefix] [partitioned disk image]
//           [disk image whose table lost a partition] [deep-scan image]
// Walks the real window through what a newcomer does, in one language, and captures the whole X
// screen at each step with ImageMagick's import (run it under Xvfb with a window manager; see
// scripts/tour-screenshots.sh): home, the volume page with the image listed, the results of a
// quick scan with ticks in the tree and filters over the whole volume, a picture and a text
// preview, the recovery question and summary, a deep scan (watched as it runs, paused, stopped
// and continued) of the deep-scan image or the same one, and the repair
// questions after a stopped search, and on a disk whose table lost a partition: the search, the
// lost partition's files shown and recovered, the partition added back and the repair undone.

#include "app/init.h"
#include "app/main_window.h"
#include "app/qt_language.h"
#include "app/translations.h"
#include "disk/drive_enum.h"
#include "disk/volume_enum.h"
#include "disk/volume_item.h"
#include "engines/fat/sector_layer.h"
#include "pages/drive_window.h"
#include "pages/volume_window.h"
#include "partition/partition_window.h"
#include "platform/drives.h"
#include "platform/help_page.h"
#include "results/filter_bar.h"
#include "skin/dialog_style.h"
#include "results/page_dialogs.h"
#include "results/recovery_model.h"
#include "results/recovery_window.h"
#include "results/tree_model.h"
#include "partition_walk.h"
#include "results_walk.h"
#include "tour_shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <functional>

namespace {

void set_kind(filter_bar_c *bar, int index)
{
    bar->kind_box()->setCurrentIndex(index);
    QApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: vorn_tour <output folder> <language> <disk image> [prefix [partitioned disk [lost partition [deep-scan image]]]]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString out_dir = QString::fromLocal8Bit(argv[1]);
    const QString language = QString::fromUtf8(argv[2]);
    const QString image = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
    tour_set_output(out_dir, argc > 4 ? QString::fromUtf8(argv[4]) : language);
    QDir().mkpath(out_dir);

    load_language(QStringLiteral("English"), false);
    load_language(language, true);
    current_language = language;
    apply_qt_language(app, language);
    install_dialog_style();

    if (platform_add_image(image) != 0) {
        std::fprintf(stderr, "vorn_tour: cannot read %s\n", qPrintable(image));
        return 1;
    }
    // Repairs write to their disk: the walks work on copies (holes kept), the images given stay
    // as they are for the next language.
    QTemporaryDir scratch;
    QString parts;
    if (argc > 5) {
        parts = scratch.filePath(QStringLiteral("parts.img"));
        if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), QString::fromLocal8Bit(argv[5]), parts}) != 0 ||
            platform_add_image(parts) != 0) {
            std::fprintf(stderr, "vorn_tour: cannot read %s\n", argv[5]);
            return 1;
        }
    }
    QString lost_disk;
    if (argc > 6) {
        lost_disk = scratch.filePath(QStringLiteral("lost-partition.img"));
        if (!QFile::copy(QString::fromLocal8Bit(argv[6]), lost_disk) || platform_add_image(lost_disk) != 0) {
            std::fprintf(stderr, "vorn_tour: cannot read %s\n", argv[6]);
            return 1;
        }
    }
    QString deep_image;
    if (argc > 7) {
        deep_image = QFileInfo(QString::fromLocal8Bit(argv[7])).absoluteFilePath();
        if (platform_add_image(deep_image) != 0) {
            std::fprintf(stderr, "vorn_tour: cannot read %s\n", argv[7]);
            return 1;
        }
    }
    enumerate_volumes();
    enumerate_drives();
    init_sector_layer();
    init_done = 1;

    main_window_c window;
    QTemporaryDir destination;
    recovery_window_c *results = window.results_page();
    results->dialogs.choose_folder = [&](QWidget *, const QString &, const QString &) { return destination.path(); };
    results->dialogs.open_folder = [](const QString &) {};
    window.move(40, 40);
    window.show();
    window.on_init_finished();
    shoot(QStringLiteral("1-home"));
    // Keyboard: Tab twice from the first button shows the focus ring on the frame's buttons or
    // the page's.
    for (int i = 0; i < 2; ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &window, &tab);
    }
    shoot(QStringLiteral("1b-home-keyboard"));
    // Maximised through the window manager, then back.
    window.showMaximized();
    shoot(QStringLiteral("1c-home-maximised"));
    window.showNormal();
    settle(300);

    window.show_page(1);
    QListView *volumes = window.volume_page()->lv_volumes;
    int row = -1;
    for (int r = 1; r < volume_list.size(); ++r)
        if (volume_list[r].volume_name.startsWith(image) || volume_list[r].device_name.startsWith(image))
            row = r;
    if (row < 0) {
        std::fprintf(stderr, "vorn_tour: the image is not listed\n");
        return 1;
    }
    volumes->setCurrentIndex(volumes->model()->index(row, 0));
    shoot(QStringLiteral("2-volumes"));
    // Shift+Tab from the list: the ring on a page button.
    volumes->setFocus(Qt::OtherFocusReason);
    QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(volumes, &backtab);
    shoot(QStringLiteral("2b-volumes-keyboard"));

    window.on_click_volume_scan();
    QDeadlineTimer deadline(60000);
    while (scan_running && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    filter_bar_c *bar = results->filter_bar();
    set_kind(bar, 1); // pictures
    bar->deleted_box()->setChecked(true);
    if (!open_first_file(results))
        tour_failed("no picture to preview");
    shoot(QStringLiteral("3-results-filter-picture-preview"));

    set_kind(bar, 0);
    bar->search_edit()->setText(QStringLiteral("*.txt"));
    QApplication::processEvents();
    if (!open_first_file(results))
        tour_failed("no text file to preview");
    shoot(QStringLiteral("4-text-preview"));
    // A filter that lets nothing through says so.
    bar->search_edit()->setText(QStringLiteral("no file is called this"));
    QApplication::processEvents();
    shoot(QStringLiteral("4b-no-files-match"));

    bar->search_edit()->clear();
    bar->deleted_box()->setChecked(false);
    QApplication::processEvents();
    open_first_file(results);
    // Ticks in the table and a whole folder's box in the tree, shown partly ticked above it.
    results->on_check_all(true);
    if (TreeModel *tree = results->tree_model(); tree->rowCount(tree->index(0, 0)) > 0)
        tree->setData(tree->index(tree->rowCount(tree->index(0, 0)) - 1, 0, tree->index(0, 0)), Qt::Checked,
                      Qt::CheckStateRole);
    shoot(QStringLiteral("5-results-ticked-folders"));
    // Start on these results asks first (No is the default) instead of scanning again.
    if (!shoot_boxes([&] { results->btn_pause->click(); }, {QStringLiteral("5b-start-asks-first")},
                     {QMessageBox::No}) ||
        results->catalogue().isEmpty())
        tour_failed("Start on results did not ask first");
    // The folder question as the program asks it (the toolkit's dialog, in the language and its
    // direction), captured and cancelled.
    QTimer::singleShot(1500, [] {
        shoot(QStringLiteral("5c-folder-dialog"));
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    default_page_dialogs().choose_folder(&window, text_for("recovery_select"), QDir::homePath());
    // The question names the files, their size and the folder; the summary follows.
    if (!shoot_boxes([&] { results->on_recovery_clicked(); },
                     {QStringLiteral("6-recovery-question"), QStringLiteral("7-recovery-summary")},
                     {QMessageBox::Yes, QMessageBox::Ok}))
        tour_failed("the recovery did not ask and report");

    // What the recovery wrote: the folders the files were found in, with their times.
    for (QDirIterator it(destination.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QFileInfo file(it.next());
        std::printf("recovered %s %s\n", qPrintable(QDir(destination.path()).relativeFilePath(file.filePath())),
                    qPrintable(file.lastModified().toString(Qt::ISODate)));
    }

    // The deep scan: of the larger image of pictures when one is given (long enough to watch),
    // else of the same image; carved files grouped by kind.
    window.leave_results_page();
    window.deep_scan_chosen = 1;
    window.show_page(1);
    // On the demo image's FAT32 the deep scan can keep to the free space (ticked, captured, cleared).
    volumes->setCurrentIndex(volumes->model()->index(row, 0));
    QCheckBox *free_only = window.volume_page()->free_only_box;
    if (free_only->isVisible() && free_only->isEnabled()) {
        free_only->setChecked(true);
        shoot(QStringLiteral("7a0-deep-scan-free-space-only"));
        free_only->setChecked(false);
    } else {
        tour_failed("no free-space-only choice for the demo image's FAT32");
    }
    for (int r = 1; !deep_image.isEmpty() && r < volume_list.size(); ++r)
        if (volume_list[r].volume_name.startsWith(deep_image) || volume_list[r].device_name.startsWith(deep_image))
            row = r;
    volumes->setCurrentIndex(volumes->model()->index(row, 0));
    shoot(QStringLiteral("7a-volumes-deep-scan")); // the heading says which scan this page starts
    // The kinds of files the deep scan looks for, asked before it starts (captured, cancelled).
    QTimer::singleShot(1000, [] {
        shoot(QStringLiteral("7a1-deep-scan-kinds"));
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    window.volume_page()->btn_kinds->click();
    window.on_click_volume_scan();
    // While it runs the tree counts the files of each kind found so far, the strip shows the time
    // so far and the time left.
    deadline = QDeadlineTimer(60000);
    const auto live_kinds = [&] {
        const TreeModel *tree = results->tree_model();
        return tree->rowCount(tree->index(0, 0));
    };
    while (scan_running && live_kinds() == 0 && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Captured at once: the event loop waits for the capture, so the scan's end (a short one on a
    // demo image) is not painted over it.
    if (scan_running && live_kinds() > 0) {
        window.repaint();
        shoot(QStringLiteral("7a2-deep-scan-live"), 0);
    }
    else if (!deep_image.isEmpty())
        tour_failed("the tree showed nothing while the deep scan ran");
    // Paused: once the engine holds still its results so far are listed, previewed and may be saved.
    if (scan_running) {
        results->on_pause_clicked();
        deadline = QDeadlineTimer(20000);
        while (scan_running && !results->browsing_paused() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (results->browsing_paused() && results->btn_filter->isEnabled() && open_first_file(results))
            shoot(QStringLiteral("7a3-deep-scan-paused"));
        else if (!deep_image.isEmpty())
            tour_failed("the paused deep scan showed no results to save");
        // Stopped there, the page offers to continue it.
        results->on_stop_clicked();
        deadline = QDeadlineTimer(30000);
        while (scan_running && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (results->can_continue() && results->continue_button()->isVisible()) {
            shoot(QStringLiteral("7a4-deep-scan-stopped"));
            results->continue_button()->click();
        } else if (!deep_image.isEmpty()) {
            tour_failed("the stopped deep scan offered no Continue");
        }
    }
    deadline = QDeadlineTimer(180000);
    while (scan_running && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!open_first_file(results))
        tour_failed("the deep scan found nothing to preview");
    shoot(QStringLiteral("7b-deep-scan-results"));
    window.deep_scan_chosen = 0;

    // The partition search on a partitioned disk, stopped before its end: the repair asks, then
    // asks again naming what was not searched (answered No: nothing is written).
    if (!parts.isEmpty()) {
        window.leave_results_page();
        window.show_page(2);
        QListView *drives = window.drive_page()->lv_drives;
        for (int r = 1; r < drive_list.size(); ++r)
            if (drive_list[r].device_path == parts || drive_list[r].device_path.startsWith(parts))
                drives->setCurrentIndex(drives->model()->index(r, 0));
        window.on_click_drive_scan();
        partition_window_c *search = window.partition_page();
        deadline = QDeadlineTimer(60000);
        while (search->lv_volumes->model()->rowCount() < 2 && search->searching() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        search->stop_search();
        search->worker().wait();
        settle(300);
        shoot(QStringLiteral("8-partitions-stopped"));
        // A search that reached the end before the stop asks once (answered No); a stopped one
        // asks a second time.
        const bool stopped = search->worker().search_result() != search_complete;
        if (!stopped)
            std::fprintf(stderr, "vorn_tour: the search ended before it was stopped\n");
        if (!shoot_boxes([&] { search->on_repair_clicked(); },
                         stopped ? QStringList{QStringLiteral("9-repair-question"), QStringLiteral("9b-repair-incomplete-search")}
                                 : QStringList{QStringLiteral("9-repair-question")},
                         {stopped ? QMessageBox::Yes : QMessageBox::No, QMessageBox::No}))
            tour_failed("the repair after a stopped search did not ask");
    }
    if (!lost_disk.isEmpty()) {
        QTemporaryDir lost_files;
        results->dialogs.choose_folder = [&](QWidget *, const QString &, const QString &) { return lost_files.path(); };
        walk_deleted_partition(window, lost_disk, lost_files.path());
        window.leave_results_page();
    }
    // Help on a desktop where no browser opens it: shown inside the window.
    platform_set_help_opener(QStringLiteral("false"));
    window.on_click_help();
    deadline = QDeadlineTimer(20000);
    while (!window.findChild<QDialog *>(QStringLiteral("help_viewer")) && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (QDialog *help = window.findChild<QDialog *>(QStringLiteral("help_viewer"))) {
        shoot(QStringLiteral("10-help-inside"));
        help->close();
    } else {
        tour_failed("the help did not open inside the window");
    }
    window.shutdown_pages();
    shutdown_sector_layer();
    return tour_failures() == 0 ? 0 : 1;
}
