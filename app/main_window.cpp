#include "app/main_window.h"

#include "app/init.h"
#include "app/translations.h"
#include "disk/drive_item.h"
#include "disk/rescue_map.h"
#include "disk/volume_enum.h"
#include "disk/volume_item.h"
#include "engines/engine_factory.h"
#include "pages/drive_window.h"
#include "pages/home_window.h"
#include "pages/volume_window.h"
#include "partition/partition_window.h"
#include "results/recovery_window.h"
#include "platform/drives.h"
#include "results/page_dialogs.h"
#include "skin/keyboard_focus.h"
#include "skin/rtl.h"
#include "skin/warning_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QListView>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QCoreApplication>
#include <QGridLayout>
#include <QPixmap>
#include <QShortcut>
#include <utility>

namespace {

// Pages gain a shutdown() as their workers grow; call it when the page has one.
template <class P>
void shut_down(P *page)
{
    if constexpr (requires(P &p) { p.shutdown(); })
        page->shutdown();
}

} // namespace

main_window_c::main_window_c(QWidget *parent) : QSkinWidget(parent)
{
    qRegisterMetaType<volume_item_s>("volume_item_s");
    qRegisterMetaType<drive_item_s>("drive_item_s");
    setup_form();
    home = new home_window_c(this);
    volume = new volume_window_c(this);
    drive = new drive_window_c(this);
    partition = new partition_window_c(this);
    results = new recovery_window_c(this);
    partition->setObjectName(partition->objectName().isEmpty() ? QStringLiteral("PartitionForm")
                                                               : partition->objectName());
    results->setObjectName(results->objectName().isEmpty() ? QStringLiteral("RecoveryForm")
                                                           : results->objectName());
    const QList<QWidget *> pages{home, volume, drive, partition, results};
    for (QWidget *page : pages) {
        grid->addWidget(page, 0, 0, 1, 1);
        if (page != home)
            page->hide();
        new rtl_layout_c(page); // hand-placed widgets mirror in a right-to-left window
    }
    home->raise();
    current_page = home;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWindowIcon(QPixmap(QStringLiteral(":/images/top.ico")));
    choose_image = [](QWidget *owner) {
        return QFileDialog::getOpenFileName(owner, text_for("btn_open_image"), QDir::homePath());
    };
    choose_map = [](QWidget *owner, const QString &image) {
        const QFileInfo info(image);
        if (info.dir().entryList({QStringLiteral("*.map")}, QDir::Files).isEmpty())
            return QString();
        return QFileDialog::getOpenFileName(owner, text_for("choose_map_title").arg(info.fileName()), info.absolutePath(),
                                            QStringLiteral("ddrescue map (*.map);;* (*)"));
    };

    const auto key = [this](const QKeySequence &sequence, auto slot) {
        connect(new QShortcut(sequence, this), &QShortcut::activated, this, slot);
    };
    key(QKeySequence(Qt::Key_F1), &main_window_c::on_click_help);
    key(QKeySequence(Qt::CTRL | Qt::Key_Q), &main_window_c::on_click_close);
    key(QKeySequence(Qt::Key_Escape), &main_window_c::on_back_key);
    key(QKeySequence(Qt::Key_Backspace), &main_window_c::on_back_key); // text fields keep theirs
    volume->lv_volumes->installEventFilter(this);
    drive->lv_drives->installEventFilter(this);
}

main_window_c::~main_window_c() { shutdown_pages(); }

void main_window_c::setup_form()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainForm"));
    resize(800, 600);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    setSizePolicy(policy);
    setMinimumSize(800, 600);
    setMouseTracking(true);
    grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    setWindowTitle(QCoreApplication::translate("MainForm", "Vorn Data Recovery Pro"));
}

void main_window_c::shutdown_pages()
{
    if (pages_shut_down)
        return;
    pages_shut_down = true;
    if (partition)
        partition->stop_search();
    shut_down(partition);
    shut_down(results);
}

