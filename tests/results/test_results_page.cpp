// The results page over fake engines: the scan states and their buttons, the deep-scan question,
// leaving and closing during a scan, tree and table clicks, preview, recovery and the scan file.

#include "tests/results/page_clicks.h"
#include "page_fixture.h"
#include "app/settings.h"
#include "app/translations.h"
#include "platform/range_volume.h"
#include "results/filter_bar.h"
#include "results/header_view.h"
#include "results/recovery_file.h"
#include "results/recovery_model.h"
#include "results/table_view.h"
#include "results/tree_model.h"
#include "tests/support/test_tools.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSettings>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QMutexLocker>
#include <QTimer>
#include <QTreeView>

namespace {

QByteArray red_png(int w, int h)
{
    QImage red(w, h, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    return png;
}

// The names in the page's table, in its order.
QStringList item_names(const recovery_window_c &page)
{
    QStringList names;
    for (const recovery_item_s &i : page.items())
        names << i.name;
    return names;
}

// /DOCS with note.txt, pic.png, big.bin (larger than any preview reads), "../escape.txt".
void fill_fat(fake_engine_set_c &e)
{
    QHash<uint32_t, fat_entry_s> index;
    for (fat_entry_s f : {fat_dir(3, 0, "DOCS"), fat_file(10, 3, "note.txt", 11), fat_file(11, 3, "pic.png", 0),
                          fat_file(12, 3, "big.bin", 0x500001), fat_file(13, 3, "../escape.txt", 4)})
        index.insert(f.first_cluster, f);
    e.fat_result = index;
    e.fat.contents[10] = "hello world";
    const QByteArray png = red_png(100, 50);
    e.fat.contents[11] = png;
    e.fat_result[11].size = uint32_t(png.size());
    e.fat.contents[12] = "big";
    e.fat.contents[13] = "evil";
}

QModelIndex first_level(recovery_window_c &page, int row = 0)
{
    TreeModel *m = page.tree_model();
    return m->index(row, 0, m->index(0, 0));
}

int row_of(const recovery_window_c &page, const QString &name)
{
    for (int i = 0; i < page.items().size(); ++i)
        if (page.items()[i].name == name)
            return i;
    return -1;
}

} // namespace

class test_results_page : public QObject {
    Q_OBJECT
    QTemporaryDir temp_;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(temp_.isValid());
        qputenv("TMPDIR", QFile::encodeName(temp_.path()));
        load_language(QStringLiteral("English"), true);
    }

    void before_any_scan_the_inert_engine_is_polled()
    {
        page_fixture_s f;
        QCOMPARE(f.page->current_engine()->get_stop(), 1);
        QCOMPARE(f.page->current_engine()->get_progress(), 0.0);
        QVERIFY(f.page->timer_active());
        QCOMPARE(f.engines->config_loads, 1);
        QVERIFY(f.page->btn_pause->isVisibleTo(f.page.get()));
        QVERIFY(f.page->btn_filter->isVisibleTo(f.page.get()));
        f.page->show();
        // 800 x 600: the preview takes (600 - 143) * 0.4 = 182 px, the table starts at 268.
        // Below it the filters, one row of 26 px or two with 4 px between, a 4 px gap, then the
        // table.
        const int filters = f.page->filter_bar()->height_for(578);
        QVERIFY(filters == 26 || filters == 56);
        QCOMPARE(f.page->filter_bar()->geometry(), QRect(212, 268, 578, filters));
        QCOMPARE(f.page->table_view()->geometry(), QRect(212, 272 + filters, 578, 270 - filters));
        QCOMPARE(f.page->tv_dirtree->geometry(), QRect(10, 79, 193, 463));
        QCOMPARE(f.page->btn_recovery->pos(), QPoint(500, 551));

        // The page of an 800 x 600 window (its frame takes the rest): the preview gives way so
        // that the table shows six rows below its header.
        f.page->resize(800, 496);
        QApplication::processEvents();
        const int rows_shown = (f.page->table_view()->height() - f.page->header_view()->height()) / 30;
        QVERIFY2(rows_shown >= 6, qPrintable(QString::number(rows_shown)));
        QVERIFY(f.page->preview_rect().height() >= 70); // a picture still shows
        QVERIFY(f.page->filter_bar()->y() > f.page->preview_rect().bottom()); // nothing overlaps
    }

    // In every language each filter field shows its whole hint, no field runs into another, and
    // the bar needs no more than two rows, at the width of an 800-pixel window and maximised.
    void filter_hints_are_whole_in_every_language()
    {
        QStringList languages;
        QCOMPARE(load_language(QStringLiteral("English"), true), 0);
        languages = language_names;
        QCOMPARE(languages.size(), 11);
        for (const QString &language : std::as_const(languages)) {
            QCOMPARE(load_language(QStringLiteral("English"), false), 0);
            QCOMPARE(load_language(language, true), 0);
            for (int width : {578, 1140}) {
                filter_bar_c bar;
                bar.resize(width, bar.height_for(width));
                bar.show();
                const QString where = language + QStringLiteral(" at %1").arg(width);
                QVERIFY2(bar.height() <= 2 * filter_bar_c::row_height + filter_bar_c::spacing, qPrintable(where));
                QList<QRect> taken;
                for (QWidget *w : bar.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                    const QRect r = w->geometry();
                    QVERIFY2(bar.rect().contains(r), qPrintable(where + QLatin1Char(' ') + w->metaObject()->className()));
                    for (const QRect &other : std::as_const(taken))
                        QVERIFY2(!other.intersects(r), qPrintable(where));
                    taken << r;
                    if (auto *edit = qobject_cast<QLineEdit *>(w))
                        QVERIFY2(r.width() >= edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + 12,
                                 qPrintable(where + QStringLiteral(": ") + edit->placeholderText()));
                    else
                        QVERIFY2(r.width() >= w->sizeHint().width(), qPrintable(where + QLatin1Char(' ') + w->metaObject()->className()));
                }
            }
        }
        QCOMPARE(load_language(QStringLiteral("English"), true), 0);
    }

    void pause_resume_stop_follow_the_state_table()
    {
        page_fixture_s f;
        f.page->show();
        f.engines->fat.hold = true;
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(scan_running);
        QCOMPARE(f.page->current_engine(), &f.engines->fat);
        QVERIFY(!f.page->btn_filter->isVisible());
        QVERIFY(f.page->btn_stop->isVisible());
        QCOMPARE(f.page->btn_pause->text(), text_for("btn_pause"));
        QCOMPARE(f.page->begin_scan(test_volume("NTFS"), 0), -1); // one scan at a time
        QCOMPARE(f.page->current_engine(), &f.engines->fat);

        f.page->on_pause_clicked();
        QCOMPARE(f.engines->fat.pause.load(), 1);
        QCOMPARE(f.page->btn_pause->text(), text_for("btn_resume"));
        f.page->on_pause_clicked();
        QCOMPARE(f.engines->fat.pause.load(), 0);
        QCOMPARE(f.page->btn_pause->text(), text_for("btn_pause"));

        f.engines->fat.progress = 0.1;
        f.page->on_stop_clicked();
        QCOMPARE(f.engines->fat.stop.load(), int(stop_user));
        QVERIFY(!f.page->btn_stop->isVisible());
        QVERIFY(f.wait_finished());
        QCOMPARE(f.page->btn_pause->text(), text_for("btn_start"));
        // A stopped scan keeps the share it had read.
        QCOMPARE(f.page->current_engine()->get_progress(), 0.1);
        QVERIFY(f.boxes.isEmpty()); // stopped by the user: no deep-scan question
        QVERIFY(f.page->timer_active());
    }

    void unknown_file_system_is_refused()
    {
        page_fixture_s f;
        QCOMPARE(f.page->begin_scan(test_volume("btrfs"), 0), -1);
        QVERIFY(!scan_running);
        QVERIFY(!f.page->btn_filter->isVisibleTo(f.page.get()));
        QCOMPARE(f.page->begin_scan(test_volume("btrfs"), 1), 0); // a deep scan reads any volume
        QVERIFY(f.wait_finished());
        QCOMPARE(f.page->engine_kind(), 2);
    }

