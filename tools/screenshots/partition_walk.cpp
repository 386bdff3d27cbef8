/*
 * Drives the partition page through a whole repair cycle on one disk image, saving a screenshot at
 * each step: choose the disk, search it, show and recover the lost partition's files, go back, add
 * the partition to the table, then undo. The disk's first 512 bytes are read before anything
 * happens and read again after the repair and after Undo, to check that the repair changed them
 * and Undo put them back. Each wait pumps the event loop until a deadline. Message boxes are
 * answered through shoot_boxes. A wrapper around choose_backup captures the backup list and
 * accepts it. Problems are reported to tour_failed, and the walk returns early only when the disk
 * or the lost partition cannot be found in its list.
 */
#include "partition_walk.h"

#include "app/main_window.h"
#include "disk/drive_item.h"
#include "pages/drive_window.h"
#include "partition/partition_item.h"
#include "partition/partition_window.h"
#include "results/recovery_window.h"
#include "results_walk.h"
#include "tour_shots.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QInputDialog>
#include <QListView>
#include <QPushButton>
#include <QTimer>

namespace {

// An image that cannot be opened gives an empty array rather than an error.
QByteArray first_sector(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(512) : QByteArray();
}

// Calls busy, processing events in 50 ms slices, until it returns false or ms milliseconds have
// passed; a timeout is not reported, so callers check the page's state afterwards.
void wait_while(const std::function<bool()> &busy, int ms)
{
    QDeadlineTimer deadline(ms);
    while (busy() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace

void walk_deleted_partition(main_window_c &window, const QString &disk, const QString &destination)
{
    // Read before the repair writes anything, so both later checks compare against the table as it
    // first was.
    const QByteArray before = first_sector(disk);
    window.leave_results_page();
    window.show_page(2);
    shoot(QStringLiteral("11-drives-none-chosen")); // nothing is chosen for the user
    QListView *drives = window.drive_page()->lv_drives;
    // Row r of the drive view stands for drive_list[r], and row 0 is skipped. If the path matches
    // more than one row, the last match stays selected.
    for (int r = 1; r < drive_list.size(); ++r)
        if (drive_list[r].device_path == disk)
            drives->setCurrentIndex(drives->model()->index(r, 0));
    if (!drives->currentIndex().isValid()) {
        tour_failed("the disk with the lost partition is not listed");
        return;
    }
    window.on_click_drive_scan();
    partition_window_c *page = window.partition_page();
    wait_while([page] { return page->searching(); }, 120000);
    settle(300);
    shoot(QStringLiteral("12-partitions-found"));

    // The lost partition: the find offered as an addition to the intact table.
    QAbstractItemModel *finds = page->lv_volumes->model();
    // The first row from 1 whose partition_item_s has addition set is taken as the lost partition,
    // and the loop stops there; -1 means no find was offered as an addition.
    int lost = -1;
    for (int r = 1; r < finds->rowCount() && lost < 0; ++r)
        if (finds->index(r, 0).data().value<partition_item_s>().addition)
            lost = r;
    if (lost < 0) {
        tour_failed("the lost partition is not offered as an addition");
        return;
    }
    page->lv_volumes->setCurrentIndex(finds->index(lost, 0));
    page->btn_files->click();
    recovery_window_c *results = window.results_page();
    wait_while([] { return scan_running; }, 60000);
    // Checked after the wait: either the page did not switch, or no folder in the tree showed a
    // file. The screenshot is still taken.
    if (window.current_page != results || !open_first_file(results))
        tour_failed("Show files did not list the lost partition's files");
    shoot(QStringLiteral("13-lost-partition-files"));
    // Everything is ticked so the recovery has files to write; the question is answered Yes and
    // the summary Ok.
    results->on_check_all(true);
    if (!shoot_boxes([&] { results->on_recovery_clicked(); },
                     {QStringLiteral("14-recover-question"), QStringLiteral("14b-recover-summary")},
                     {QMessageBox::Yes, QMessageBox::Ok}))
        tour_failed("the recovery from the lost partition asked nothing");
    // Counts only files, including those in subfolders, since the recovery can recreate folders
    // under destination.
    int recovered = 0;
    for (QDirIterator it(destination, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++recovered;
    if (recovered == 0)
        tour_failed("nothing was recovered from the lost partition");
    // Back leads to the finds, which are still there.
    shoot_boxes([&] { results->btn_back->click(); }, {QStringLiteral("15-leave-files")}, {QMessageBox::Yes});
    if (window.current_page != page)
        tour_failed("Back on the lost partition's files did not lead to the partition page");

    // Ticks the find through its model's CheckStateRole, as a click on its box would, so the
    // repair has a partition to add.
    page->lv_volumes->model()->setData(page->lv_volumes->model()->index(lost, 0), Qt::Checked, Qt::CheckStateRole);
    settle(200);
    shoot(QStringLiteral("16-lost-partition-ticked"));
    if (!shoot_boxes([&] { page->on_repair_clicked(); },
                     {QStringLiteral("17-repair-add-question"), QStringLiteral("17b-repair-report")},
                     {QMessageBox::Yes, QMessageBox::Ok}))
        tour_failed("the repair did not ask and report");
    // The repair must have changed the first sector; identical bytes mean nothing was written to
    // the table.
    if (first_sector(disk) == before)
        tour_failed("the repair wrote nothing");

    // Undo: the list of this drive's backups, then the question and the report.
    const auto choose = page->choose_backup;
    // The replacement schedules a capture 300 ms ahead, then calls the original chooser; the timer
    // fires while that chooser's dialog is modal, shoots it and accepts it. Capturing choose by
    // reference holds because the replacement only runs inside this function, before the original
    // is restored.
    page->choose_backup = [&choose](QWidget *parent, const QStringList &backups) {
        QTimer::singleShot(300, [] {
            shoot(QStringLiteral("18-undo-backups"));
            if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget()))
                dialog->accept();
        });
        return choose(parent, backups);
    };
    if (!shoot_boxes([&] { page->btn_undo->click(); },
                     {QStringLiteral("18b-undo-question"), QStringLiteral("18c-undo-done")},
                     {QMessageBox::Yes, QMessageBox::Ok}))
        tour_failed("Undo did not ask and report");
    page->choose_backup = choose;
    // Undo passes only if the first sector is byte for byte the one read at the start.
    if (first_sector(disk) != before)
        tour_failed("Undo did not bring the table back");
    settle(200);
    shoot(QStringLiteral("19-after-undo"));
}