void main_window_c::show_page(int index)
{
    QWidget *const pages[] = {home, volume, drive, partition, results};
    if (index < 0 || index >= 5)
        return;
    QWidget *page = pages[index];
    // Back on the results leads where they were asked for: the partition page for a found
    // partition's files (its finds still listed), the volume list otherwise.
    if (page == results && current_page != results)
        results_back_page = current_page == partition ? 3 : 1;
    // The focus goes with the page (hiding would hand it on as if Tab had been pressed).
    QWidget *focused = QApplication::focusWidget();
    const bool focus_on_page = focused && current_page->isAncestorOf(focused);
    if (focus_on_page)
        focused->clearFocus();
    current_page->hide();
    page->raise();
    current_page = page;
    page->show();
    if (focus_on_page && !focus_first_in(page))
        setFocus(Qt::OtherFocusReason);
    update();
    // Images handed over during a scan join the lists once it has ended.
    open_pending_images();
}

void main_window_c::leave_results_page()
{
    results->abort_scan();
    results->reset_page();
}

void main_window_c::on_init_finished()
{
    volume->set_volume_list(volume_list);
    drive->set_drive_list(drive_list);
    open_pending_images();
}

// Home page

void main_window_c::on_click_home_start()
{
    if (init_done == 0) {
        warning_box(warning_title, "startup_warning", QMessageBox::Ok, this);
        return;
    }
    show_page(1);
}

void main_window_c::on_click_home_resume()
{
    if (init_done == 0) {
        warning_box(warning_title, "startup_warning", QMessageBox::Ok, this);
        return;
    }
    // Cancelled or unreadable: stay here; the page has said what needed saying.
    if (results->load_scan_file() < 0)
        return;
    show_page(4);
}

void main_window_c::on_click_volume_back() { show_page(0); }

// Volume page

void main_window_c::on_click_volume_scan()
{
    const volume_item_s *selected = volume->selected_volume();
    if (!selected)
        return;
    if (selected->device_name.isEmpty()) {
        warning_box(warning_title_pro, "main_warning2", QMessageBox::NoButton, nullptr);
        return;
    }
    const volume_item_s record = *selected;
    int deep = deep_scan_chosen;
    // No quick scan reads this file system (btrfs, an unformatted partition): offer the deep
    // scan, which needs none, instead of doing nothing.
    if (!deep && choose_engine_kind(record, false) == engine_none) {
        if (!warning_yes("volume_deep_only_query", this))
            return;
        deep = 1;
    }
    results->set_free_only(deep && volume->free_only_chosen());
    if (results->begin_scan(record, deep) != 0)
        return;
    show_page(4);
}

void main_window_c::on_click_open_image()
{
    const QString path = choose_image ? choose_image(this) : QString();
    if (path.isEmpty())
        return;
    // A copy made by a rescue is read through its map, so that what was never copied counts as
    // unreadable instead of passing for zeros. The map beside it is used by itself.
    if (QFileInfo(path).isFile() && !QFileInfo::exists(path + QStringLiteral(".map")) && choose_map) {
        const QString map = choose_map(this, path);
        QString reason;
        if (!map.isEmpty() && rescue_map_read_through(QFileInfo(path).absoluteFilePath(), map, &reason) != 0) {
            warning_box_with_text(this, "image_open_failed",
                                  text_for("image_open_failed").arg(QDir::toNativeSeparators(path), reason),
                                  QMessageBox::Ok);
            return;
        }
    }
    open_images({path});
}

void main_window_c::open_image_file(const QString &path) { open_images({path}); }