    void empty_quick_scan_offers_deep_scan_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("deep_ran");
        QTest::newRow("yes runs the deep scan") << true << false << int(QMessageBox::Yes) << true << true;
        QTest::newRow("no") << true << false << int(QMessageBox::No) << true << false;
        QTest::newRow("stopped by the user") << true << true << int(QMessageBox::Yes) << false << false;
        QTest::newRow("page not visible") << false << false << int(QMessageBox::Yes) << false << false;
    }

    void empty_quick_scan_offers_deep_scan()
    {
        QFETCH(bool, visible);
        QFETCH(bool, stop);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, deep_ran);
        page_fixture_s f;
        f.page->setVisible(visible);
        f.box_answer = QMessageBox::StandardButton(answer);
        // A root folder with neither files nor folders in it: the result is empty.
        f.engines->ntfs_result.insert(5, ntfs_entry(5, 5, ".", ntfs_flag_directory));
        f.engines->raw_result = {raw_entry(0, "jpg", 10)};
        f.engines->ntfs.hold = stop;
        QCOMPARE(f.page->begin_scan(test_volume("NTFS"), 0), 0);
        if (stop)
            f.page->on_stop_clicked();
        QVERIFY(f.wait_finished());
        QCOMPARE(f.boxes, asked ? QStringList{"deep_scan_query"} : QStringList{});
        if (deep_ran) {
            QVERIFY(f.wait_finished()); // the deep scan started from the answer has ended too
            QCOMPARE(f.engines->raw.runs.load(), 1);
            QCOMPARE(f.page->deep_scan(), 1);
            QVERIFY(f.page->btn_filter->isVisibleTo(f.page.get()));
            QCOMPARE(f.page->tree_model()->rowCount(f.page->tree_model()->index(0, 0)), 1);
            QCOMPARE(f.boxes.size(), 1); // a deep scan never asks
        } else {
            QCOMPARE(f.engines->raw.runs.load(), 0);
            QCOMPARE(f.page->tree_model()->rowCount(), 0);
            QVERIFY(f.page->nothing_found());
        }
    }

    // Files lying directly in the root folder: "/" is a result of its own, selected and listed
    // as soon as the scan ends, and no deep scan is offered.
    void root_files_are_listed_data()
    {
        QTest::addColumn<QString>("fs");
        QTest::addColumn<bool>("with_folder");
        QTest::newRow("NTFS, root only") << "NTFS" << false;
        QTest::newRow("NTFS, root and a folder") << "NTFS" << true;
        QTest::newRow("FAT, root only") << "FAT32" << false;
        QTest::newRow("FAT, root and a folder") << "FAT32" << true;
    }

    void root_files_are_listed()
    {
        QFETCH(QString, fs);
        QFETCH(bool, with_folder);
        page_fixture_s f;
        f.page->show();
        f.box_answer = QMessageBox::Yes;
        if (fs == QLatin1String("NTFS")) {
            auto &r = f.engines->ntfs_result;
            r.insert(5, ntfs_entry(5, 5, ".", ntfs_flag_directory));
            r.insert(30, ntfs_entry(30, 5, "a.txt", ntfs_flag_file | ntfs_flag_deleted, 3));
            r.insert(31, ntfs_entry(31, 5, "b.txt", ntfs_flag_file | ntfs_flag_deleted, 3));
            if (with_folder) {
                r.insert(40, ntfs_entry(40, 5, "docs", ntfs_flag_directory));
                r.insert(41, ntfs_entry(41, 40, "c.txt", ntfs_flag_file | ntfs_flag_deleted, 3));
            }
        } else {
            auto &r = f.engines->fat_result;
            for (fat_entry_s e : {fat_file(10, 0, "a.txt", 3), fat_file(11, 0, "b.txt", 3)})
                r.insert(e.first_cluster, e);
            if (with_folder)
                for (fat_entry_s e : {fat_dir(3, 0, "DOCS"), fat_file(12, 3, "c.txt", 3)})
                    r.insert(e.first_cluster, e);
        }
        QCOMPARE(f.page->begin_scan(test_volume(fs), 0), 0);
        QVERIFY(f.wait_finished());
        QVERIFY(f.boxes.isEmpty());
        QVERIFY(!f.page->nothing_found());
        TreeModel *tree = f.page->tree_model();
        QAbstractItemModelTester tester(tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(tree->rowCount(), 1);
        QCOMPARE(tree->rowCount(tree->index(0, 0)), with_folder ? 1 : 0);
        QCOMPARE(f.page->tv_dirtree->currentIndex(), tree->index(0, 0));
        QStringList names = item_names(*f.page);
        names.sort();
        QCOMPARE(names, (QStringList{"a.txt", "b.txt"}));
        // The folder's own files are listed when it is clicked, the root's again on "/".
        if (with_folder) {
            f.page->on_tree_clicked(first_level(*f.page));
            QCOMPARE(f.page->items().size(), 1);
            QCOMPARE(f.page->items().first().name, QStringLiteral("c.txt"));
            f.page->on_tree_clicked(tree->index(0, 0));
            QCOMPARE(f.page->items().size(), 2);
        }
    }

    void empty_deep_scan_shows_save_button_and_asks_nothing()
    {
        page_fixture_s f;
        f.page->show();
        QCOMPARE(f.page->begin_scan(test_volume("FAT32"), 1), 0);
        QVERIFY(f.wait_finished());
        QVERIFY(f.boxes.isEmpty());
        QVERIFY(f.page->btn_filter->isVisible());
        QCOMPARE(f.page->tree_model()->rowCount(), 0);
        QVERIFY(f.page->nothing_found());
        QVERIFY(f.page->status_text().startsWith(text_for("raw_progress")));
        // Starting again forgets the empty result until the new scan has ended.
        f.engines->raw.hold = true;
        f.page->on_pause_clicked();
        QVERIFY(!f.page->nothing_found());
        f.engines->raw.hold = false;
        QVERIFY(f.wait_finished());
    }

    void leaving_during_a_scan_discards_its_results()
    {
        page_fixture_s f;
        f.page->show();
        fill_fat(*f.engines);
        f.engines->fat.hold = true;
        QCOMPARE(f.page->begin_scan(test_volume("FAT12"), 0), 0);
        f.page->abort_scan();
        f.page->reset_page();
        QCOMPARE(f.engines->fat.stop.load(), int(stop_discard));
        QVERIFY(!f.page->timer_active());
        QCOMPARE(f.page->progress_value(), 0.0);
        const int resets = f.engines->fat.resets;
        QVERIFY(f.wait_finished());
        QCOMPARE(f.engines->fat.resets.load(), resets + 1);
        QVERIFY(f.engines->fat_index.isEmpty());
        QCOMPARE(f.page->tree_model()->rowCount(), 0);
        QVERIFY(f.boxes.isEmpty());
    }

    void finished_scan_starts_again_with_the_pause_button()
    {
        page_fixture_s f;
        fill_fat(*f.engines);
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        QCOMPARE(f.page->tree_model()->rowCount(f.page->tree_model()->index(0, 0)), 1);
        f.page->on_tree_clicked(first_level(*f.page));
        QVERIFY(!f.page->items().isEmpty());
        f.engines->fat.hold = true;
        f.box_answer = QMessageBox::Yes; // the results go only after a question
        f.page->on_pause_clicked();
        QCOMPARE(f.boxes, QStringList{"results_discard_warning"});
        QVERIFY(scan_running);
        QCOMPARE(f.page->tree_model()->rowCount(), 0);
        QVERIFY(f.page->items().isEmpty());
        QCOMPARE(f.page->btn_pause->text(), text_for("btn_pause"));
        f.engines->fat.hold = false;
        QVERIFY(f.wait_finished());
        QCOMPARE(f.engines->fat.runs.load(), 2);
    }

    // Start on the results of a finished scan asks first, No by default; a deep scan's results
    // can be saved from the question, and Start goes on only once they are.
    void start_on_results_asks_first_data()
    {
        QTest::addColumn<bool>("deep");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("save_as"); // the save dialog's answer
        QTest::addColumn<bool>("started");
        const int yes = QMessageBox::Yes, no = QMessageBox::No, save = QMessageBox::Save;
        QTest::newRow("quick, no") << false << no << QString() << false;
        QTest::newRow("quick, yes") << false << yes << QString() << true;
        QTest::newRow("deep, no") << true << no << QString() << false;
        QTest::newRow("deep, saved") << true << save << QStringLiteral("kept.sav") << true;
        QTest::newRow("deep, save cancelled") << true << save << QString() << false;
    }

    void start_on_results_asks_first()
    {
        QFETCH(bool, deep);
        QFETCH(int, answer);
        QFETCH(QString, save_as);
        QFETCH(bool, started);
        page_fixture_s f;
        fill_fat(*f.engines);
        f.engines->raw_result = {raw_entry(0, "jpg", 10), raw_entry(1, "doc", 20)};
        f.file_answer = save_as.isEmpty() ? QString() : temp_.filePath(save_as);
        QList<warning_request_s> asked;
        warning_box_hook = [&](const warning_request_s &r) {
            asked << r;
            return r.key == QLatin1String("results_discard_warning") ? answer : int(QMessageBox::Ok);
        };
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), deep ? 1 : 0), 0);
        QVERIFY(f.wait_finished());
        const qsizetype found = f.page->catalogue().size();
        QVERIFY(found > 0);
        fake_engine_c &engine = deep ? f.engines->raw : f.engines->fat;
        engine.hold = true;
        f.page->on_pause_clicked();
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.first().key, QStringLiteral("results_discard_warning"));
        QCOMPARE(asked.first().default_button, QMessageBox::No);
        // Only results a scan file can keep offer Save.
        QCOMPARE(bool(asked.first().buttons & QMessageBox::Save), deep);
        QCOMPARE(f.engines->saved_paths, save_as.isEmpty() ? QStringList{} : QStringList{f.file_answer});
        QCOMPARE(scan_running, started);
        QCOMPARE(f.page->catalogue().size(), started ? 0 : found);
        engine.hold = false;
        QVERIFY(f.wait_finished());
        QCOMPARE(engine.runs.load(), started ? 2 : 1);
    }

    // A question about the running scan answered after the scan has ended is about results
    // now: it is asked again, and only a second Yes lets them go.
    void question_answered_after_the_scan_ended_is_asked_again_data()
    {
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("second");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("leaves");
        const QStringList both{"back_warning", "results_discard_warning"};
        QTest::newRow("results, kept") << true << int(QMessageBox::No) << both << false;
        QTest::newRow("results, let go") << true << int(QMessageBox::Yes) << both << true;
        QTest::newRow("nothing found") << false << int(QMessageBox::No) << QStringList{"back_warning"} << true;
    }

    void question_answered_after_the_scan_ended_is_asked_again()
    {
        QFETCH(bool, found);
        QFETCH(int, second);
        QFETCH(QStringList, keys);
        QFETCH(bool, leaves);
        page_fixture_s f;
        if (found)
            fill_fat(*f.engines);
        f.engines->fat.hold = true;
        QStringList asked;
        warning_box_hook = [&](const warning_request_s &r) {
            asked << r.key;
            if (r.key != QLatin1String("back_warning"))
                return second;
            // The user reads the question while the scan runs to its end.
            f.engines->fat.hold = false;
            return f.wait_finished() ? int(QMessageBox::Yes) : int(QMessageBox::No);
        };
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QCOMPARE(f.page->may_discard_results("back_warning", f.page.get()), leaves);
        QCOMPARE(asked, keys);
        QVERIFY(!scan_running);
        QCOMPARE(f.page->catalogue().isEmpty(), !found);
    }

    // After a scan the keyboard is in its results: Enter or Space no longer land on Start, and
    // Start pressed from the keyboard asks before scanning again.
    void focus_goes_to_the_results()
    {
        page_fixture_s f;
        fill_fat(*f.engines);
        f.engines->fat.hold = true;
        f.page->show();
        f.page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.page.get()));
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        f.page->btn_pause->setFocus(Qt::TabFocusReason);
        f.engines->fat.hold = false;
        QVERIFY(f.wait_finished());
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused == f.page->table_view() || focused == f.page->tv_dirtree);
        f.page->btn_pause->setFocus(Qt::TabFocusReason);
        QTest::keyClick(f.page->btn_pause, Qt::Key_Space);
        QCOMPARE(f.boxes, QStringList{"results_discard_warning"});
        QCOMPARE(f.engines->fat.runs.load(), 1);
        QVERIFY(!f.page->catalogue().isEmpty());
    }

    void closing_during_a_scan_stops_and_joins_it()
    {
        auto *f = new page_fixture_s;
        f->engines->fat.hold = true;
        QCOMPARE(f->page->begin_scan(test_volume("FAT16"), 0), 0);
        f->page->on_pause_clicked(); // paused engines must end too
        recovery_base_c *engine = &f->engines->fat;
        f->page->shutdown();
        QVERIFY(!engine->isRunning());
        QVERIFY(!scan_running);
        delete f; // destroys the page and its engines without waiting for anything else
    }

    // A new scan starts with an empty preview: the last results' file is not shown over the
    // next scan's empty tree.
    void a_new_scan_shows_no_old_preview()
    {
        page_fixture_s f;
        f.page->show();
        fill_fat(*f.engines);
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        f.page->on_tree_clicked(first_level(*f.page));
        QVERIFY(click_row(*f.page, f.page->table_model()->index(row_of(*f.page, "note.txt"), 1)));
        QVERIFY(f.page->preview_ready());
        QVERIFY(!f.page->preview_shown_text().isEmpty());
        f.page->reset_page();
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 1), 0);
        QVERIFY(!f.page->preview_ready());
        QVERIFY(f.page->preview_shown_text().isEmpty());
        const QImage shot = f.page->grab().toImage();
        const QRect area = f.page->preview_rect();
        for (int y = area.top(); y < area.top() + 30; ++y)
            for (int x = area.left(); x < area.left() + 200; ++x)
                QVERIFY2(qGray(shot.pixel(x, y)) > 200, qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
        QVERIFY(f.wait_finished());
    }

    void tree_click_fills_table_and_row_click_previews()
    {
        page_fixture_s f;
        f.page->show();
        fill_fat(*f.engines);
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        QVERIFY(f.page->tv_dirtree->isExpanded(f.page->tree_model()->index(0, 0)));
        f.page->on_tree_clicked(first_level(*f.page));
        QCOMPARE(f.page->items().size(), 4);
        QVERIFY(!f.page->header_view()->all_ticked);

        // A picture: drawn scaled to the preview height, centred over the preview area.
        QVERIFY(click_row(*f.page, f.page->table_model()->index(row_of(*f.page, "pic.png"), 1)));
        QVERIFY(f.page->preview_ready());
        QVERIFY(QDir(temp_.path()).isEmpty()); // read into memory: no copy is left behind
        QImage shot = f.page->grab().toImage();
        // 600 high: preview 172 px high, 344 wide, left (800 - 344 - 222) / 2 + 212 = 329.
        QCOMPARE(QColor(shot.pixel(329 + 172, 84 + 86)), QColor(Qt::red));
        QCOMPARE(QColor(shot.pixel(320, 84 + 86)), QColor(Qt::white));
        QCOMPARE(QColor(shot.pixel(329 + 344 + 5, 84 + 86)), QColor(Qt::white));

        // Text: some dark pixels appear in the preview area.
        QVERIFY(click_row(*f.page, f.page->table_model()->index(row_of(*f.page, "note.txt"), 1)));
        QVERIFY(f.page->preview_ready());
        shot = f.page->grab().toImage();
        bool ink = false;
        for (int y = 84; y < 110 && !ink; ++y)
            for (int x = 217; x < 400 && !ink; ++x)
                ink = qGray(shot.pixel(x, y)) < 128;
        QVERIFY(ink);

        // A picture far wider than the area is scaled down to its width, not cut: 2000 x 100 in
        // 568 x 172 becomes 568 x 28, so the red reaches both edges and stops below 84 + 28.
        const int pic = row_of(*f.page, "pic.png");
        f.engines->fat.contents[11] = red_png(2000, 100);
        QVERIFY(click_row(*f.page, f.page->table_model()->index(pic, 1)));
        shot = f.page->grab().toImage();
        QCOMPARE(QColor(shot.pixel(217 + 2, 84 + 10)), QColor(Qt::red));
        QCOMPARE(QColor(shot.pixel(217 + 565, 84 + 10)), QColor(Qt::red));
        QCOMPARE(QColor(shot.pixel(217 + 284, 84 + 40)), QColor(Qt::white));

        // A text longer than the area: only whole lines are drawn, the band below the last one
        // that fits stays white.
        QByteArray lines;
        for (int i = 0; i < 40; ++i)
            lines += "MMMMMMMM\n";
        f.engines->fat.contents[10] = lines;
        QVERIFY(click_row(*f.page, f.page->table_model()->index(row_of(*f.page, "note.txt"), 1)));
        shot = f.page->grab().toImage();
        const qreal line_height = QFontMetricsF(QFont(QStringLiteral("Verdana"), 10)).height();
        const int fits = int(172 / line_height);
        auto ink_in_rows = [&](int top, int bottom) {
            for (int y = top; y < bottom; ++y)
                for (int x = 217; x < 300; ++x)
                    if (qGray(shot.pixel(x, y)) < 128)
                        return true;
            return false;
        };
        QVERIFY(ink_in_rows(84, 84 + int(line_height)));
        QVERIFY(!ink_in_rows(84 + int(fits * line_height) + 1, 84 + 172));

        // A name from the disk cannot leave the preview's private folder.
        QVERIFY(click_row(*f.page, f.page->table_model()->index(row_of(*f.page, "../escape.txt"), 1)));
        QVERIFY(f.page->preview_ready());
        QVERIFY(!QFile::exists(QDir(temp_.path()).filePath("../escape.txt")));
        QVERIFY(QDir(temp_.path()).isEmpty());
    }

    // The filter row: the tree keeps only folders that hold or lead to a file let through, the
    // table lists only those, "select all" ticks only them, and a field that cannot be read is
    // marked and left out.
    void filters_shape_tree_and_table()
    {
        page_fixture_s f;
        f.page->show();
        fill_fat(*f.engines);
        for (fat_entry_s e : {fat_dir(4, 0, "PICS"), fat_file(20, 4, "x.jpg", 2000000), fat_file(21, 0, "root.txt", 5)})
            f.engines->fat_result.insert(e.first_cluster, e);
        f.engines->fat.contents[11] = "png bytes";
        filter_bar_c *bar = f.page->filter_bar();
        f.engines->fat.hold = true;
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        bar->search_edit()->setText(QStringLiteral("*.PNG")); // typed while the scan runs: used when it ends
        f.engines->fat.hold = false;
        QVERIFY(f.wait_finished());
        TreeModel *tree = f.page->tree_model();
        auto folders = [&] {
            QStringList n;
            TreeModel *m = f.page->tree_model();
            for (int i = 0; i < m->rowCount(m->index(0, 0)); ++i)
                n << TreeModel::node_of(m->index(i, 0, m->index(0, 0)))->name;
            n.sort(); // the fake index keeps no order among folders
            return n;
        };
        auto listed = [&](const QString &folder) {
            TreeModel *m = f.page->tree_model();
            const QModelIndex top = m->index(0, 0);
            QModelIndex at = top;
            for (int i = 0; !folder.isEmpty() && i < m->rowCount(top); ++i)
                if (TreeModel::node_of(m->index(i, 0, top))->name == folder)
                    at = m->index(i, 0, top);
            f.page->on_tree_clicked(at);
            return item_names(*f.page);
        };
        QAbstractItemModelTester tester(tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(folders(), QStringList{"DOCS"});
        // With a filter the top lists every match of the volume; root.txt is not one.
        QCOMPARE(listed(QString()), QStringList{"pic.png"});
        QVERIFY(f.page->flat_view());
        QCOMPARE(listed("DOCS"), QStringList{"pic.png"});

        bar->search_edit()->clear();
        bar->kind_box()->setCurrentIndex(bar->kind_box()->findData(uint(file_kind_picture)));
        QCOMPARE(folders(), (QStringList{"DOCS", "PICS"}));
        QCOMPARE(listed("PICS"), QStringList{"x.jpg"});

        bar->kind_box()->setCurrentIndex(0);
        bar->min_size_edit()->setText(QStringLiteral("1M"));
        QCOMPARE(folders(), (QStringList{"DOCS", "PICS"}));
        QCOMPARE(listed("DOCS"), QStringList{"big.bin"});
        bar->max_size_edit()->setText(QStringLiteral("1.9M"));
        QCOMPARE(folders(), QStringList{});
        QCOMPARE(f.page->tree_model()->rowCount(), 1); // "/" stays, with nothing below it
        QVERIFY(!f.page->nothing_found()); // filtered out is not "found nothing"

        bar->max_size_edit()->clear();
        bar->min_size_edit()->setText(QStringLiteral("1X"));
        QVERIFY(!bar->min_size_edit()->styleSheet().isEmpty());
        QVERIFY(!bar->filter().active());
        QCOMPARE(folders(), (QStringList{"DOCS", "PICS"}));
        QCOMPARE(listed(QString()), QStringList{"root.txt"});

        // Select all ticks what is shown, and recovery writes only that.
        bar->min_size_edit()->clear();
        bar->search_edit()->setText(QStringLiteral("pic"));
        QCOMPARE(listed("DOCS"), QStringList{"pic.png"});
        QTemporaryDir out;
        f.folder_answer = out.path();
        f.page->on_check_all(true);
        f.page->on_recovery_clicked();
        QVERIFY(QTest::qWaitFor([&] { return !f.opened.isEmpty(); }, 10000));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"pic.png"});
    }

    // The handle between tree and files gives the tree the width it is dragged to, within
    // limits, and the next page (the next start) keeps it.
    void tree_width_is_dragged_and_kept()
    {
        QTemporaryDir dir;
        app_settings = std::make_unique<QSettings>(dir.filePath("VornRecovery.ini"), QSettings::IniFormat);
        const auto drag = [](QWidget *handle, int dx) {
            const QPointF at(handle->width() / 2.0, 50);
            const QPointF global = handle->mapToGlobal(at);
            QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(handle, &press);
            const QPointF to = at + QPointF(dx, 0);
            QMouseEvent move(QEvent::MouseMove, to, global + QPointF(dx, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(handle, &move);
            QMouseEvent release(QEvent::MouseButtonRelease, to, global + QPointF(dx, 0), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QApplication::sendEvent(handle, &release);
        };
        {
            page_fixture_s f;
            f.page->show();
            const int start = f.page->tree_width();
            QCOMPARE(f.page->tv_dirtree->width(), start);
            drag(f.page->tree_splitter(), 60);
            QCOMPARE(f.page->tree_width(), start + 60);
            QCOMPARE(f.page->tv_dirtree->width(), start + 60);
            QCOMPARE(f.page->table_view()->x(), start + 60 + 19);
            QCOMPARE(f.page->preview_rect().x(), start + 60 + 24);
            drag(f.page->tree_splitter(), -1000); // the tree keeps a usable width
            QCOMPARE(f.page->tree_width(), 120);
            drag(f.page->tree_splitter(), 2000); // and the files at least half
            QCOMPARE(f.page->tree_width(), 800 / 2 - 19);
            drag(f.page->tree_splitter(), -100);
        }
        page_fixture_s again;
        again.page->show();
        QCOMPARE(again.page->tree_width(), 800 / 2 - 19 - 100);
        app_settings.reset();
    }

    // The strip names the scan and its source, so that a page left open says what it shows.
    void heading_names_mode_and_source_data()
    {
        QTest::addColumn<int>("deep");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("found"); // a partition the search found, read through its byte range
        QTest::newRow("quick, image") << 0 << QString() << QStringLiteral("Quick scan: vol.img (FAT16)") << false;
        QTest::newRow("deep, labelled") << 1 << QStringLiteral("CARD") << QStringLiteral("Deep scan: CARD \u2013 vol.img (FAT16)")
                                        << false;
        QTest::newRow("found partition") << 0 << QStringLiteral("HOLIDAY")
                                         << QStringLiteral("Quick scan: HOLIDAY \u2013 disk.img from sector 36864 (FAT16)") << true;
    }
    void heading_names_mode_and_source()
    {
        QFETCH(int, deep);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        QFETCH(bool, found);
        page_fixture_s f;
        QVERIFY(f.page->heading_text().isEmpty());
        volume_item_s v = test_volume("FAT16");
        QTemporaryDir where; // gone with the test: later ones count what the temporary folder holds
        if (found) {
            const QString disk = where.filePath(QStringLiteral("disk.img"));
            QVERIFY(test_write_file(disk, QByteArray(4096, '\0')));
            v = test_volume("FAT16", platform_range_volume_name(disk, 36864 * 512, 20 << 20));
        }
        v.label = label;
        QCOMPARE(f.page->begin_scan(v, deep), 0);
        QVERIFY(f.wait_finished());
        QCOMPARE(f.page->heading_text(), expected);
    }

    // A filter that matches nothing says so; a date field typed wrong and cleared again leaves
    // the user in the folder they were in; the next scan starts with no filter and no ticks.
    void filter_edges_and_a_new_scan()
    {
        page_fixture_s f;
        f.page->show();
        fill_fat(*f.engines);
        filter_bar_c *bar = f.page->filter_bar();
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        const QModelIndex docs = first_level(*f.page);
        f.page->tv_dirtree->setCurrentIndex(docs);
        const QStringList in_docs = item_names(*f.page);
        QCOMPARE(in_docs.size(), 4);
        const auto current_folder = [&] { return TreeModel::node_of(f.page->tv_dirtree->currentIndex())->name; };

        bar->search_edit()->setText(QStringLiteral("nothing like it"));
        QVERIFY(f.page->items().isEmpty());
        QVERIFY(f.page->no_match_label()->isVisibleTo(f.page.get()));
        bar->search_edit()->clear();
        QVERIFY(!f.page->no_match_label()->isVisibleTo(f.page.get()));
        QCOMPARE(current_folder(), QStringLiteral("DOCS"));

        for (const char *typed : {"2024-13-45", "yesterday", "2024-05"}) {
            bar->since_edit()->setText(QString::fromLatin1(typed));
            QCOMPARE(current_folder(), QStringLiteral("DOCS"));
            bar->since_edit()->clear();
            QCOMPARE(current_folder(), QStringLiteral("DOCS"));
            QCOMPARE(item_names(*f.page), in_docs);
        }

        bar->deleted_box()->setChecked(true);
        bar->kind_box()->setCurrentIndex(bar->kind_box()->findData(uint(file_kind_picture)));
        f.page->on_check_all(true);
        QVERIFY(f.page->header_view()->all_ticked);
        f.box_answer = QMessageBox::Yes;
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        QVERIFY(!bar->filter().active());
        QVERIFY(!bar->deleted_box()->isChecked());
        QCOMPARE(bar->kind_box()->currentIndex(), 0);
        QVERIFY(f.page->ticked_ids().isEmpty());
        QVERIFY(!f.page->header_view()->all_ticked);
        f.page->on_tree_clicked(first_level(*f.page));
        QCOMPARE(item_names(*f.page).size(), 4);
    }

    // Previews read into memory and write nothing anywhere: a text shows its head however large
    // the file is (the engine is stopped at the head), a picture is decoded whole up to 32 MiB
    // and past that the area says why; a temporary folder on the scanned volume is no obstacle.
    void preview_reads_into_memory_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("size"); // as the scan reports it
        QTest::addColumn<bool>("temp_on_volume");
        QTest::addColumn<bool>("ready");
        QTest::newRow("small text") << "note.txt" << 11u << false << true;
        QTest::newRow("text of 5 MiB + 1: its head") << "note.txt" << 5242881u << false << true;
        QTest::newRow("temporary folder on the volume") << "note.txt" << 11u << true << true;
        QTest::newRow("picture of 32 MiB") << "pic.png" << 0x2000000u << false << true;
        QTest::newRow("picture beyond 32 MiB") << "pic.png" << 0x2000001u << false << false;
    }

    void preview_reads_into_memory()
    {
        QFETCH(QString, name);
        QFETCH(uint, size);
        QFETCH(bool, temp_on_volume);
        QFETCH(bool, ready);
        page_fixture_s f;
        fill_fat(*f.engines);
        const uint32_t id = name == QLatin1String("note.txt") ? 10 : 11;
        f.engines->fat_result[id].size = size;
        if (id == 10)
            f.engines->fat.contents[10] = QByteArray(int(size), 'a');
        volume_item_s v = test_volume("FAT16");
        if (temp_on_volume)
            v.mount_point = QDir::tempPath();
        QCOMPARE(f.page->begin_scan(v, 0), 0);
        QVERIFY(f.wait_finished());
        f.page->on_tree_clicked(first_level(*f.page));
        const QStringList temp_before = QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(click_row(*f.page, f.page->table_model()->index(row_of(*f.page, name), 2)));
        QCOMPARE(f.page->preview_ready(), ready);
        if (!ready)
            QCOMPARE(f.page->preview_message(), text_for("preview_too_large").arg(format_size(0x2000000)));
        else
            QVERIFY(f.page->preview_message().isEmpty());
        if (ready && id == 10)
            QCOMPARE(f.page->preview_shown_text(), QString(int(std::min<uint>(size, 8192)), QLatin1Char('a')));
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), temp_before);
        // A click on the tree forgets the preview.
        f.page->on_tree_clicked(first_level(*f.page));
        QVERIFY(!f.page->preview_ready());
        QVERIFY(f.page->preview_message().isEmpty());
    }

    void tick_column_click_flips_tick_and_previews()
    {
        page_fixture_s f;
        fill_fat(*f.engines);
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        f.page->on_tree_clicked(first_level(*f.page));
        const int row = row_of(*f.page, "note.txt");
        QVERIFY(click_row(*f.page, f.page->table_model()->index(row, 0)));
        QVERIFY(f.page->items()[row].ticked);
        QVERIFY(f.page->preview_ready());
        QVERIFY(click_row(*f.page, f.page->table_model()->index(row, 0)));
        QVERIFY(!f.page->items()[row].ticked);
        // Check-all through the header press, and a sort after it starts ascending.
        f.page->on_check_all(true);
        for (const auto &i : f.page->items())
            QVERIFY(i.ticked);
    }

    // The table starts sorted by name, ascending, and the header marks it; a press on the sorted
    // column flips it, a press on another starts that one ascending. Clicking another folder keeps
    // the chosen order. The columns fill the table's width.
    void table_sort_order_and_width()
    {
        page_fixture_s f;
        f.page->show();
        fill_fat(*f.engines);
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        f.page->on_tree_clicked(first_level(*f.page));
        auto names = [&] { return item_names(*f.page); };
        const QStringList by_name{"../escape.txt", "big.bin", "note.txt", "pic.png"};
        QCOMPARE(names(), by_name);
        QCOMPARE(f.page->header_view()->sorted_column, 1);
        QVERIFY(f.page->header_view()->sorted_ascending);
        f.page->on_sort_column(1);
        QCOMPARE(names(), (QStringList{"pic.png", "note.txt", "big.bin", "../escape.txt"}));
        QVERIFY(!f.page->header_view()->sorted_ascending);
        f.page->on_sort_column(2); // sizes 4, 11, png, 5 MiB + 1
        QCOMPARE(names().first(), QStringLiteral("../escape.txt"));
        QCOMPARE(names().last(), QStringLiteral("big.bin"));
        QCOMPARE(f.page->header_view()->sorted_column, 2);
        QVERIFY(f.page->header_view()->sorted_ascending);
        f.page->on_tree_clicked(first_level(*f.page));
        QCOMPARE(names().last(), QStringLiteral("big.bin"));

        // Every column has its width after each new list, and together they fill the table.
        MyHeaderView *header = f.page->header_view();
        QCOMPARE(header->sectionSize(0), 33);
        int total = 0;
        for (int c = 0; c < header->count(); ++c)
            total += header->sectionSize(c);
        QCOMPARE(total, f.page->table_view()->viewport()->width());
        QVERIFY(!f.page->table_view()->horizontalScrollBar()->isVisible());
    }

    void recovery_writes_exactly_the_ticked_files()
    {
        page_fixture_s f;
        fill_fat(*f.engines);
        QTemporaryDir out;
        f.folder_answer = out.path();
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        f.page->on_tree_clicked(first_level(*f.page));

        f.page->on_recovery_clicked(); // nothing ticked
        QCOMPARE(f.boxes, QStringList{"recovery_check_warning"});
        QVERIFY(f.folder_starts.isEmpty());

        for (const char *name : {"note.txt", "pic.png", "../escape.txt"})
            QVERIFY(click_row(*f.page, f.page->table_model()->index(row_of(*f.page, name), 0)));
        f.page->on_recovery_clicked();
        QCOMPARE(f.folder_starts, QStringList{QDir::homePath()});
        QVERIFY(f.page->recovery_worker());
        QVERIFY(QTest::qWaitFor([&] { return !f.opened.isEmpty(); }, 10000));
        QCOMPARE(f.opened, QStringList{out.path()});
        QStringList written = QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(written, (QStringList{".._escape.txt", "note.txt", "pic.png"}));
        QCOMPARE(test_read_file(QDir(out.path()).filePath("note.txt")), QByteArray("hello world"));
        QCOMPARE(test_read_file(QDir(out.path()).filePath("pic.png")), f.engines->fat.contents[11]);
        QVERIFY(!QFile::exists(QDir(out.path()).filePath("../escape.txt")));
        // Every file written: a summary with the count and the folder.
        QVERIFY(QTest::qWaitFor([&] { return f.boxes.size() == 2; }, 10000));
        QCOMPARE(f.boxes.last(), QStringLiteral("recovery_done"));
        QVERIFY(f.box_texts.last().contains(QStringLiteral("3")));
        QVERIFY(f.box_texts.last().contains(out.path()));
    }

    void recovery_questions_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("same_device");
        QTest::addColumn<int>("confirm"); // the answer to "recover N files (size) into folder?"
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("started");
        const int yes = QMessageBox::Yes, no = QMessageBox::No;
        QTest::newRow("folder cancelled") << true << false << yes << QStringList{} << false << false;
        QTest::newRow("other device") << false << false << yes << QStringList{} << true << true;
        QTest::newRow("other device, not confirmed") << false << false << no << QStringList{} << true << false;
        // A folder on the scanned volume is refused and another one asked for.
        QTest::newRow("same device, then cancelled") << true << true << yes << QStringList{"recovery_on_source"}
                                                     << false << false;
        QTest::newRow("same device, then another") << false << true << yes << QStringList{"recovery_on_source"}
                                                   << true << true;
    }

    void recovery_questions()
    {
        QFETCH(bool, cancel);
        QFETCH(bool, same_device);
        QFETCH(int, confirm);
        QFETCH(QStringList, boxes);
        QFETCH(bool, asked);
        QFETCH(bool, started);
        page_fixture_s f;
        fill_fat(*f.engines);
        // /dev/shm is a file system of its own, apart from the one the temporary folder is on.
        QTemporaryDir out(QStringLiteral("/dev/shm/vorn-out-XXXXXX"));
        QVERIFY(out.isValid());
        const QString on_volume = QDir(temp_.path()).filePath(QStringLiteral("rec"));
        if (same_device)
            f.folder_queue << on_volume;
        f.folder_answer = cancel ? QString() : out.path();
        f.confirm_answer = QMessageBox::StandardButton(confirm);
        // A mounted volume: its mount point's file system is the one the folder is on.
        volume_item_s v = test_volume("FAT16");
        v.mount_point = same_device ? temp_.path() : QStringLiteral("/nonexistent");
        QCOMPARE(f.page->begin_scan(v, 0), 0);
        QVERIFY(f.wait_finished());
        f.page->on_tree_clicked(first_level(*f.page));
        f.page->on_check_all(true);
        f.page->on_recovery_clicked();
        QCOMPARE(f.boxes, boxes);
        if (same_device) {
            QVERIFY(f.box_texts.first().contains(on_volume));
            QVERIFY(!QFileInfo::exists(on_volume)); // refused before anything was created
        }
        // The question names how many files, how many bytes and where.
        uint64_t bytes = 0;
        for (const recovery_item_s &i : f.page->items())
            bytes += i.size;
        QCOMPARE(f.confirm_texts, asked ? QStringList{text_for("recovery_confirm").arg(4).arg(format_size(bytes)).arg(out.path())}
                                        : QStringList{});
        QCOMPARE(bool(f.page->recovery_worker()), started);
        if (started)
            QVERIFY(QTest::qWaitFor([&] { return !f.opened.isEmpty(); }, 10000));
        else
            QVERIFY(QDir(out.path()).isEmpty());
    }

    void partial_and_failed_files_are_reported()
    {
        page_fixture_s f;
        fill_fat(*f.engines);
        f.engines->fat.partial_ids.insert(10);
        f.engines->fat.contents.remove(12);
        QTemporaryDir out;
        f.folder_answer = out.path();
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        f.page->on_tree_clicked(first_level(*f.page));
        f.page->on_check_all(true);
        f.page->on_recovery_clicked();
        QVERIFY(QTest::qWaitFor([&] { return !f.boxes.isEmpty(); }, 10000));
        QCOMPARE(f.boxes, QStringList{"recovery_partial_warning"});
        // The counts, then the partial file by name (the engine found it incomplete: no ranges),
        // then the failed one with its reason.
        QString partial_name, failed_name;
        for (const recovery_item_s &item : f.page->items()) {
            if (item.file_id == 10)
                partial_name = item.name;
            if (item.file_id == 12)
                failed_name = item.name;
        }
        QVERIFY(!partial_name.isEmpty() && !failed_name.isEmpty());
        QCOMPARE(f.box_texts[0], text_for("recovery_partial_warning").arg(2).arg(1).arg(1).arg(out.path()) +
                                     QStringLiteral("\n\n") + text_for("recovery_partial_list") + QLatin1Char('\n') +
                                     partial_name + QStringLiteral("\n\n") + text_for("recovery_failed_list").arg(1) +
                                     QLatin1Char('\n') + failed_name + QStringLiteral(": its data could not be read"));
        QVERIFY(!f.box_texts[0].contains(QLatin1Char('%')));
        QVERIFY(f.page->status_text().startsWith(text_for("recovery_reading"))); // recovery over
        QCOMPARE(f.page->recovery_worker()->written(), 2);
        QCOMPARE(f.page->recovery_worker()->partial(), 1);
        QCOMPARE(f.page->recovery_worker()->failed(), 1);
        QCOMPARE(test_read_file(QDir(out.path()).filePath("note.txt")), QByteArray("hello"));
    }

    void ntfs_files_come_from_the_engine_or_their_live_path()
    {
        page_fixture_s f;
        QTemporaryDir live, out;
        test_write_file(live.filePath("alive.txt"), "still here");
        auto &r = f.engines->ntfs_result;
        r.insert(5, ntfs_entry(5, 5, ".", ntfs_flag_directory));
        r.insert(40, ntfs_entry(40, 5, "docs", ntfs_flag_directory));
        r.insert(41, ntfs_entry(41, 40, "gone.txt", ntfs_flag_file | ntfs_flag_deleted, 4));
        r.insert(42, ntfs_entry(42, 40, "alive.txt", ntfs_flag_file, 10));
        r.insert(43, ntfs_entry(43, 40, "orphan.txt", ntfs_flag_file, 10));
        f.engines->ntfs.contents[41] = "gone";
        f.engines->ntfs.live_paths[42] = live.filePath("alive.txt");
        f.folder_answer = out.path();
        QCOMPARE(f.page->begin_scan(test_volume("NTFS"), 0), 0);
        QVERIFY(f.wait_finished());
        f.page->on_tree_clicked(first_level(*f.page));
        QCOMPARE(f.page->items().size(), 3);
        f.page->on_check_all(true);
        f.page->on_recovery_clicked();
        QVERIFY(QTest::qWaitFor([&] { return !f.opened.isEmpty(); }, 10000));
        QCOMPARE(test_read_file(out.filePath("gone.txt")), QByteArray("gone"));
        QCOMPARE(test_read_file(out.filePath("alive.txt")), QByteArray("still here"));
        QVERIFY(!QFile::exists(out.filePath("orphan.txt")));
        QCOMPARE(f.page->recovery_worker()->failed(), 1);
    }

    // The free-space check counts the ticked files of every folder, not only those on screen: a
    // small file ticked here and a huge one ticked in another folder do not fit.
    void free_space_counts_ticks_in_every_folder()
    {
        page_fixture_s f;
        QTemporaryDir out;
        const int64_t free = recovery_free_bytes(out.path());
        QVERIFY(free > 0);
        auto &r = f.engines->ntfs_result;
        r.insert(5, ntfs_entry(5, 5, ".", ntfs_flag_directory));
        r.insert(40, ntfs_entry(40, 5, "small", ntfs_flag_directory));
        r.insert(50, ntfs_entry(50, 5, "large", ntfs_flag_directory));
        r.insert(41, ntfs_entry(41, 40, "note.txt", ntfs_flag_file | ntfs_flag_deleted, 4));
        // Far more than is free, whatever other tests meanwhile write or remove there.
        r.insert(51, ntfs_entry(51, 50, "disk.vhd", ntfs_flag_file | ntfs_flag_deleted, free * 4 + (int64_t(1) << 40)));
        f.engines->ntfs.contents[41] = "note";
        f.folder_answer = out.path();
        QCOMPARE(f.page->begin_scan(test_volume("NTFS"), 0), 0);
        QVERIFY(f.wait_finished());
        for (int row : {0, 1}) {
            f.page->on_tree_clicked(first_level(*f.page, row));
            f.page->on_check_all(true);
        }
        // On screen: the folder with the small file.
        for (int row : {0, 1}) {
            f.page->on_tree_clicked(first_level(*f.page, row));
            if (item_names(*f.page) == QStringList{"note.txt"})
                break;
        }
        QCOMPARE(item_names(*f.page), QStringList{"note.txt"});
        f.page->on_recovery_clicked();
        QCOMPARE(f.boxes, QStringList{"recovery_space_query"});
        QVERIFY(!f.page->recovery_worker()); // No: nothing started
    }

    // A scan file on the scanned volume is refused before it is created; another place is asked for.
    void scan_file_on_the_scanned_volume()
    {
        page_fixture_s f;
        f.engines->raw_result = {raw_entry(0, "jpg", 10)};
        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/vorn-sav-XXXXXX"));
        QVERIFY(elsewhere.isValid());
        const QString on_volume = temp_.filePath("on-volume.sav");
        f.file_queue << on_volume;
        f.file_answer = elsewhere.filePath("scan.sav");
        volume_item_s v = test_volume("FAT16");
        v.mount_point = temp_.path();
        QCOMPARE(f.page->begin_scan(v, 1), 0);
        QVERIFY(f.wait_finished());
        f.page->on_save_result_clicked();
        QCOMPARE(f.boxes, (QStringList{"scan_save_on_source", "scan_saved"}));
        QVERIFY(f.box_texts.first().contains(on_volume));
        QCOMPARE(f.engines->saved_paths, QStringList{f.file_answer});
        QVERIFY(!QFileInfo::exists(on_volume));
    }

    // A source that does not answer: the preview is read on its own thread, into memory; meanwhile
    // the page says it is reading and goes on working, and the answer for a row the user has left
    // is dropped. Nothing is written, not even in the runtime folder.
    void preview_of_a_slow_source_keeps_the_page_working()
    {
        QTemporaryDir run;
        const QByteArray old_run = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run.path()));
        page_fixture_s f;
        f.page->show();
        fill_fat(*f.engines);
        for (fat_entry_s e : {fat_dir(4, 0, "PICS"), fat_file(20, 4, "x.txt", 3)})
            f.engines->fat_result.insert(e.first_cluster, e);
        f.engines->fat.contents[20] = "xyz";
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        const QModelIndex docs = first_level(*f.page, TreeModel::node_of(first_level(*f.page))->name == "DOCS" ? 0 : 1);
        const QModelIndex pics = first_level(*f.page, docs.row() == 0 ? 1 : 0);
        f.page->on_tree_clicked(docs);

        f.engines->fat.stall_reads = true;
        f.page->on_list_clicked(f.page->table_model()->index(row_of(*f.page, "note.txt"), 1));
        QVERIFY(f.page->preview_busy());
        QCOMPARE(f.page->preview_message(), text_for("preview_reading"));
        QVERIFY(QTest::qWaitFor([&] { return f.engines->fat.in_read.load(); }, 10000));
        // The read has no file to go to: the engine hands its bytes to memory.
        QVERIFY(QDir(run.path()).isEmpty());
        {
            QMutexLocker hold(&f.engines->fat.destinations_lock);
            QCOMPARE(f.engines->fat.destinations.last(), QStringLiteral("note.txt"));
        }
        // The window goes on: timers fire, it paints, another folder is listed.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(5);
        QVERIFY(QTest::qWaitFor([&] { return ticks >= 5; }, 10000));
        QVERIFY(f.engines->fat.in_read);
        f.page->grab();
        f.page->tv_dirtree->setCurrentIndex(pics);
        QCOMPARE(item_names(*f.page), QStringList{"x.txt"});
        QVERIFY(!f.page->preview_busy()); // the row it was reading for is no longer shown
        QVERIFY(f.engines->fat.in_read);

        f.engines->fat.stall_reads = false;
        QVERIFY(QTest::qWaitFor([&] { return !f.engines->fat.in_read.load(); }, 10000));
        QTest::qWait(50); // the dropped answer arrives
        QVERIFY(!f.page->preview_ready());
        QVERIFY(click_row(*f.page, f.page->table_model()->index(0, 1)));
        QVERIFY(f.page->preview_ready());
        QVERIFY(QDir(run.path()).isEmpty());
        QCOMPARE(QDir(temp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QFileInfo(run.path()).fileName()}); // the test's own runtime folder only
        qputenv("XDG_RUNTIME_DIR", old_run);
    }

    // From the keyboard: arrows in the tree list the new folder's files, arrows in the table
    // preview without ticking, Space ticks, Enter on a folder goes into its files.
    void keyboard_in_tree_and_table()
    {
        page_fixture_s f;
        f.page->show();
        fill_fat(*f.engines);
        for (fat_entry_s e : {fat_dir(4, 0, "PICS"), fat_file(20, 4, "x.txt", 3), fat_file(21, 0, "root.txt", 5)})
            f.engines->fat_result.insert(e.first_cluster, e);
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 0), 0);
        QVERIFY(f.wait_finished());
        QTreeView *tree = f.page->tv_dirtree;
        QCOMPARE(item_names(*f.page), QStringList{"root.txt"}); // "/" is current
        QTest::keyClick(tree, Qt::Key_Down);
        const QString first = TreeModel::node_of(tree->currentIndex())->name;
        QCOMPARE(item_names(*f.page).size(), first == "DOCS" ? 4 : 1);
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(item_names(*f.page).size(), first == "DOCS" ? 1 : 4);
        QTest::keyClick(tree, Qt::Key_Up);
        QCOMPARE(TreeModel::node_of(tree->currentIndex())->name, first);
        // Space on a folder ticks all its files.
        QTest::keyClick(tree, Qt::Key_Space);
        QCOMPARE(f.page->ticked_ids().size(), first == "DOCS" ? 4 : 1);
        QTest::keyClick(tree, Qt::Key_Space);
        QVERIFY(f.page->ticked_ids().isEmpty());

        if (first != "DOCS")
            QTest::keyClick(tree, Qt::Key_Down);
        QTest::keyClick(tree, Qt::Key_Return);
        MyQTableView *table = f.page->table_view();
        QCOMPARE(table->currentIndex().row(), 0);
        QVERIFY(QTest::qWaitFor([&] { return !f.page->preview_busy(); }, 10000));
        QCOMPARE(f.page->preview_item().name, QStringLiteral("../escape.txt"));
        QTest::keyClick(table, Qt::Key_Down); // big.bin: larger than any preview, shown from its head
        QVERIFY(QTest::qWaitFor([&] { return !f.page->preview_busy(); }, 10000));
        QCOMPARE(f.page->preview_item().name, QStringLiteral("big.bin"));
        QCOMPARE(f.page->preview_shown_text(), QStringLiteral("big"));
        QTest::keyClick(table, Qt::Key_Down);
        QVERIFY(QTest::qWaitFor([&] { return !f.page->preview_busy(); }, 10000));
        QCOMPARE(f.page->preview_item().name, QStringLiteral("note.txt"));
        QVERIFY(f.page->preview_ready());
        QVERIFY(f.page->ticked_ids().isEmpty()); // moving never ticks, in any column
        table->setCurrentIndex(f.page->table_model()->index(table->currentIndex().row(), 0));
        QTest::keyClick(table, Qt::Key_Down);
        QVERIFY(f.page->ticked_ids().isEmpty());
        QTest::keyClick(table, Qt::Key_Space);
        QCOMPARE(f.page->ticked_ids().size(), 1);
        QVERIFY(f.page->items()[table->currentIndex().row()].ticked);
        QTest::keyClick(table, Qt::Key_Space);
        QVERIFY(f.page->ticked_ids().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !f.page->preview_busy(); }, 10000));
    }

    void deep_scan_save_and_load()
    {
        page_fixture_s f;
        f.engines->raw_result = {raw_entry(0, "jpg", 10), raw_entry(1, "doc", 20), raw_entry(2, "jpg", 30)};
        f.engines->raw.hold = true;
        f.file_answer = temp_.filePath("scan.sav");
        QCOMPARE(f.page->begin_scan(test_volume("FAT16"), 1), 0);
        QVERIFY(!f.page->btn_filter->isEnabled());
        f.page->on_save_result_clicked(); // refused while the index is being filled
        QVERIFY(f.engines->saved_paths.isEmpty());
        f.engines->raw.hold = false;
        QVERIFY(f.wait_finished());
        QVERIFY(f.page->btn_filter->isEnabled());
        QCOMPARE(f.page->tree_model()->rowCount(f.page->tree_model()->index(0, 0)), 2);
        f.page->on_save_result_clicked();
        QCOMPARE(f.engines->saved_paths, QStringList{f.file_answer});
        QCOMPARE(f.boxes, QStringList{"scan_saved"});
        QVERIFY(f.box_texts.last().contains(f.file_answer));
        // A name without an extension gets ".sav", the one the open dialog lists.
        f.file_answer = temp_.filePath("scan");
        f.page->on_save_result_clicked();
        QCOMPARE(f.engines->saved_paths.last(), temp_.filePath("scan.sav"));
        // Typed without ".sav" over an existing NAME.sav: asked first (the dialog only knew NAME),
        // and No writes nothing.
        QVERIFY(test_write_file(temp_.filePath("kept.sav"), "an earlier scan"));
        f.file_answer = temp_.filePath("kept");
        f.boxes.clear();
        const qsizetype saves = f.engines->saved_paths.size();
        f.page->on_save_result_clicked();
        QCOMPARE(f.boxes, QStringList{"scan_overwrite_query"});
        QCOMPARE(f.engines->saved_paths.size(), saves);
        f.box_answer = QMessageBox::Yes;
        f.page->on_save_result_clicked();
        QCOMPARE(f.engines->saved_paths.last(), temp_.filePath("kept.sav"));
        f.box_answer = QMessageBox::No;
        QFile::remove(temp_.filePath("kept.sav"));
        // Starting again: the button stays in view but cannot be pressed until the scan ends.
        f.engines->raw.hold = true;
        f.box_answer = QMessageBox::Yes; // to the question about the results
        f.page->on_pause_clicked();
        f.box_answer = QMessageBox::No;
        QVERIFY(scan_running);
        QVERIFY(!f.page->btn_filter->isEnabled());
        f.engines->raw.hold = false;
        QVERIFY(f.wait_finished());
        f.boxes.clear();

        // Loading: the stored device must name a listed volume.
        const QList<volume_item_s> saved = volume_list;
        volume_list = {volume_item_s{}, test_volume("NTFS", "/images/disk.img#1")};
        f.engines->load_answer = QStringLiteral("/images/disk.img");
        QCOMPARE(f.page->load_scan_file(), 0);
        QCOMPARE(f.page->engine_kind(), 2);
        QCOMPARE(f.page->progress_value(), 1.0); // the loaded results are whole, not 0 %
        QCOMPARE(f.page->scan_volume().volume_name, QStringLiteral("/images/disk.img#1"));
        QCOMPARE(f.engines->raw.volume.volume_name, QStringLiteral("/images/disk.img#1"));
        QVERIFY(!f.page->btn_pause->isVisibleTo(f.page.get()));
        QVERIFY(!f.page->btn_filter->isVisibleTo(f.page.get()));
        QVERIFY(!f.page->btn_stop->isVisibleTo(f.page.get()));
        QVERIFY(!f.page->timer_active());
        QVERIFY(f.page->status_text().isEmpty()); // no claim of how much of the volume was read
        QVERIFY(f.boxes.isEmpty());
        TreeModel *tree = f.page->tree_model();
        QStringList names;
        for (int i = 0; i < tree->rowCount(tree->index(0, 0)); ++i)
            names << tree->index(i, 0, tree->index(0, 0)).data().toString();
        names.sort();
        QCOMPARE(names, (QStringList{"doc", "jpg"}));

        f.engines->load_answer = QStringLiteral("/images/other.img");
        QCOMPARE(f.page->load_scan_file(), -1);
        QCOMPARE(f.page->tree_model()->rowCount(), 0);
        QVERIFY(f.page->items().isEmpty());
        QCOMPARE(f.boxes, QStringList{"scan_volume_missing"});
        QVERIFY(f.box_texts.last().contains(QStringLiteral("/images/other.img")));
        f.engines->load_answer.clear(); // not a scan file
        QCOMPARE(f.page->load_scan_file(), -1);
        QCOMPARE(f.boxes.last(), QStringLiteral("scan_load_failed"));
        f.boxes.clear();
        f.file_answer.clear();
        QCOMPARE(f.page->load_scan_file(), -1);
        QVERIFY(f.boxes.isEmpty()); // cancelled: nothing to say
        volume_list = saved;
    }
};

QTEST_MAIN(test_results_page)
#include "test_results_page.moc"
