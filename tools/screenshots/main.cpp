// vorn_screenshots <output folder> [image files...]
// Renders the window's pages into PNG files for review: every page in English, and the home,
// volume and drive pages in every language of language.ini. Image files given are registered
// and enumerated like the program does; otherwise a small sample list is shown.

#include "app/init.h"
#include "app/main_window.h"
#include "app/qt_language.h"
#include "app/translations.h"
#include "disk/drive_enum.h"
#include "disk/drive_item.h"
#include "disk/volume_enum.h"
#include "disk/volume_item.h"
#include "engines/fat/sector_layer.h"
#include "partition/partition_window.h"
#include "platform/drives.h"
#include "results/recovery_model.h"
#include "results/recovery_window.h"
#include "results/tree_model.h"
#include "results_walk.h"
#include "skin/warning_box.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QListView>
#include <QPushButton>
#include <QMessageBox>
#include <QPainter>
#include <QThread>
#include <QTreeView>
#include <cstdio>

namespace {

// Used when no image files are given. Fills the global lists with made-up entries so the pages
// have rows to draw.
void sample_lists()
{
    // Row 0 of each list is a default item; every lookup in this tool starts at index 1, so the
    // first sample is row 1.
    volume_list = {volume_item_s{}};
    const auto add = [](const char *dev, const char *label, const char *fs, const char *mount,
                        double total_gib, double free_gib) {
        volume_item_s v;
        v.device_name = QString::fromLatin1(dev);
        v.volume_name = v.device_name;
        v.label = QString::fromUtf8(label);
        v.file_system = QString::fromLatin1(fs);
        v.mount_point = QString::fromLatin1(mount);
        // Sizes are given in GiB and multiplied by 2^30, then truncated; for example 29.8 gives
        // 31997506355 bytes.
        v.total_bytes = uint64_t(total_gib * 1073741824.0);
        v.free_bytes = uint64_t(free_gib * 1073741824.0);
        volume_list.append(v);
    };
    add("/dev/sda1", "", "NTFS", "/media/windows", 100, 15);
    add("/dev/sdb1", "USB STICK", "FAT32", "/media/usb", 29.8, 25.1);
    // An entry with both sizes zero and its device path as its mount point.
    add("/dev/sdc1", "", "exFAT", "/dev/sdc1", 0, 0);
    drive_list = {drive_item_s{}};
    const auto drive = [](const char *path, double gib) {
        drive_item_s d;
        d.device_path = QString::fromLatin1(path);
        d.size_bytes = uint64_t(gib * 1073741824.0);
        // Each sample drive gets a default geometry object rather than a null pointer.
        d.geometry = std::make_shared<disk_geometry_s>();
        drive_list.append(d);
    };
    drive("/dev/sda", 500);
    drive("/dev/sdb", 29.8);
}

// Draws the grab over an opaque grey RGB32 image, so transparent pixels in the window come out
// grey in the PNG.
QImage on_grey(const QImage &window)
{
    QImage out(window.size(), QImage::Format_RGB32);
    out.fill(QColor(120, 120, 120));
    QPainter p(&out);
    p.drawImage(0, 0, window);
    return out;
}

bool shoot(main_window_c &window, int page, const QString &path)
{
    // The page is shown and events are processed before the grab, so the capture holds the painted
    // page; the result says whether the PNG was written.
    window.show_page(page);
    // The volume page, when it exists, gets one extra round of event processing.
    if (page == 1 && window.volume_page())
        QApplication::processEvents();
    QApplication::processEvents();
    return on_grey(window.grab().toImage()).save(path);
}

// The results page after a quick scan of the first listed volume: the tree opened on the first
// folder that holds deleted files, its table filled and the first row previewed.
bool shoot_scan(main_window_c &window, const QString &path)
{
    // Scans index 1, the first real volume. A nonzero return from begin_scan means the scan did
    // not start, and the shot counts as a failure.
    if (volume_list.size() < 2 || window.results_page()->begin_scan(volume_list.at(1), 0) != 0)
        return false;
    // A question (no deleted files: deep scan?) is answered No instead of waiting for a person.
    warning_box_hook = [](const warning_request_s &) { return int(QMessageBox::No); };
    window.show_page(4);
    // Waits up to 60 s for scan_running to clear, processing events in 50 ms slices; on a timeout
    // the page is captured as it stands.
    QDeadlineTimer deadline(60000);
    while (scan_running && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // Its result is ignored: the shot is saved even if no folder shows a file.
    open_first_file(window.results_page());
    QApplication::processEvents();
    return on_grey(window.grab().toImage()).save(path);
}

// The partition page after a search of the first listed drive, then "Show files" on its first
// find: the results page over a partition no table lists.
bool shoot_partitions(main_window_c &window, const QString &prefix)
{
    // Needs at least one real drive after the default row 0.
    if (drive_list.size() < 2)
        return false;
    partition_window_c *page = window.partition_page();
    if (page->start_search(drive_list.at(1)) != 0)
        return false;
    window.show_page(3);
    QDeadlineTimer deadline(120000);
    while (page->searching() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    bool ok = on_grey(window.grab().toImage()).save(prefix + QStringLiteral("-partition-search.png"));
    warning_box_hook = [](const warning_request_s &) { return int(QMessageBox::No); };
    // Row 1, the first find after row 0, is selected before Show files is clicked.
    page->lv_volumes->setCurrentIndex(page->lv_volumes->model()->index(1, 0));
    page->btn_files->click();
    // The same timer is reused, with 60 s for the file scan.
    deadline.setRemainingTime(60000);
    while (scan_running && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    open_first_file(window.results_page());
    QApplication::processEvents();
    // Both shots are always attempted; ok is true only if both were saved.
    ok = on_grey(window.grab().toImage()).save(prefix + QStringLiteral("-partition-files.png")) && ok;
    // Leaves the results page before the window is shut down.
    window.leave_results_page();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vorn_screenshots <output folder> [images...]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // With image files, they are registered and enumerated like the program does, and the sector
    // layer is started; otherwise the sample lists are used.
    if (argc > 2) {
        for (int i = 2; i < argc; ++i)
            platform_add_image(QString::fromLocal8Bit(argv[i]));
        enumerate_volumes();
        enumerate_drives();
        init_sector_layer();
    } else {
        sample_lists();
    }
    init_done = 1;

    load_language(QStringLiteral("English"), false);
    // With no names in language_names, only English is shot.
    const QStringList languages = language_names.isEmpty() ? QStringList{QStringLiteral("English")}
                                                           : language_names;
    int failures = 0;
    for (int n = 0; n < languages.size(); ++n) {
        // Each pass clears the texts and loads English before the target language, so every pass
        // starts from the same base.
        translations.clear();
        load_language(QStringLiteral("English"), false);
        load_language(languages[n], true);
        current_language = languages[n];
        // The direction is set before the window is built, so its layout follows it.
        QApplication::setLayoutDirection(language_is_right_to_left(current_language) ? Qt::RightToLeft
                                                                                      : Qt::LeftToRight);
        main_window_c window;
        window.move(0, 0);
        window.show();
        window.on_init_finished();
        QApplication::processEvents();
        // Names join the language code and the pass index; for example the second pass's home page
        // is saved as out/<code>-1-home.png.
        const QString code = image_language_code() + QStringLiteral("-%1").arg(n);
        // The first pass and right-to-left languages get all five pages; other languages get only
        // home, volumes and drives.
        const int pages = n == 0 || QApplication::isRightToLeft() ? 5 : 3;
        const char *names[] = {"home", "volumes", "drives", "partition", "results"};
        for (int page = 0; page < pages; ++page)
            if (!shoot(window, page, QStringLiteral("%1/%2-%3.png").arg(out, code,
                                                                        QLatin1String(names[page]))))
                ++failures;
        // The scan shot needs real images, so with the sample lists it is taken only when image
        // files are given, and only on the first pass.
        if (n == 0 && argc > 2 && !shoot_scan(window, QStringLiteral("%1/%2-results-scan.png").arg(out, code)))
            ++failures;
        if ((n == 0 || QApplication::isRightToLeft()) && argc > 2 &&
            !shoot_partitions(window, QStringLiteral("%1/%2").arg(out, code)))
            ++failures;
        window.shutdown_pages();
        window.close();
    }
    // Exits with 1 if any screenshot failed.
    return failures == 0 ? 0 : 1;
}
