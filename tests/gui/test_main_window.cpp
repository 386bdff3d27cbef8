// The main window: every slot and its warning boxes, the navigation buttons, closing, start-up
// with image files, and a walk from the home page into a scan.

#include "gui_fixture.h"

#include "app/init.h"
#include "app/main_window.h"
#include "app/translations.h"
#include "disk/drive_item.h"
#include "disk/volume_item.h"
#include "pages/drive_window.h"
#include "pages/home_window.h"
#include "pages/kinds_dialog.h"
#include "engines/carve/carve_config.h"
#include "pages/volume_model.h"
#include "pages/volume_window.h"
#include "partition/partition_window.h"
#include "platform/bad_sectors.h"
#include "platform/drives.h"
#include "platform/image_source.h"
#include "results/recovery_window.h"
#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Descriptors of this process open on path (the file itself, whatever its name is now).
int open_handles_on(const QString &path)
{
    const QString wanted = QFileInfo(path).canonicalFilePath();
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == wanted)
            ++n;
    return n;
}

// Window positions of the navigation buttons.
const QPoint top_button_at[] = {{50, 60}, {160, 60}, {260, 60}};

struct window_s {
    main_window_c w;
    window_s()
    {
        // No real file dialogs in tests: the scan-file chooser answers "cancelled".
        w.results_page()->dialogs.open_file = [](QWidget *, const QString &) { return QString(); };
        w.results_page()->dialogs.choose_folder = [](QWidget *, const QString &, const QString &) { return QString(); };
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    }
    int page() const
    {
        QWidget *const pages[] = {w.home_page(), w.volume_page(), w.drive_page(),
                                  w.partition_page(), w.results_page()};
        for (int i = 0; i < 5; ++i)
            if (w.current_page == pages[i])
                return pages[i]->isVisible() ? i : -1;
        return -1;
    }
    // Lists as the start-up worker leaves them, handed over.
    void start_up()
    {
        volume_list = sample_volumes();
        drive_list = sample_drives(2);
        init_done = 1;
        w.on_init_finished();
    }
    void choose_volume(int row)
    {
        QListView *view = w.volume_page()->lv_volumes;
        view->setCurrentIndex(view->model()->index(row, 0));
    }
    void choose_drive(int row)
    {
        QListView *view = w.drive_page()->lv_drives;
        view->setCurrentIndex(view->model()->index(row, 0));
    }
};

} // namespace