void main_window_c::open_images(const QStringList &paths)
{
    // A running scan reads the drives: the images wait for its end.
    pending_images << paths;
    if (scan_running)
        return;
    const QStringList todo = std::exchange(pending_images, {});
    bool added = false;
    QString last_added;
    for (const QString &path : todo) {
        QString reason;
        int rc = rescue_map_use_beside(QFileInfo(path).absoluteFilePath(), &reason);
        if (rc == 0)
            rc = platform_add_image(path, &reason);
        if (rc == 0) {
            added = true;
            last_added = QFileInfo(path).absoluteFilePath();
            continue;
        }
        const QString shown = QDir::toNativeSeparators(path);
        warning_box_with_text(this, "image_open_failed",
                              rc == -2 // less than a sector
                                  ? text_for("image_too_small").arg(shown).arg(QFileInfo(path).size())
                                  : text_for("image_open_failed").arg(shown, reason),
                              QMessageBox::Ok);
    }
    if (!added)
        return;
    // The image is a drive of its own, its partitions volumes: both lists are read again, and
    // the new image is chosen in both, so that the user sees where it went.
    on_click_volume_refresh();
    drive->refresh_drives();
    for (qsizetype r = 1; r < drive_list.size(); ++r)
        if (drive_list[r].device_path == last_added) {
            drive->lv_drives->setCurrentIndex(drive->lv_drives->model()->index(int(r), 0));
            drive->lv_drives->scrollTo(drive->lv_drives->currentIndex());
        }
    for (qsizetype r = volume_list.size() - 1; r >= 1; --r)
        if (volume_list[r].volume_name.startsWith(last_added) || volume_list[r].device_name.startsWith(last_added)) {
            volume->lv_volumes->setCurrentIndex(volume->lv_volumes->model()->index(int(r), 0));
            volume->lv_volumes->scrollTo(volume->lv_volumes->currentIndex());
        }
}

void main_window_c::open_pending_images()
{
    if (init_done != 0 && !pending_images.isEmpty())
        open_images({});
}

void main_window_c::on_instance_request(const QStringList &paths)
{
    // Minimised comes back as it was (maximised or not).
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // The lists are the start-up worker's until it has finished: the images wait for it.
    if (init_done == 0)
        pending_images << paths;
    else if (!paths.isEmpty())
        open_images(paths);
}

void main_window_c::on_click_volume_refresh()
{
    enumerate_volumes();
    volume->set_volume_list(volume_list);
}

void main_window_c::on_click_recovery_back()
{
    if (!results->may_discard_results("back_warning", this))
        return;
    leave_results_page();
    show_page(results_back_page);
}

// Drive and partition pages

void main_window_c::on_click_drive_scan()
{
    const drive_item_s *selected = drive->selected_drive();
    if (!selected || selected->device_path.isEmpty()) {
        warning_box(warning_title_pro, "main_warning1", QMessageBox::NoButton, nullptr);
        return;
    }
    const drive_item_s record = *selected;
    partition->start_search(record);
    show_page(3);
}

void main_window_c::on_click_drive_refresh() { drive->refresh_drives(); }

void main_window_c::on_click_drive_back() { show_page(0); }

void main_window_c::on_click_partition_back()
{
    // The partition page is reached from the drive list: Back returns there.
    partition->stop_search();
    show_page(2);
}

// Navigation buttons and closing

bool main_window_c::may_leave_for_top_button()
{
    if (init_done == 0) {
        warning_box(warning_title, "startup_warning", QMessageBox::Ok, this);
        return false;
    }
    return results->may_discard_results("back_warning", this);
}

void main_window_c::on_click_top_button1()
{
    if (!may_leave_for_top_button())
        return;
    deep_scan_chosen = 0;
    leave_results_page();
    show_page(1);
}

void main_window_c::on_click_top_button2()
{
    if (!may_leave_for_top_button())
        return;
    leave_results_page();
    show_page(2);
}

void main_window_c::on_click_top_button3()
{
    if (!may_leave_for_top_button())
        return;
    deep_scan_chosen = 1;
    leave_results_page();
    show_page(1);
}

void main_window_c::on_click_close()
{
    if (!results->may_discard_results("quit_warning", this))
        return;
    quit_confirmed = true;
    close();
}

void main_window_c::on_back_key()
{
    if (current_page == volume || current_page == drive)
        show_page(0);
    else if (current_page == partition)
        on_click_partition_back();
    else if (current_page == results)
        on_click_recovery_back();
}

bool main_window_c::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QSkinWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    if (watched == volume->lv_volumes) {
        on_click_volume_scan();
        return true;
    }
    if (watched == drive->lv_drives) {
        on_click_drive_scan();
        return true;
    }
    return false;
}

void main_window_c::closeEvent(QCloseEvent *event)
{
    // Alt+F4, the taskbar or the window manager's button ask as the window's own button does.
    if (!quit_confirmed && !results->may_discard_results("quit_warning", this)) {
        event->ignore();
        return;
    }
    quit_confirmed = false;
    QSkinWidget::closeEvent(event);
    if (event->isAccepted())
        shutdown_pages();
}
