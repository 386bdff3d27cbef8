// Home, volume and drive pages: geometry, row painting, models, current rows; the progress bar
// and the warning box.

#include "gui_fixture.h"

#include "app/settings.h"
#include "app/translations.h"
#include "pages/drive_delegate.h"
#include "pages/drive_model.h"
#include "pages/drive_window.h"
#include "pages/home_window.h"
#include "pages/volume_delegate.h"
#include "pages/volume_model.h"
#include "pages/volume_window.h"
#include "skin/progress_bar.h"
#include "skin/rtl.h"
#include "skin/skinned_box.h"
#include "skin/warning_box.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The 800 by 30 row that the painting helpers draw into; column() below assumes the same width and
// height.
const QRect row_rect(0, 0, 800, 30);

// Paints one row of a model through a freshly built delegate onto white, so a test can read its
// pixels; the delegate needs a default constructor and reads only column 0 of the given row.
template <class Delegate, class Model>
QImage paint_row(const Model &model, int row, bool selected = false)
{
    // Premultiplied ARGB so pixelColor() reads back the same colours the delegate painted on the
    // white fill.
    QImage image(row_rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    QStyleOptionViewItem option;
    option.rect = row_rect;
    // Only the selected state is ever set; every other option field keeps its default.
    if (selected)
        option.state |= QStyle::State_Selected;
    Delegate().paint(&p, option, model.index(row, 0));
    return image;
}

// A channel must lead by more than 60 so that anti-aliased edges or pale tints do not count as red
// or green.
bool reddish(QColor c) { return c.red() > c.green() + 60; }
bool greenish(QColor c) { return c.green() > c.red() + 60; }

// The text drawn alone in the given font at a baseline, on a plain background.
QImage text_alone(const QString &text, const QFont &font, QPoint at)
{
    QImage image(row_rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(at, text);
    return image;
}

// Crops from from_x to the right edge at full height; the 800 and 30 are hard-coded to match
// row_rect.
QImage column(const QImage &image, int from_x) { return image.copy(from_x, 0, 800 - from_x, 30); }

} // namespace

class test_pages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every later slot reads translated texts, so the test language is loaded once into the
    // temporary directory, which lives as long as the test object.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        load_test_language(dir.path());
    }

    // Red is expected up to a fifth free and green above it; fill widths grow with used space,
    // e.g. 85 % used fills 213 pixels and a full volume 252, two less than the 254-pixel frame.
    void volume_row_layout_data()
    {
        QTest::addColumn<uint64_t>("total");
        QTest::addColumn<uint64_t>("free_bytes");
        QTest::addColumn<bool>("red");
        QTest::addColumn<int>("fill_width"); // -1: no fill
        QTest::addColumn<QString>("size_text");
        // an 800-pixel row: bar frame at x 266, 254 pixels wide
        QTest::newRow("15 % free: red") << 100 * GiB << 15 * GiB << true << 213
                                        << QStringLiteral("15.00G free of 100.00G");
        QTest::newRow("25 % free: green") << 100 * GiB << 25 * GiB << false << 188
                                          << QStringLiteral("25.00G free of 100.00G");
        QTest::newRow("exactly a fifth free: red") << 100 * GiB << 20 * GiB << true << 201
                                                   << QStringLiteral("20.00G free of 100.00G");
        QTest::newRow("full") << 4 * GiB << uint64_t(0) << true << 252
                              << QStringLiteral("0B free of 4.00G");
        QTest::newRow("size 0: frame only") << uint64_t(0) << uint64_t(0) << false << -1
                                            << QStringLiteral("0B free of 0B");
        // A cut-off image: its file system counts free space past the image's end. Marked, not
        // filled backwards.
        QTest::newRow("more free than size: marked, no fill") << 3 * GiB << 4 * GiB << true << 0
                                                              << QStringLiteral("\u26A0 4.00G free of 3.00G");
    }
    // The row is placed at y 60, so the frame sits 5 pixels below the row top (y 65) and the size
    // text's baseline 20 below it (y 80).
    void volume_row_layout()
    {
        QFETCH(uint64_t, total);
        QFETCH(uint64_t, free_bytes);
        QFETCH(bool, red);
        QFETCH(int, fill_width);
        QFETCH(QString, size_text);
        const volume_item_s v = make_volume(QStringLiteral("/dev/sdb1"), QString(),
                                            QStringLiteral("/media/usb"), total, free_bytes);
        // The third argument, 19, comes back as the fill's height in the checks below.
        const volume_row_layout_s l = ::volume_row_layout(QRect(0, 60, 800, 30), v, 19);
        QCOMPARE(l.bar_frame, QRect(266, 65, 254, 20));
        QCOMPARE(l.size_text, size_text);
        // 256 + 254 + 20 puts the size text 10 pixels past the frame's right edge at x 520.
        QCOMPARE(l.size_text_at, QPoint(256 + 254 + 20, 80));
        // A size of 0 never counts as cut short, even though its free space of 0 is not below the
        // size.
        QCOMPARE(l.cut_short, total != 0 && free_bytes > total);
        // Rows marked -1 check only that nothing is filled; their red flag is not compared.
        if (fill_width < 0) {
            QVERIFY(l.bar_fill.isEmpty());
            return;
        }
        QCOMPARE(l.red, red);
        QCOMPARE(l.bar_fill.width(), fill_width);
        // The fill starts one pixel inside the frame on both axes.
        QCOMPARE(l.bar_fill.topLeft(), QPoint(267, 66));
        QCOMPARE(l.bar_fill.height(), 19);
    }

    // A file system whose free space is not counted (btrfs unmounted, unformatted) says so beside
    // its size, with no bar, not "0B free" in red; a reported free space is shown as usual.
    void volume_row_free_space_unknown_data()
    {
        // Each row pairs a file system name with a free space; the total is always 100 GiB in this
        // test.
        QTest::addColumn<QString>("fs");
        QTest::addColumn<uint64_t>("free_bytes");
        QTest::addColumn<QString>("size_text");
        QTest::addColumn<bool>("bar");
        // A free space of 0 reads as unknown only for btrfs and for an empty file system name;
        // exFAT and ext2 with 0 free are treated as full.
        QTest::newRow("btrfs, not counted") << QStringLiteral("btrfs") << uint64_t(0) << QStringLiteral("100.00G, free space unknown") << false;
        QTest::newRow("unformatted") << QString() << uint64_t(0) << QStringLiteral("100.00G, free space unknown") << false;
        QTest::newRow("ext4, mounted") << QStringLiteral("ext4") << 50 * GiB << QStringLiteral("50.00G free of 100.00G") << true;
        QTest::newRow("exFAT, full") << QStringLiteral("exFAT") << uint64_t(0) << QStringLiteral("0B free of 100.00G") << true;
        QTest::newRow("ext2, full") << QStringLiteral("ext2") << uint64_t(0) << QStringLiteral("0B free of 100.00G") << true;
    }
    void volume_row_free_space_unknown()
    {
        QFETCH(QString, fs);
        QFETCH(uint64_t, free_bytes);
        QFETCH(QString, size_text);
        QFETCH(bool, bar);
        const volume_item_s v = make_volume(QStringLiteral("/dev/sdb1"), QString(), QStringLiteral("/dev/sdb1"),
                                            100 * GiB, free_bytes, fs);
        const volume_row_layout_s l = ::volume_row_layout(QRect(0, 60, 800, 30), v, 19);
        QCOMPARE(l.size_text, size_text);
        QCOMPARE(!l.bar_fill.isEmpty(), bar);
        // Red is expected only when the bar is shown and nothing is free, so the unknown rows are
        // never red.
        QCOMPARE(l.red, bar && free_bytes == 0);
    }

    // A label is used when present, otherwise the translated "Local Disk"; a trailing separator is
    // dropped from the mount point, but a bare root keeps its slash.
    void volume_name_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("mount");
        QTest::addColumn<QString>("name");
        QTest::newRow("label") << QStringLiteral("USB") << QStringLiteral("/media/usb")
                               << QStringLiteral("USB (/media/usb)");
        QTest::newRow("no label") << QString() << QStringLiteral("/media/usb")
                                  << QStringLiteral("Local Disk (/media/usb)");
        QTest::newRow("unmounted") << QString() << QStringLiteral("/dev/sdc1")
                                   << QStringLiteral("Local Disk (/dev/sdc1)");
        QTest::newRow("trailing separator") << QString() << QStringLiteral("/media/x/")
                                            << QStringLiteral("Local Disk (/media/x)");
        QTest::newRow("root stays") << QString() << QStringLiteral("/")
                                    << QStringLiteral("Local Disk (/)");
    }
    void volume_name()
    {
        QFETCH(QString, label);
        QFETCH(QString, mount);
        QFETCH(QString, name);
        // Size and free space are irrelevant to the name, so a 1 GiB volume with nothing free is
        // enough.
        const volume_item_s v = make_volume(QStringLiteral("/dev/sdb1"), label, mount, GiB, 0);
        QCOMPARE(::volume_row_layout(row_rect, v, 19).name, name);
    }

    // Row 0 is an empty item, which the delegate paints as the title row; rows 1 to 3 cover red,
    // green and size-0 volumes.
    void volume_rows_are_painted()
    {
        const QList<volume_item_s> list{
            volume_item_s{},
            make_volume(QStringLiteral("/dev/a"), QString(), QStringLiteral("/a"), 100 * GiB, 15 * GiB),
            make_volume(QStringLiteral("/dev/b"), QString(), QStringLiteral("/b"), 100 * GiB, 25 * GiB),
            make_volume(QStringLiteral("/dev/c"), QString(), QStringLiteral("/c"), 0, 0)};
        const volume_model_c model(&list);
        // x 275 lies inside any fill; 267 + 213 + 3 lies just past the 213-pixel fill of the 15 %
        // free row.
        const QPoint in_bar(275, 15), past_fill(267 + 213 + 3, 15);
        const QImage title = paint_row<volume_delegate_c>(model, 0);
        QCOMPARE(title.pixelColor(5, 5), QColor(232, 246, 255));
        const QImage nearly_full = paint_row<volume_delegate_c>(model, 1);
        QVERIFY(reddish(nearly_full.pixelColor(in_bar)));
        QVERIFY(!reddish(nearly_full.pixelColor(past_fill)));
        // Tint alternates by row: row 1 stays white while row 2 gets the pale blue.
        QCOMPARE(nearly_full.pixelColor(5, 2), QColor(Qt::white)); // odd row: untinted
        const QImage roomy = paint_row<volume_delegate_c>(model, 2);
        QVERIFY(greenish(roomy.pixelColor(in_bar)));
        QCOMPARE(roomy.pixelColor(5, 2), QColor(241, 250, 255)); // even row tint
        const QImage no_size = paint_row<volume_delegate_c>(model, 3);
        QCOMPARE(no_size.pixelColor(in_bar), QColor(Qt::white));
        // x 266 is the frame's left edge, drawn even when there is no fill.
        QCOMPARE(no_size.pixelColor(266, 15), QColor(139, 184, 241)); // the frame is still there
        const QImage selected = paint_row<volume_delegate_c>(model, 2, true);
        // Selection replaces the even-row tint with the selection colour.
        QCOMPARE(selected.pixelColor(5, 2), QColor(81, 149, 206));
    }

    void drive_row_columns()
    {
        // The model is asked for row 3, so the returned list holds at least four entries; row 0
        // paints as the title.
        const QList<drive_item_s> list = sample_drives(3);
        const drive_model_c model(&list);
        QCOMPARE(paint_row<drive_delegate_c>(model, 0).pixelColor(5, 5), QColor(232, 246, 255));
        const QImage third = paint_row<drive_delegate_c>(model, 3);
        const QFont verdana(QStringLiteral("Verdana"), 8);
        // The number column shows the row number (the title is row 0), not the drive index.
        QCOMPARE(column(third, 680), column(text_alone(QStringLiteral("3"), verdana, QPoint(695, 20)), 680));
        QVERIFY(column(third, 680) != column(text_alone(QStringLiteral("2"), verdana, QPoint(695, 20)), 680));
        // The strip from x 400 to 680 must match "300.00G" alone, so the size column holds only
        // that text.
        QCOMPARE(third.copy(400, 0, 280, 30),
                 text_alone(QStringLiteral("300.00G"), verdana, QPoint(470, 20)).copy(400, 0, 280, 30));
    }

    // The count includes the title item, so "header only" is a list of one empty entry.
    void models_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("empty list") << 0;
        QTest::newRow("header only") << 1;
        QTest::newRow("three") << 3;
    }
    void models()
    {
        QFETCH(int, count);
        QList<volume_item_s> volumes;
        QList<drive_item_s> drives;
        for (int i = 0; i < count; ++i) {
            // value() returns a default item if sample_volumes() has fewer than two entries, where
            // operator[] would fail.
            volumes.append(i == 0 ? volume_item_s{} : sample_volumes().value(1));
            drives.append(i == 0 ? drive_item_s{} : make_drive(QStringLiteral("/dev/x"), GiB));
        }
        volume_model_c vm(&volumes);
        drive_model_c dm(&drives);
        // The tester checks the model's consistency as soon as it is built and reports any breach
        // as a QtTest failure.
        QAbstractItemModelTester vt(&vm, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester dt(&dm, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(vm.rowCount(), count);
        QCOMPARE(dm.rowCount(), count);
        // The models are flat: the first row has no children.
        QCOMPARE(vm.rowCount(vm.index(0, 0)), 0);
        if (count > 0) {
            // The display role carries the whole item for the delegate; edit and decoration roles
            // give no data.
            QVERIFY(vm.index(0, 0).data().canConvert<volume_item_s>());
            QVERIFY(!vm.index(0, 0).data(Qt::EditRole).isValid());
            QVERIFY(!dm.index(0, 0).data(Qt::DecorationRole).isValid());
        }
    }

    // The buttons move 45 pixels per 100 of height (500 gives 119, 600 gives 164), while the label
    // keeps 248 pixels above the bottom edge.
    void home_buttons_follow_the_height_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("button_y");
        QTest::addColumn<int>("label_y");
        QTest::addColumn<bool>("rtl");
        QTest::newRow("500") << 500 << 119 << 252 << false;
        QTest::newRow("600") << 600 << 164 << 352 << false;
        QTest::newRow("497 (the window's own)") << 497 << 117 << 249 << false;
        QTest::newRow("497, right to left") << 497 << 117 << 249 << true;
    }
    void home_buttons_follow_the_height()
    {
        QFETCH(int, height);
        QFETCH(int, button_y);
        QFETCH(int, label_y);
        QFETCH(bool, rtl);
        // Resets the application direction on every exit, including the early return of a failed
        // QCOMPARE, so later tests start left to right.
        struct direction_s {
            explicit direction_s(bool rtl) { QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight); }
            ~direction_s() { QApplication::setLayoutDirection(Qt::LeftToRight); }
        } direction(rtl);
        home_window_c page(nullptr);
        // Parented to the page, so the page deletes it.
        new rtl_layout_c(&page); // as the main window mirrors its pages
        page.resize(794, height);
        page.show();
        // Mirrored x is width minus left minus width: 794 - 40 - 330 = 424 for start and 794 - 425
        // - 323 = 46 for resume.
        const int start_x = rtl ? 794 - 40 - 330 : 40, resume_x = rtl ? 794 - 425 - 323 : 425;
        QCOMPARE(page.btn_start->geometry(), QRect(start_x, button_y, 330, 106));
        QCOMPARE(page.btn_resume->geometry(), QRect(resume_x, button_y, 323, 106));
        // The label's mirrored position is not checked; its hidden state is checked in both
        // directions.
        if (!rtl)
            QCOMPARE(page.lbl_wenzi->pos(), QPoint(55, label_y));
        QVERIFY(page.lbl_wenzi->isHidden());
        QVERIFY(page.btn_start->styleSheet().contains(QStringLiteral("/images/multilang/en/btn_start_scan2.png")));
        // The info panel below stands in line with the two cards: the same outer edges.
        const QImage shot = page.grab().toImage();
        // Returns the first and last column on row y with any pixel darker than grey 245, or -1
        // for both if the row is blank.
        const auto ink_edges = [&shot](int y) {
            int left = -1, right = -1;
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 245) {
                    left = left < 0 ? x : left;
                    right = x;
                }
            return std::pair{left, right};
        };
        // Thirty pixels below the top of the buttons is inside both cards; the panel row is
        // sampled 220 pixels above the bottom.
        const auto [card_left, card_right] = ink_edges(button_y + 30);
        const auto [panel_left, panel_right] = ink_edges(height - 240 + 20);
        // Edges may differ by one pixel to allow for anti-aliasing.
        QVERIFY2(std::abs(card_left - panel_left) <= 1, qPrintable(QStringLiteral("%1 %2").arg(card_left).arg(panel_left)));
        QVERIFY2(std::abs(card_right - panel_right) <= 1, qPrintable(QStringLiteral("%1 %2").arg(card_right).arg(panel_right)));
    }

    // Both list pages must lay out their buttons and list identically at the page's own size of
    // 795 by 497.
    void list_pages_place_their_widgets()
    {
        volume_window_c volumes(nullptr);
        drive_window_c drives(nullptr);
        for (QWidget *page : {static_cast<QWidget *>(&volumes), static_cast<QWidget *>(&drives)}) {
            page->resize(795, 497);
            page->show();
            // Children are found by object name, so renaming them in the pages breaks this test.
            QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("btn_back"))->geometry(),
                     QRect(175, 443, 100, 30));
            QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("btn_refresh"))->pos(), QPoint(347, 443));
            QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("btn_scan"))->pos(), QPoint(520, 443));
            QCOMPARE(page->findChild<QListView *>()->geometry(), QRect(25, 45, 745, 357));
        }
    }

    // A long list: its scroll bar's handle reads darker than the groove it slides in, the column
    // titles stay at the top while the rows scroll under them, and each row tells its whole
    // name, which a narrow column cuts in the middle.
    void long_volume_list()
    {
        // The first entry is the title row; device letters cycle through a to z, so row 1 is
        // "/dev/sda".
        QList<volume_item_s> list{volume_item_s{}};
        const QString deep_path = QStringLiteral("/srv/cases/2024/client-with-a-long-name/copies/disk.img");
        for (int i = 0; i < 40; ++i)
            list << make_volume(QStringLiteral("/dev/sd%1").arg(QChar('a' + i % 26)), QStringLiteral("CASE"),
                                deep_path, 100 * GiB, 50 * GiB);
        volume_window_c page(nullptr);
        page.set_volume_list(list);
        page.resize(795, 497);
        page.show();
        // Waiting for exposure lets the layout settle, so the scroll bar's visibility and grabbed
        // pixels are final.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QScrollBar *bar = page.lv_volumes->verticalScrollBar();
        QVERIFY(bar->isVisible());
        const QImage shot = bar->grab().toImage();
        // With the bar at its start, 10 pixels from the top falls on the handle and 10 from the
        // bottom on the groove, both in the middle column.
        const int x = shot.width() / 2;
        const int handle = qGray(shot.pixel(x, 10));                 // the handle, at the top
        const int groove = qGray(shot.pixel(x, shot.height() - 10)); // below it
        // The handle must be more than 30 grey levels darker than the groove.
        QVERIFY2(handle < groove - 30, qPrintable(QStringLiteral("handle %1, groove %2").arg(handle).arg(groove)));

        const auto top_colour = [&page] {
            return page.lv_volumes->viewport()->grab().toImage().pixelColor(5, 5);
        };
        const QColor title(232, 246, 255);
        QCOMPARE(top_colour(), title);
        // The top-left pixel of the viewport must keep the title colour at the first scroll step,
        // in the middle and at the end.
        for (int scrolled : {45, 300, bar->maximum()}) {
            bar->setValue(scrolled);
            QCOMPARE(top_colour(), title);
        }

        // The title row has no tooltip; a volume's tooltip gives the label, the full path in
        // brackets, then the device on a second line.
        QCOMPARE(page.model()->index(0, 0).data(Qt::ToolTipRole), QVariant());
        QCOMPARE(page.model()->index(1, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("CASE (") + deep_path + QStringLiteral(")\n/dev/sda"));
    }

    void volume_page_selection()
    {
        const QList<volume_item_s> list = sample_volumes();
        volume_window_c page(nullptr);
        // Records each warning the page asks for instead of showing it, keeping the key, parent
        // and title.
        warning_recorder_c boxes;
        // Asking with no list, or with no current row, returns null and asks for the
        // "scan_nosel_warning" box; two such calls give the two recorded keys.
        QVERIFY(!page.selected_volume()); // no list yet
        page.set_volume_list(list);
        QVERIFY(!page.selected_volume()); // no row current
        QCOMPARE(boxes.keys(), QStringList(2, QStringLiteral("scan_nosel_warning")));
        QCOMPARE(boxes.last().parent, &page);
        QCOMPARE(boxes.last().title, QStringLiteral("VornRecovery"));
        page.lv_volumes->setCurrentIndex(page.model()->index(2, 0));
        // The returned pointer compares equal to the element of the list that was passed in.
        QCOMPARE(page.selected_volume(), &list[2]);
        // Setting the list again clears the current row, so the next call returns null and adds a
        // third warning.
        page.set_volume_list(list); // a refresh forgets the row
        QVERIFY(!page.selected_volume());
        QCOMPARE(boxes.requests.size(), 3);
    }

    // Unlike the volume page, the drive page never returns null: with no current row it returns
    // the title item, whose device path is empty.
    void drive_page_selection()
    {
        const QList<drive_item_s> list = sample_drives(2);
        drive_window_c page(nullptr);
        page.set_drive_list(list);
        // Nothing is chosen for the user: with no row current the header stands for "none".
        QVERIFY(!page.lv_drives->currentIndex().isValid());
        QVERIFY(page.selected_drive()->device_path.isEmpty());
        page.lv_drives->setCurrentIndex(page.model()->index(2, 0));
        QCOMPARE(page.selected_drive(), &list[2]);
        // A list holding only the title leaves no row current.
        const QList<drive_item_s> header_only{drive_item_s{}};
        page.set_drive_list(header_only);
        QVERIFY(!page.lv_drives->currentIndex().isValid());
        QVERIFY(page.selected_drive()->device_path.isEmpty());
    }

    // The bar spans x 10 to 459; the fill's right edge is 10 plus value times 449, truncated, e.g.
    // 0.5 gives 234 and 0.999 gives 458.
    void progress_bar_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("fill_right"); // -1: nothing filled
        QTest::addColumn<QString>("text");
        QTest::newRow("half") << 0.5 << 10 + 224 << QStringLiteral("50%");
        // The percent text truncates as well: 0.999 reads 99%, not 100%; values above 1 read 100%
        // and fill fully.
        QTest::newRow("nearly done") << 0.999 << 10 + 448 << QStringLiteral("99%");
        QTest::newRow("done") << 1.0 << 10 + 449 << QStringLiteral("100%");
        QTest::newRow("start") << 0.0 << -1 << QStringLiteral("0%");
        QTest::newRow("past the end") << 1.7 << 10 + 449 << QStringLiteral("100%");
    }
    void progress_bar()
    {
        QFETCH(double, value);
        QFETCH(int, fill_right);
        QFETCH(QString, text);
        progress_bar_c bar;
        // Loads the fill picture from resources and sets the colour of the unfilled part.
        bar.setup(QStringLiteral(":/images/partition_search/loding_on.png"), QColor(226, 240, 253));
        QVERIFY(!bar.fill_image.isNull());
        bar.value = value;
        QCOMPARE(bar.percent_text(), text);
        const QRect rect(10, 5, 450, 12);
        QImage image(480, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        bar.paint(&p, rect);
        p.end();
        const QColor background(226, 240, 253);
        // row 6: above the text, inside the bar
        QCOMPARE(image.pixelColor(rect.right(), 6) != background, fill_right == rect.right());
        QCOMPARE(image.pixelColor(rect.left(), 6) != background, fill_right >= 0);
        // For a partial fill, the last filled column differs from the background and the next one
        // equals it.
        if (fill_right >= 0 && fill_right < rect.right()) {
            QVERIFY(image.pixelColor(fill_right, 6) != background);
            QCOMPARE(image.pixelColor(fill_right + 1, 6), background);
        }
        // Nothing may be painted past the bar's right edge.
        QCOMPARE(image.pixelColor(rect.right() + 1, 6), QColor(Qt::white));
    }

    void warning_box_form()
    {
        QWidget parent;
        // The returned box is owned by the smart pointer, not by parent, and is deleted at the end
        // of the slot.
        auto box = make_warning_box(warning_title_pro, "local_disk", QMessageBox::NoButton, &parent);
        QCOMPARE(box->windowTitle(), QStringLiteral("Vorn Data Recovery Pro"));
        // The key "local_disk" comes back translated through the test language.
        QCOMPARE(box->text(), QStringLiteral("Local Disk"));
        QCOMPARE(box->parentWidget(), &parent);
        QVERIFY(box->windowFlags().testFlag(Qt::Dialog));
        QVERIFY(box->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
        // The box paints its own title band: no window-manager frame that could add buttons.
        QVERIFY(box->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!box->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!box->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        // The box's icon must equal the application's icon resource.
        QCOMPARE(box->iconPixmap().toImage(), QPixmap(QStringLiteral(":/images/top.ico")).toImage());
        QVERIFY(box->textInteractionFlags() & Qt::TextSelectableByMouse); // a path in it can be copied
        QVERIFY(!box->iconPixmap().isNull());
        // Its own title band in the frame's blue, the title on it, the text and buttons below it.
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        const QImage shot = box->grab().toImage();
        // Sampled 3 pixels from the right edge, near the top, where only the band is drawn.
        const QColor band = shot.pixelColor(shot.width() - 3, 2);
        QVERIFY2(band.blue() > 150 && band.red() < 100, qPrintable(band.name()));
        bool title_drawn = false;
        // Looks in the left half at mid-band height for a light pixel, the title text drawn on the
        // dark band.
        for (int x = 0; x < shot.width() / 2 && !title_drawn; ++x)
            title_drawn = shot.pixelColor(x, skinned_box_c::band_height / 2).lightness() > 200;
        QVERIFY(title_drawn);
        // No visible direct child may reach into the band.
        for (const QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                QVERIFY2(child->geometry().top() >= skinned_box_c::band_height, child->metaObject()->className());
    }

    // The real box, answered by closing it: for a Yes/No box that counts as No.
    void closing_a_yes_no_box_answers_no()
    {
        // The timer fires every 20 ms during the box's modal loop, so it closes both boxes opened
        // below.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        closer.start(20);
        // Closing a Yes/No box returns No, and warning_yes() turns that into false.
        QCOMPARE(warning_box(warning_title, "quit_warning", QMessageBox::Yes | QMessageBox::No, nullptr),
                 int(QMessageBox::No));
        QCOMPARE(warning_yes("back_warning", nullptr), false);
    }

    // Clicks Yes on whichever message box is modal when the timer fires; warning_yes() must then
    // answer true.
    void clicking_yes_answers_yes()
    {
        QTimer clicker;
        connect(&clicker, &QTimer::timeout, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Yes)->click();
        });
        clicker.start(20);
        QVERIFY(warning_yes("back_warning", nullptr));
    }

private:
    // Holds the test language files; the directory is removed when the test object is destroyed.
    QTemporaryDir dir;
};

// Creates the application and runs every private slot; the moc include is needed because the class
// is declared in this file.
QTEST_MAIN(test_pages)
#include "test_pages.moc"