class test_main_window : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        load_test_language(dir.path());
        // No machine drives in these tests: an empty system tree, images only.
        platform_set_root(dir.path());
    }
    void init()
    {
        init_done = 0;
        scan_running = false;
        platform_clear_images();
    }

    void before_start_up_every_way_on_is_held_back_data()
    {
        QTest::addColumn<int>("way"); // 0 start, 1 resume, 2..4 navigation buttons 1..3
        QTest::newRow("home start") << 0;
        QTest::newRow("home resume") << 1;
        QTest::newRow("quick scan button") << 2;
        QTest::newRow("partition button") << 3;
        QTest::newRow("deep scan button") << 4;
    }
    void before_start_up_every_way_on_is_held_back()
    {
        QFETCH(int, way);
        window_s s;
        warning_recorder_c boxes;
        if (way == 0)
            s.w.home_page()->btn_start->click();
        else if (way == 1)
            s.w.home_page()->btn_resume->click();
        else
            click_at(&s.w, top_button_at[way - 2]);
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("startup_warning")});
        QCOMPARE(boxes.last().title, QStringLiteral("VornRecovery"));
        QCOMPARE(boxes.last().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(boxes.last().parent, &s.w);
        QCOMPARE(boxes.last().text, QStringLiteral("Still looking for disks."));
        QCOMPARE(s.page(), 0);
        QVERIFY(!s.w.volume_page()->model());
    }

    void start_up_hands_over_the_lists()
    {
        window_s s;
        s.start_up();
        QCOMPARE(s.w.volume_page()->model()->rowCount(), 3);
        QVERIFY(!s.w.volume_page()->lv_volumes->currentIndex().isValid());
        // No drive is chosen for the user (the first may be another user's loop device).
        QVERIFY(!s.w.drive_page()->lv_drives->currentIndex().isValid());
        QVERIFY(s.w.drive_page()->selected_drive()->device_path.isEmpty());
    }

    void pages_lead_back_and_forth()
    {
        window_s s;
        s.start_up();
        s.w.home_page()->btn_start->click();
        QCOMPARE(s.page(), 1);
        s.w.volume_page()->btn_back->click();
        QCOMPARE(s.page(), 0);
        s.w.show_page(2);
        s.w.drive_page()->btn_back->click();
        QCOMPARE(s.page(), 0);
        s.w.show_page(0); // the page already shown stays current and visible
        QCOMPARE(s.page(), 0);
        warning_recorder_c boxes;
        s.w.home_page()->btn_resume->click(); // no scan file chosen: stay, say nothing
        QCOMPARE(s.page(), 0);
        QVERIFY(boxes.requests.isEmpty());
    }

    void volume_scan_answers()
    {
        window_s s;
        s.start_up();
        s.w.show_page(1);
        warning_recorder_c boxes;
        s.w.volume_page()->btn_scan->click(); // no row chosen
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("scan_nosel_warning")});
        QCOMPARE(boxes.last().parent, s.w.volume_page());

        s.choose_volume(0); // the title row
        s.w.volume_page()->btn_scan->click();
        QCOMPARE(boxes.last().key, QStringLiteral("main_warning2"));
        QCOMPARE(boxes.last().title, QStringLiteral("Vorn Data Recovery Pro"));
        QCOMPARE(boxes.last().buttons, QMessageBox::StandardButtons(QMessageBox::NoButton));
        QVERIFY(!boxes.last().parent);
        // a double click on the title row is the same as Scan
        QListView *view = s.w.volume_page()->lv_volumes;
        Q_EMIT view->doubleClicked(view->model()->index(0, 0));
        QCOMPARE(boxes.requests.size(), 3);
        QCOMPARE(boxes.last().key, QStringLiteral("main_warning2"));
        QCOMPARE(s.page(), 1);

        s.w.volume_page()->btn_refresh->click(); // a refresh forgets the row
        QVERIFY(!view->currentIndex().isValid());
        s.w.volume_page()->btn_scan->click();
        QCOMPARE(boxes.last().key, QStringLiteral("scan_nosel_warning"));
        QCOMPARE(s.page(), 1);
    }

    // A file system no quick scan reads: the deep scan is offered instead of nothing happening.
    void unreadable_file_system_offers_the_deep_scan_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("page");
        QTest::newRow("No stays") << int(QMessageBox::No) << 1;
        QTest::newRow("Yes runs the deep scan") << int(QMessageBox::Yes) << 4;
    }
    void unreadable_file_system_offers_the_deep_scan()
    {
        QFETCH(int, answer);
        QFETCH(int, page);
        window_s s;
        s.start_up();
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("btrfs.img"));
        QVERIFY(test_make_sparse_file(image, 1 << 20));
        volume_list = {volume_item_s{}, make_volume(image, QString(), image, 1 << 20, 0, QStringLiteral("btrfs"))};
        s.w.on_init_finished();
        s.w.show_page(1);
        s.choose_volume(1);
        warning_recorder_c boxes;
        boxes.answer_next(answer);
        s.w.volume_page()->btn_scan->click();
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("volume_deep_only_query")});
        QCOMPARE(s.page(), page);
        if (page == 4) {
            QCOMPARE(s.w.results_page()->deep_scan(), 1);
            QVERIFY(QTest::qWaitFor([] { return !scan_running; }, 30000));
        }
    }

    // An ext volume has a quick scan now: no question, the results page with the ext engine.
    void ext_volume_gets_the_quick_scan()
    {
        VORN_REQUIRE_TOOL("mke2fs");
        window_s s;
        s.start_up();
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("ext.img"));
        QVERIFY(test_make_sparse_file(image, 8 << 20));
        QCOMPARE(test_run_tool(QStringLiteral("mke2fs"), {"-q", "-F", "-t", "ext4", image}), 0);
        volume_list = {volume_item_s{}, make_volume(image, QString(), image, 8 << 20, 0, QStringLiteral("ext4"))};
        s.w.on_init_finished();
        s.w.show_page(1);
        s.choose_volume(1);
        warning_recorder_c boxes(QMessageBox::No);
        s.w.volume_page()->btn_scan->click();
        QVERIFY(!boxes.keys().contains(QStringLiteral("volume_deep_only_query")));
        QCOMPARE(s.page(), 4);
        QCOMPARE(s.w.results_page()->engine_kind(), 4);
        QCOMPARE(s.w.results_page()->deep_scan(), 0);
        QVERIFY(QTest::qWaitFor([] { return !scan_running; }, 30000));
    }

    void drive_scan_answers()
    {
        window_s s;
        s.start_up();
        s.w.show_page(2);
        warning_recorder_c boxes;
        s.w.drive_page()->btn_scan->click(); // nothing chosen yet: no search starts
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("main_warning1")});
        QCOMPARE(s.page(), 2);
        s.choose_drive(1);
        s.w.drive_page()->btn_scan->click();
        QCOMPARE(boxes.requests.size(), 1);
        QCOMPARE(s.w.partition_page()->worker().drive().device_path, QStringLiteral("/dev/sda"));
        QCOMPARE(s.page(), 3);
        s.w.on_click_partition_back(); // back to the drive list it came from
        QCOMPARE(s.page(), 2);

        s.w.show_page(2);
        QListView *view = s.w.drive_page()->lv_drives;
        view->setCurrentIndex(view->model()->index(0, 0));
        s.w.drive_page()->btn_scan->click();
        QCOMPARE(boxes.keys(), QStringList(2, QStringLiteral("main_warning1")));
        QCOMPARE(boxes.last().title, QStringLiteral("Vorn Data Recovery Pro"));
        QCOMPARE(boxes.last().buttons, QMessageBox::StandardButtons(QMessageBox::NoButton));
        QVERIFY(!boxes.last().parent);
        QCOMPARE(s.page(), 2);

        s.w.drive_page()->btn_refresh->click(); // no row current afterwards
        s.w.drive_page()->btn_scan->click();
        QCOMPARE(boxes.requests.size(), 3);
        QCOMPARE(boxes.last().key, QStringLiteral("main_warning1"));
        QCOMPARE(s.page(), 2);
    }

    void navigation_buttons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("deep_before");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("deep_after");
        const int yes = QMessageBox::Yes, no = QMessageBox::No;
        QTest::newRow("quick, idle") << 1 << false << 0 << 1 << 1 << 0;
        QTest::newRow("partitions, idle") << 2 << false << 0 << 1 << 2 << 1;
        QTest::newRow("deep, idle") << 3 << false << 0 << 0 << 1 << 1;
        QTest::newRow("quick, scanning, No") << 1 << true << no << 1 << 4 << 1;
        QTest::newRow("quick, scanning, Yes") << 1 << true << yes << 1 << 1 << 0;
        QTest::newRow("partitions, scanning, Yes") << 2 << true << yes << 0 << 2 << 0;
        QTest::newRow("deep, scanning, No") << 3 << true << no << 0 << 4 << 0;
        QTest::newRow("deep, scanning, box closed") << 3 << true << int(QMessageBox::Escape) << 0
                                                    << 4 << 0;
        QTest::newRow("deep, scanning, Yes") << 3 << true << yes << 0 << 1 << 1;
    }
    void navigation_buttons()
    {
        QFETCH(int, button);
        QFETCH(bool, running);
        QFETCH(int, answer);
        QFETCH(int, deep_before);
        QFETCH(int, page);
        QFETCH(int, deep_after);
        window_s s;
        s.start_up();
        s.w.show_page(4);
        s.w.deep_scan_chosen = static_cast<unsigned char>(deep_before);
        scan_running = running;
        warning_recorder_c boxes;
        boxes.answer_next(answer);
        click_at(&s.w, top_button_at[button - 1]);
        QCOMPARE(boxes.keys(), running ? QStringList{QStringLiteral("back_warning")} : QStringList{});
        if (running) {
            QCOMPARE(boxes.last().buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(boxes.last().parent, &s.w);
        }
        QCOMPARE(s.page(), page);
        QCOMPARE(int(s.w.deep_scan_chosen), deep_after);
        // The volume page says which scan it leads to.
        if (page == 1)
            QCOMPARE(QLatin1String(s.w.volume_page()->scan_mode_key()),
                     QLatin1String(deep_after ? "volume_mode_deep" : "volume_mode_quick"));
    }

    void results_back_button_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("page");
        QTest::newRow("idle") << false << 0 << 1;
        QTest::newRow("scanning, No") << true << int(QMessageBox::No) << 4;
        QTest::newRow("scanning, Yes") << true << int(QMessageBox::Yes) << 1;
    }
    void results_back_button()
    {
        QFETCH(bool, running);
        QFETCH(int, answer);
        QFETCH(int, page);
        window_s s;
        s.start_up();
        s.w.show_page(4);
        scan_running = running;
        warning_recorder_c boxes;
        boxes.answer_next(answer);
        s.w.on_click_recovery_back();
        QCOMPARE(boxes.keys(), running ? QStringList{QStringLiteral("back_warning")} : QStringList{});
        if (running)
            QCOMPARE(boxes.last().default_button, QMessageBox::No); // Enter keeps the scan
        QCOMPARE(s.page(), page);
    }

    void closing_data()
    {
        QTest::addColumn<int>("way"); // 0 close button, 1 the menu's exit entry
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("button, idle") << 0 << false << 0 << true;
        QTest::newRow("button, scanning, No") << 0 << true << int(QMessageBox::No) << false;
        QTest::newRow("button, scanning, Yes") << 0 << true << int(QMessageBox::Yes) << true;
        QTest::newRow("menu, scanning, No") << 1 << true << int(QMessageBox::No) << false;
        QTest::newRow("menu, idle") << 1 << false << 0 << true;
    }
    void closing()
    {
        QFETCH(int, way);
        QFETCH(bool, running);
        QFETCH(int, answer);
        QFETCH(bool, closed);
        window_s s;
        scan_running = running;
        warning_recorder_c boxes;
        boxes.answer_next(answer);
        if (way == 0)
            click_at(&s.w, QPoint(s.w.width() - 15, 10));
        else
            s.w.settings_menu()->actions().last()->trigger();
        QCOMPARE(boxes.keys(), running ? QStringList{QStringLiteral("quit_warning")} : QStringList{});
        QCOMPARE(!s.w.isVisible(), closed);
    }

    // A close from the window manager (Alt+F4, the taskbar) asks during a scan like the button.
    void window_manager_close_asks_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("idle") << false << 0 << true;
        QTest::newRow("scanning, No") << true << int(QMessageBox::No) << false;
        QTest::newRow("scanning, Yes") << true << int(QMessageBox::Yes) << true;
    }
    void window_manager_close_asks()
    {
        QFETCH(bool, running);
        QFETCH(int, answer);
        QFETCH(bool, closed);
        window_s s;
        scan_running = running;
        warning_recorder_c boxes;
        boxes.answer_next(answer);
        s.w.close();
        QCOMPARE(boxes.keys(), running ? QStringList{QStringLiteral("quit_warning")} : QStringList{});
        if (running)
            QCOMPARE(boxes.last().default_button, QMessageBox::No);
        QCOMPARE(!s.w.isVisible(), closed);
        scan_running = false;
    }

    // Ctrl+Q quits through the same question; Escape goes back from each page.
    void keyboard()
    {
        window_s s;
        s.w.activateWindow();
        s.w.show_page(1);
        QTest::keyClick(&s.w, Qt::Key_Escape);
        QCOMPARE(s.page(), 0);
        s.w.show_page(2);
        QTest::keyClick(&s.w, Qt::Key_Backspace);
        QCOMPARE(s.page(), 0);
        scan_running = true;
        warning_recorder_c boxes;
        boxes.answer_next(int(QMessageBox::No));
        QTest::keyClick(&s.w, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("quit_warning")});
        QVERIFY(s.w.isVisible());
        scan_running = false;
        QTest::keyClick(&s.w, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!s.w.isVisible());
    }

    // Keyboard only: Enter presses the focused button, the focus goes with the page to its list,
    // Enter in the volume list is Scan and in the drive list the partition search.
    void enter_starts_the_focused_action()
    {
        window_s s;
        s.start_up();
        s.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&s.w));
        QPushButton *start = s.w.home_page()->btn_start;
        start->setFocus(Qt::TabFocusReason);
        warning_recorder_c boxes;
        QTest::keyClick(start, Qt::Key_Return);
        QCOMPARE(s.page(), 1);
        QListView *volumes = s.w.volume_page()->lv_volumes;
        QVERIFY(volumes->hasFocus());
        QTest::keyClick(volumes, Qt::Key_Return); // no row chosen
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("scan_nosel_warning")});
        s.choose_volume(0); // the title row
        QTest::keyClick(volumes, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(boxes.last().key, QStringLiteral("main_warning2"));
        QCOMPARE(s.page(), 1);
        QTest::keyClick(volumes, Qt::Key_Escape);
        QCOMPARE(s.page(), 0);
        QVERIFY(start->hasFocus());

        s.w.show_page(2);
        QListView *drives = s.w.drive_page()->lv_drives;
        QVERIFY(drives->hasFocus());
        QTest::keyClick(drives, Qt::Key_Return); // no drive chosen yet
        QCOMPARE(boxes.last().key, QStringLiteral("main_warning1"));
        QCOMPARE(s.page(), 2);
        QTest::keyClick(drives, Qt::Key_Down); // the arrow keys choose, as a user would
        QTest::keyClick(drives, Qt::Key_Down);
        QCOMPARE(drives->currentIndex().row(), 1);
        QTest::keyClick(drives, Qt::Key_Return);
        QCOMPARE(s.page(), 3);
        QCOMPARE(boxes.requests.size(), 3);
        s.w.on_click_partition_back();
    }

    // The kinds of files a deep scan looks for are chosen on the volume page before it starts
    // (the button shows only on the way to a deep scan); Cancel changes nothing, and a choice of
    // none cannot be confirmed.
    void deep_scan_kinds_are_chosen_before_the_scan()
    {
        window_s s;
        s.start_up();
        click_at(&s.w, top_button_at[0]); // Quick Scan
        QCOMPARE(s.page(), 1);
        QVERIFY(!s.w.volume_page()->btn_kinds->isVisible());
        click_at(&s.w, top_button_at[2]); // Deep Scan
        QCOMPARE(s.page(), 1);
        QVERIFY(s.w.volume_page()->btn_kinds->isVisible());

        const carve_config_s saved = carve_current_config();
        bool confirm = false, none_confirmable = true;
        qsizetype boxes = 0;
        s.w.volume_page()->run_kinds_dialog = [&](kinds_dialog_c &dialog) {
            boxes = dialog.boxes().size();
            auto *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
            for (QCheckBox *box : dialog.boxes())
                box->setChecked(false);
            none_confirmable = ok->isEnabled();
            for (QCheckBox *box : dialog.boxes())
                box->setChecked(box->objectName() == QLatin1String("png"));
            return confirm;
        };
        s.w.volume_page()->btn_kinds->click();
        QVERIFY2(boxes > 20, "every carved format has a box");
        QVERIFY(!none_confirmable);
        QVERIFY(carve_current_config().enabled("jpg")); // cancelled
        confirm = true;
        s.w.volume_page()->btn_kinds->click();
        QVERIFY(!carve_current_config().enabled("jpg"));
        QVERIFY(carve_current_config().enabled("png"));
        // Asked again, the dialog starts from the choice made.
        bool as_chosen = false;
        s.w.volume_page()->run_kinds_dialog = [&as_chosen](kinds_dialog_c &dialog) {
            as_chosen = std::all_of(dialog.boxes().cbegin(), dialog.boxes().cend(), [](const QCheckBox *box) {
                return box->isChecked() == (box->objectName() == QLatin1String("png"));
            });
            return false;
        };
        s.w.volume_page()->btn_kinds->click();
        QVERIFY(as_chosen);
        carve_set_config(saved);
    }

    // The language menu ticks the language in use, and only that one.
    void language_menu_marks_the_current_language()
    {
        window_s s;
        QMenu *languages = s.w.settings_menu()->actions().first()->menu();
        QVERIFY(languages);
        QStringList ticked;
        for (QAction *a : languages->actions())
            if (a->isChecked())
                ticked << a->text();
        QCOMPARE(ticked, QStringList{language_names.value(current_language_index)});
    }

    void start_up_lists_image_files()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        const QString image = dir.filePath(QStringLiteral("stick.img"));
        QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"),
                               {QStringLiteral("-C"), QStringLiteral("-n"), QStringLiteral("STICK"),
                                image, QStringLiteral("4096")}),
                 0);
        QCOMPARE(platform_add_image(image), 0);
        window_s s;
        init_c worker;
        connect(&worker, &init_c::init_finished, &s.w, &main_window_c::on_init_finished);
        QSignalSpy finished(&worker, &init_c::init_finished);
        worker.start();
        QVERIFY(finished.wait(20000));
        worker.wait();
        QCoreApplication::processEvents();
        QCOMPARE(int(init_done), 1);
        QCOMPARE(drive_list.size(), 2);
        QCOMPARE(drive_list[1].device_path, QFileInfo(image).absoluteFilePath());
        QVERIFY(s.w.drive_page()->selected_drive()->device_path.isEmpty()); // the user picks
        QCOMPARE(volume_list.size(), 2);
        QCOMPARE(volume_list[1].label, QStringLiteral("STICK"));
        QCOMPARE(s.w.volume_page()->model()->rowCount(), 2);

        // Nothing holds the image (a loop device, a stick) open while the window waits.
        QCOMPARE(open_handles_on(image), 0);

        // The walk: home, Start, choose the stick, Scan.
        warning_recorder_c boxes(QMessageBox::No);
        s.w.home_page()->btn_start->click();
        QCOMPARE(s.page(), 1);
        s.choose_volume(1);
        s.w.volume_page()->btn_scan->click();
        QVERIFY(boxes.requests.isEmpty());
        if (!s.w.results_page()->findChild<QWidget *>(QStringLiteral("tv_dirtree")))
            QSKIP("the results page is still the placeholder; no scan to start");
        QCOMPARE(s.page(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 20000);
        QVERIFY(open_handles_on(image) > 0); // its previews and recoveries read it
        // Back to the volumes: the image is let go, so that it can be detached or ejected.
        boxes.answer_next(QMessageBox::Yes); // leave the results
        s.w.results_page()->btn_back->click();
        QCOMPARE(s.page(), 1);
        QCOMPARE(open_handles_on(image), 0);
        // A scan stopped on its way out lets go too once it has ended.
        s.w.volume_page()->btn_scan->click();
        QCOMPARE(s.page(), 4);
        boxes.answer_next(QMessageBox::Yes); // leave the scan
        click_at(&s.w, top_button_at[1]); // Partitions
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running, 20000);
        // Nothing of the abandoned scan shows, even when it had ended as the user left.
        QVERIFY(s.w.results_page()->catalogue().isEmpty());
        QCOMPARE(open_handles_on(image), 0);
    }

    // "Open image" on the volume and drive pages: the image joins both lists; a file that cannot
    // be used is named in a box and nothing changes; a cancelled question does nothing.
    void open_image_from_the_window()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        platform_clear_images();
        const QString image = dir.filePath(QStringLiteral("opened.img"));
        QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"),
                               {QStringLiteral("-C"), QStringLiteral("-n"), QStringLiteral("OPENED"), image,
                                QStringLiteral("2048")}),
                 0);
        window_s s;
        s.start_up();
        QString answer;
        s.w.choose_image = [&](QWidget *) { return answer; };
        warning_recorder_c boxes;
        s.w.volume_page()->btn_open_image->click(); // cancelled
        QVERIFY(boxes.requests.isEmpty());
        QVERIFY(platform_images().isEmpty());

        answer = dir.filePath(QStringLiteral("missing.img"));
        s.w.drive_page()->btn_open_image->click();
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("image_open_failed")});
        QVERIFY(platform_images().isEmpty());

        // A text file is no disk: too small for a table or a boot sector, and the box says so.
        answer = dir.filePath(QStringLiteral("notes.txt"));
        QVERIFY(test_write_file(answer, QByteArray(100, 'a')));
        s.w.volume_page()->btn_open_image->click();
        QCOMPARE(boxes.requests.size(), 2);
        QCOMPARE(boxes.last().text, answer + QStringLiteral(" holds only 100 bytes"));
        QVERIFY(platform_images().isEmpty());

        answer = image;
        s.w.volume_page()->btn_open_image->click();
        QCOMPARE(boxes.requests.size(), 2);
        QStringList labels;
        for (const volume_item_s &v : std::as_const(volume_list))
            labels << v.label;
        QVERIFY2(labels.contains(QStringLiteral("OPENED")), qPrintable(labels.join(QLatin1Char(','))));
        QCOMPARE(s.w.volume_page()->model()->rowCount(), int(volume_list.size()));
        QVERIFY(std::any_of(drive_list.cbegin(), drive_list.cend(), [&](const drive_item_s &d) {
            return d.device_path == QFileInfo(image).absoluteFilePath();
        }));
        // The new image is the chosen row of both lists, so the user sees where it went.
        const int drive_row = s.w.drive_page()->lv_drives->currentIndex().row();
        QVERIFY(drive_row > 0);
        QCOMPARE(drive_list[drive_row].device_path, QFileInfo(image).absoluteFilePath());
        const int volume_row = s.w.volume_page()->lv_volumes->currentIndex().row();
        QVERIFY(volume_row > 0);
        QCOMPARE(volume_list[volume_row].label, QStringLiteral("OPENED"));
        platform_clear_images();
    }

    // A rescue copy opened in the window is read through its map: the one beside it (IMAGE.map)
    // without a question, otherwise the one the user chooses; what the map does not mark rescued
    // is unreadable, not zeros that pass for data.
    void open_image_through_its_map()
    {
        VORN_REQUIRE_TOOL("mkfs.fat");
        platform_clear_images();
        bad_sectors_clear();
        const QString beside = dir.filePath(QStringLiteral("beside.img")), chosen = dir.filePath(QStringLiteral("chosen.img"));
        const QString map = dir.filePath(QStringLiteral("chosen-copy.map"));
        QCOMPARE(test_run_tool(QStringLiteral("mkfs.fat"), {QStringLiteral("-C"), beside, QStringLiteral("2048")}), 0);
        QVERIFY(QFile::copy(beside, chosen));
        // Only the first MiB was copied before the rescue stopped.
        const QByteArray text = "# Mapfile\n0x00100000 ? 1\n0x00000000 0x00100000 +\n0x00100000 0x00100000 ?\n";
        QVERIFY(test_write_file(beside + QStringLiteral(".map"), text));
        QVERIFY(test_write_file(map, text));
        const QList<byte_range_s> never_copied{{1 << 20, 1 << 20}};

        window_s s;
        s.start_up();
        QString image, answer;
        QStringList asked;
        s.w.choose_image = [&](QWidget *) { return image; };
        s.w.choose_map = [&](QWidget *, const QString &of) {
            asked << of;
            return answer;
        };
        warning_recorder_c boxes;
        image = beside;
        s.w.volume_page()->btn_open_image->click();
        QVERIFY(asked.isEmpty());
        QCOMPARE(bad_sectors_of(beside), never_copied);

        image = chosen;
        answer = map;
        s.w.volume_page()->btn_open_image->click();
        QCOMPARE(asked, QStringList{chosen});
        QVERIFY(boxes.requests.isEmpty());
        QCOMPARE(bad_sectors_of(chosen), never_copied);
        const auto src = platform_open_source(chosen);
        QVERIFY(src);
        QByteArray tail(4096, 'x');
        QCOMPARE(src->read_at(1 << 20, tail.data(), size_t(tail.size())), int64_t(tail.size()));
        QCOMPARE(tail, QByteArray(4096, '\0'));

        // A map that is no map is refused with its reason, and the image is not opened.
        const QString other = dir.filePath(QStringLiteral("other.img"));
        QVERIFY(QFile::copy(beside, other));
        QVERIFY(test_write_file(map, "no map at all\n"));
        image = other;
        s.w.volume_page()->btn_open_image->click();
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("image_open_failed")});
        QVERIFY(!platform_images().contains(other));
        platform_clear_images();
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(test_main_window)
#include "test_main_window.moc"
