// The skinned frame: button hit tests and states, the title band, maximise/restore, the frame
// picture and the settings menu.

#include "gui_fixture.h"

#include "app/settings.h"
#include "app/translations.h"
#include "skin/palette.h"
#include "platform/help_page.h"
#include "skin/help_viewer.h"
#include "skin/skin_widget.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QTextBrowser>
#include <QFocusFrame>
#include <QPushButton>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads each button's state in the order buttons() gives them, so a whole row can be compared at
// once. These tests read 0 as normal, 1 as lit (hovered, or just released) and 2 as pressed.
QList<int> states(const QSkinWidget &frame)
{
    QList<int> out;
    for (const auto &b : frame.buttons())
        out.append(b->state);
    return out;
}

// QPixmap has no value equality, so both sides are compared as QImage. The null check matters: a
// missing resource also gives a null pixmap, and two nulls would otherwise count as the same
// picture.
bool same_picture(const QPixmap &a, const QString &path)
{
    return !a.isNull() && a.toImage() == QPixmap(path).toImage();
}

} // namespace

// frame_probe_c counts the frame's operations in closes and tops, and the tests read those
// counters back. On an 800-pixel window the system buttons stand 30 pixels apart, counted from the
// right edge: close at 769, max at 739, min at 709 and settings at 679.
class test_skin_frame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Texts such as "Help", "Exit" and "Local Disk", which later tests check, come from the
        // language loaded here.
        load_test_language(dir.path());
    }

    // Each row probes one edge. Top 1 covers x 10 to 104 and y 25 to 94, so 105 and 95 miss. Close
    // covers x 769 to 798 (width − 1 − 30) and y 1 to 21, so column 799 and row 22 stay outside.
    // At width 1000 the close button moves to 969.
    void hit_test_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("window_width");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<bool>("hit");
        QTest::newRow("top 1, top left corner") << int(top1) << 800 << QPoint(10, 25) << true;
        QTest::newRow("top 1, bottom right corner") << int(top1) << 800 << QPoint(104, 94) << true;
        QTest::newRow("top 1, right of it") << int(top1) << 800 << QPoint(105, 50) << false;
        QTest::newRow("top 1, below it") << int(top1) << 800 << QPoint(50, 95) << false;
        QTest::newRow("top 3, left edge") << int(top3) << 800 << QPoint(216, 60) << true;
        QTest::newRow("close, left edge") << int(close_button) << 800 << QPoint(769, 1) << true;
        QTest::newRow("close, right edge") << int(close_button) << 800 << QPoint(798, 21) << true;
        QTest::newRow("close, left of it") << int(close_button) << 800 << QPoint(768, 10) << false;
        QTest::newRow("close, last column") << int(close_button) << 800 << QPoint(799, 10) << false;
        QTest::newRow("close, below it") << int(close_button) << 800 << QPoint(780, 22) << false;
        QTest::newRow("close follows the width") << int(close_button) << 1000 << QPoint(969, 5) << true;
        // Settings starts at 800 − 1 − 120 = 679.
        QTest::newRow("settings, left edge") << int(settings_button) << 800 << QPoint(679, 5) << true;
    }
    void hit_test()
    {
        QFETCH(int, button);
        QFETCH(int, window_width);
        QFETCH(QPoint, point);
        QFETCH(bool, hit);
        frame_probe_c frame;
        // Only the window rectangle places the right-anchored buttons. The rows vary its width
        // alone and keep the height at 600.
        QCOMPARE(frame.buttons()[button]->hit_test(point, QRect(0, 0, window_width, 600)), hit);
    }

    void system_button_is_drawn_from_the_right_edge()
    {
        frame_probe_c frame;
        auto &close = *frame.buttons()[close_button];
        // A solid red image is put in all three state slots, so whatever state gets drawn, red
        // marks exactly the columns the button covers.
        QPixmap solid(30, 21);
        solid.fill(Qt::red);
        close.images = {solid, solid, solid};
        QImage image(800, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        close.paint(p, QRect(0, 0, 800, 600));
        p.end();
        // 769 and 798 are the first and last columns of the close button on an 800-wide rectangle;
        // 768 and 799 lie just outside it and stay transparent.
        QCOMPARE(image.pixelColor(769, 5), QColor(Qt::red));
        QCOMPARE(image.pixelColor(798, 5), QColor(Qt::red));
        QCOMPARE(image.pixelColor(768, 5).alpha(), 0);
        QCOMPARE(image.pixelColor(799, 5).alpha(), 0);
    }

    void press_and_release_on_close_runs_it_once()
    {
        frame_probe_c frame;
        frame.show();
        // (780, 10) lies inside the close button, which covers x 769 to 798 and y 1 to 21.
        send_mouse(&frame, QEvent::MouseButtonPress, QPoint(780, 10));
        QCOMPARE(frame.buttons()[close_button]->state, 2);
        QCOMPARE(frame.closes, 0); // clicks fire on release
        send_mouse(&frame, QEvent::MouseButtonRelease, QPoint(780, 10));
        QCOMPARE(frame.buttons()[close_button]->state, 1);
        QCOMPARE(frame.closes, 1);
        // The same release seen again finds the button in state 1 and leaves it.
        send_mouse(&frame, QEvent::MouseButtonRelease, QPoint(780, 10));
        QCOMPARE(frame.closes, 1);
    }

    void top_buttons_run_their_operation()
    {
        frame_probe_c frame;
        frame.show();
        // (50, 60) hits top 1, the two clicks at (160, 60) hit top 2, and (250, 30) hits top 3.
        // The counts show each click runs only its own button's operation, once.
        click_at(&frame, QPoint(50, 60));
        click_at(&frame, QPoint(160, 60));
        click_at(&frame, QPoint(160, 60));
        click_at(&frame, QPoint(250, 30));
        QCOMPARE(frame.tops[0], 1);
        QCOMPARE(frame.tops[1], 2);
        QCOMPARE(frame.tops[2], 1);
    }

    void hover_moves_take_one_state_change_each()
    {
        frame_probe_c frame;
        frame.show();
        // min covers x 709 ... 738, max 739 ... 768 on an 800-pixel window
        send_mouse(&frame, QEvent::MouseMove, QPoint(720, 10));
        QCOMPARE(frame.buttons()[min_button]->state, 1);
        QList<int> before = states(frame);
        // A single move from min straight onto max changes just one button's state.
        send_mouse(&frame, QEvent::MouseMove, QPoint(750, 10));
        QList<int> after = states(frame);
        int changed = 0;
        for (int i = 0; i < before.size(); ++i)
            changed += before[i] != after[i];
        QCOMPARE(changed, 1);
        // Repeating the move at the same point completes the switch: max is lit and min is back to
        // normal.
        send_mouse(&frame, QEvent::MouseMove, QPoint(750, 10));
        QCOMPARE(frame.buttons()[max_button]->state, 1);
        QCOMPARE(frame.buttons()[min_button]->state, 0);
        // Leaving every button puts the lit one back to normal.
        send_mouse(&frame, QEvent::MouseMove, QPoint(400, 300));
        QCOMPARE(states(frame), QList<int>(7, 0));
        // Leaving the window straight from a lit button puts it back too.
        send_mouse(&frame, QEvent::MouseMove, QPoint(720, 10));
        QCOMPARE(frame.buttons()[min_button]->state, 1);
        // Only a Leave event is sent, with no mouse move, so the reset has to come from the leave
        // handling itself.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&frame, &leave);
        QCOMPARE(states(frame), QList<int>(7, 0));
    }

    // The title band reaches down to y 100 inclusive. At 100 the drag moves the window; at 101, or
    // on top 1 at (50, 60), moving is never enabled. A one-pixel drag enables moving yet leaves
    // the window where it was.
    void title_band_drags_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<bool>("moving");
        QTest::addColumn<QPoint>("moved");
        QTest::newRow("last row of the band") << 100 << QPoint(30, 20) << true << QPoint(30, 20);
        QTest::newRow("first row below it") << 101 << QPoint(30, 20) << false << QPoint(0, 0);
        QTest::newRow("on a top button") << 60 << QPoint(30, 20) << false << QPoint(0, 0);
        // A hand that shakes a pixel between the two clicks of a double click does not drag.
        QTest::newRow("a one-pixel jitter") << 50 << QPoint(1, 1) << true << QPoint(0, 0);
    }
    void title_band_drags()
    {
        QFETCH(int, y);
        QFETCH(QPoint, drag);
        QFETCH(bool, moving);
        QFETCH(QPoint, moved);
        frame_probe_c frame;
        frame.move(40, 40);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        const QPoint start = frame.pos();
        // The row that presses on a button uses x 50, inside top 1; the other rows press at x 400,
        // clear of every top button.
        const QPoint press(y == 60 ? 50 : 400, y);
        send_mouse(&frame, QEvent::MouseButtonPress, press);
        QCOMPARE(frame.moving_enabled(), moving);
        // The move carries the left button among the held buttons and reports no changing button,
        // as a real drag does.
        send_mouse(&frame, QEvent::MouseMove, press + drag, Qt::NoButton, Qt::LeftButton);
        send_mouse(&frame, QEvent::MouseButtonRelease, press + drag);
        QCOMPARE(frame.pos() - start, moved);
    }

    void right_border_resizes()
    {
        frame_probe_c frame;
        frame.setMinimumSize(400, 300);
        // The minimum of 400×300 leaves room for a 40-pixel shrink.
        frame.setGeometry(20, 20, 800, 600);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // Pressing two pixels inside the right border at 798 and dragging 40 to the left takes the
        // width from 800 to 760. Height and position stay unchanged.
        send_mouse(&frame, QEvent::MouseButtonPress, QPoint(798, 300));
        send_mouse(&frame, QEvent::MouseMove, QPoint(758, 300), Qt::NoButton, Qt::LeftButton);
        send_mouse(&frame, QEvent::MouseButtonRelease, QPoint(758, 300));
        QCOMPARE(frame.width(), 760);
        QCOMPARE(frame.height(), 600);
        QCOMPARE(frame.pos(), QPoint(20, 20));
    }

    // The maximise button and a double click on the band ask the window manager (the window
    // state says maximised); a state change from elsewhere (a window manager's key) turns the
    // button too.
    void maximise_and_restore()
    {
        frame_probe_c frame;
        frame.setGeometry(30, 40, 700, 500);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        const QRect normal_geometry = frame.geometry();
        // The maximised frame must fill the screen's available area, not the whole screen.
        const QRect work_area = QGuiApplication::primaryScreen()->availableGeometry();
        // At width 700, width − 45 = 655, inside the maximise button's span of 639 to 668.
        click_at(&frame, QPoint(frame.width() - 45, 10)); // the maximise button
        QVERIFY(frame.isMaximized());
        QVERIFY(!frame.is_normal());
        // QTRY_COMPARE keeps retrying, because the new geometry can arrive after the window state
        // has already changed.
        QTRY_COMPARE(frame.geometry(), work_area);
        // While maximised, the maximise button shows the restore picture; after a restore it shows
        // the maximise picture again.
        QVERIFY(same_picture(frame.maximise_button()->images[0],
                             QStringLiteral(":/images/system/resumeButton1.png")));
        // A double click on a button does nothing; on the free band it restores.
        send_mouse(&frame, QEvent::MouseButtonDblClick, QPoint(60, 60));
        QVERIFY(!frame.is_normal());
        send_mouse(&frame, QEvent::MouseButtonDblClick, QPoint(450, 60));
        QVERIFY(!frame.isMaximized());
        QVERIFY(frame.is_normal());
        QTRY_COMPARE(frame.geometry(), normal_geometry);
        QVERIFY(same_picture(frame.maximise_button()->images[0],
                             QStringLiteral(":/images/system/maxButton1.png")));
        // and a double click below the band does nothing
        send_mouse(&frame, QEvent::MouseButtonDblClick, QPoint(450, 101));
        QVERIFY(frame.is_normal());

        frame.setWindowState(Qt::WindowMaximized); // as a window manager's key does
        QVERIFY(!frame.is_normal());
        QVERIFY(same_picture(frame.maximise_button()->images[0],
                             QStringLiteral(":/images/system/resumeButton1.png")));
        click_at(&frame, QPoint(frame.width() - 45, 10)); // now it restores
        QVERIFY(!frame.isMaximized());
        QVERIFY(same_picture(frame.maximise_button()->images[0],
                             QStringLiteral(":/images/system/maxButton1.png")));
        // Maximised and minimised together still count as not normal; only the plain state counts
        // as normal.
        frame.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized); // minimised from maximised
        QVERIFY(!frame.is_normal());
        frame.setWindowState(Qt::WindowNoState);
        QVERIFY(frame.is_normal());
    }

    void minimise_puts_every_button_back()
    {
        frame_probe_c frame;
        frame.show();
        // Hovering at (50, 50) lights top 1.
        send_mouse(&frame, QEvent::MouseMove, QPoint(50, 50));
        QCOMPARE(frame.buttons()[top1]->state, 1);
        // width − 75 = 725 lies in the minimise button (709 to 738). After the click every one of
        // the seven states must be back at 0, including top 1's hover.
        click_at(&frame, QPoint(frame.width() - 75, 10));
        QCOMPARE(states(frame), QList<int>(7, 0));
    }

    void frame_picture_is_transparent_inside()
    {
        frame_probe_c frame;
        frame.resize(900, 650);
        // window_image renders the frame picture at the widget's current size, which the resize
        // just set to 900×650.
        const QImage image = frame.window_image();
        QCOMPARE(image.size(), QSize(900, 650));
        QCOMPARE(image.pixelColor(450, 50).alpha(), 255); // title band
        QCOMPARE(image.pixelColor(450, 300).alpha(), 0);  // the pages' place
        const int edge_alpha = image.pixelColor(0, 300).alpha();
        // Column 0 is only partly opaque: the shadow fades out instead of ending in a hard or
        // empty edge.
        QVERIFY(edge_alpha > 0 && edge_alpha < 255); // soft shadow
        // The bottom row is not fully opaque either.
        QVERIFY(image.pixelColor(450, 649).alpha() < 255);
        frame.resize(820, 610);
        QCOMPARE(frame.window_image().size(), QSize(820, 610));
    }

    // Tab walks the seven painted buttons, then leaves the frame for its child widget and comes
    // back to the first button; Shift+Tab goes the other way. The picture rings the focused
    // button while the frame has the focus, and only then.
    void tab_walks_the_painted_buttons()
    {
        frame_probe_c frame;
        // The child button gives Tab somewhere to go outside the painted buttons.
        auto *child = new QPushButton(QStringLiteral("child"), &frame);
        child->setGeometry(200, 300, 100, 30);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        child->setFocus(Qt::OtherFocusReason);
        const QColor ring(look::focus_ring);
        // x 11 is one pixel inside top 1's left edge at 10, where the focus ring is drawn.
        const QPoint top1_edge(11, 60); // on the left edge of the first button
        const QColor plain = frame.window_image().pixelColor(top1_edge);
        QVERIFY(plain != ring);

        QTest::keyClick(child, Qt::Key_Tab); // round to the frame
        QVERIFY(frame.hasFocus());
        QCOMPARE(frame.focused_button(), int(top1));
        QCOMPARE(frame.window_image().pixelColor(top1_edge), ring);
        // Tab order follows the button enum values from top2 through settings_button; settings is
        // the last of the seven.
        for (int i = top2; i <= settings_button; ++i) {
            QTest::keyClick(&frame, Qt::Key_Tab);
            QCOMPARE(frame.focused_button(), i);
        }
        const QRect settings = frame.buttons()[settings_button]->window_rect(frame.rect());
        // The settings button sits at width − 1 − 120, as 30×21 from y 1.
        QCOMPARE(settings, QRect(frame.width() - 1 - 120, 1, 30, 21));
        QCOMPARE(frame.window_image().pixelColor(settings.left() + 1, settings.center().y()), ring);
        // Only the focused button wears the ring; top 1 loses it once the focus moves on.
        QVERIFY(frame.window_image().pixelColor(top1_edge) != ring);
        QTest::keyClick(&frame, Qt::Key_Tab);
        QVERIFY(child->hasFocus());
        // Once the child holds the focus, the frame picture draws no ring at all.
        QVERIFY(frame.window_image().pixelColor(settings.left() + 1, settings.center().y()) != ring);

        QTest::keyClick(child, Qt::Key_Backtab); // back to the last painted button
        QVERIFY(frame.hasFocus());
        QCOMPARE(frame.focused_button(), int(settings_button));
        QTest::keyClick(&frame, Qt::Key_Backtab);
        // Back-tab from settings lands on min, so min comes just before settings in the order.
        QCOMPARE(frame.focused_button(), int(min_button));
    }

    // Enter, Return and Space press the painted button that has the focus; other keys do not.
    void keys_press_the_focused_painted_button_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("top_presses");
        QTest::addColumn<int>("closes");
        QTest::newRow("Return on the first") << int(top1) << int(Qt::Key_Return) << 1 << 0;
        QTest::newRow("Enter on the second") << int(top2) << int(Qt::Key_Enter) << 1 << 0;
        QTest::newRow("Space on close") << int(close_button) << int(Qt::Key_Space) << 0 << 1;
        QTest::newRow("a letter does nothing") << int(top1) << int(Qt::Key_A) << 0 << 0;
    }
    void keys_press_the_focused_painted_button()
    {
        QFETCH(int, button);
        QFETCH(int, key);
        QFETCH(int, top_presses);
        QFETCH(int, closes);
        frame_probe_c frame;
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        // With TabFocusReason the focus starts on the first painted button, so `button` presses of
        // Tab reach that button.
        frame.setFocus(Qt::TabFocusReason);
        for (int i = 0; i < button; ++i)
            QTest::keyClick(&frame, Qt::Key_Tab);
        QCOMPARE(frame.focused_button(), button);
        QTest::keyClick(&frame, Qt::Key(key));
        // The three top counters are summed, because a row only says whether some top operation
        // ran, not which one.
        QCOMPARE(frame.tops[0] + frame.tops[1] + frame.tops[2], top_presses);
        QCOMPARE(frame.closes, closes);
    }

    // A page's button reached by Tab wears the ring and Enter or Return presses it; after a
    // mouse click the ring is gone.
    void tab_rings_child_buttons_and_enter_presses_them()
    {
        frame_probe_c frame;
        auto *first = new QPushButton(QStringLiteral("first"), &frame);
        auto *second = new QPushButton(QStringLiteral("second"), &frame);
        first->setGeometry(100, 300, 100, 30);
        second->setGeometry(300, 300, 100, 30);
        QSignalSpy pressed(second, &QPushButton::clicked);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        // Focus given by mouse shows no focus ring, whether or not a QFocusFrame exists yet.
        first->setFocus(Qt::MouseFocusReason);
        auto *ring = frame.findChild<QFocusFrame *>();
        QVERIFY(!ring || !ring->isVisible());
        QTest::keyClick(first, Qt::Key_Tab);
        QVERIFY(second->hasFocus());
        // The ring is searched for under the button's parent, where it lives once Tab has brought
        // it up.
        ring = second->parentWidget()->findChild<QFocusFrame *>();
        QVERIFY(ring && ring->isVisible());
        QCOMPARE(ring->widget(), second);
        QVERIFY(ring->geometry().contains(second->geometry()));
        QTest::keyClick(second, Qt::Key_Return);
        QTest::keyClick(second, Qt::Key_Enter);
        // Return and Enter each press the button once, giving two clicked signals.
        QCOMPARE(pressed.size(), 2);
        QTest::mouseClick(first, Qt::LeftButton);
        QVERIFY(first->hasFocus());
        // A mouse click hides the ring again even though a button still holds the focus.
        QVERIFY(!ring->isVisible());
    }

    void close_event_announces_itself()
    {
        frame_probe_c frame;
        frame.show();
        QSignalSpy spy(&frame, &QSkinWidget::aboutToClose);
        // close() must emit aboutToClose exactly once before the frame closes.
        frame.close();
        QCOMPARE(spy.count(), 1);
    }

    void language_menu()
    {
        frame_probe_c frame;
        QMenu *menu = frame.settings_menu();
        const QList<QAction *> entries = menu->actions();
        // Five entries: the language submenu, a separator, Help, a separator and Exit.
        QCOMPARE(entries.size(), 5);
        QVERIFY(entries[1]->isSeparator() && entries[3]->isSeparator());
        QCOMPARE(entries[2]->text(), QStringLiteral("Help"));
        QCOMPARE(entries[4]->text(), QStringLiteral("Exit"));
        QMenu *languages = entries[0]->menu();
        QVERIFY(languages);
        const QList<QAction *> choices = languages->actions();
        QCOMPARE(choices.size(), 2);
        // Languages are listed in reverse section order. Each choice's data holds its language
        // index, so Deutsch carries 1 and English 0.
        QCOMPARE(choices[0]->text(), QStringLiteral("Deutsch")); // last section first
        QCOMPARE(choices[0]->data().toInt(), 1);
        QCOMPARE(choices[1]->data().toInt(), 0);

        warning_recorder_c boxes;
        // Choosing the language already in use shows no box and changes nothing.
        choices[1]->trigger(); // English is current: nothing happens
        QVERIFY(boxes.requests.isEmpty());
        choices[0]->trigger();
        QCOMPARE(boxes.keys(), QStringList{QStringLiteral("language_warning")});
        // The box is parented to the frame and offers only OK.
        QCOMPARE(boxes.last().parent, &frame);
        QCOMPARE(boxes.last().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(current_language, QStringLiteral("Deutsch"));
        QCOMPARE(current_language_index, 1);
        // The choice is written to the settings file as the language key, so the next start picks
        // it up.
        QSettings written(settings_file_path(), QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("language")).toString(), QStringLiteral("Deutsch"));
        // Texts on screen stay: the new language shows at the next start.
        QCOMPARE(text_for("local_disk"), QStringLiteral("Local Disk"));

        // Exit runs the same close operation that closes counts.
        entries[4]->trigger();
        QCOMPARE(frame.closes, 1);
    }

private:
    QTemporaryDir dir;

    // Help opens the desktop's browser; where the opener fails or cannot start at all (it starts
    // well and then finds no browser, on a bare desktop) the help is shown inside the window.
    void help_without_a_browser_shows_it_inside_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<bool>("inside");
        // "false" starts and exits with failure, a path in a missing folder never starts, and
        // "true" succeeds, so only that last row shows no viewer inside the window.
        QTest::newRow("opener fails") << QStringLiteral("false") << true;
        QTest::newRow("no opener") << dir.path() + QStringLiteral("/missing/xdg-open") << true;
        QTest::newRow("opener shows it") << QStringLiteral("true") << false;
    }
    void help_without_a_browser_shows_it_inside()
    {
        QFETCH(QString, opener);
        QFETCH(bool, inside);
        QVERIFY(!help_page_path().isEmpty()); // the build's data files
        // The opener set here replaces the desktop's help opener for this row.
        platform_set_help_opener(opener);
        frame_probe_c frame;
        frame.show();
        // The base class's on_click_help is called by qualified name, so it runs the frame's own
        // help path whatever the probe does.
        frame.QSkinWidget::on_click_help();
        // Until the opener has ended and been answered for.
        QVERIFY(QTest::qWaitFor([&] { return frame.findChildren<help_opener_c *>().isEmpty(); }, 20000));
        auto *viewer = frame.findChild<QDialog *>(QStringLiteral("help_viewer"));
        QCOMPARE(viewer != nullptr, inside);
        if (viewer) {
            auto *text = viewer->findChild<QTextBrowser *>();
            QVERIFY(text);
            QVERIFY(text->toPlainText().contains(QStringLiteral("VornRecovery")));
            // A second press brings the same viewer forward.
            QCOMPARE(show_help_viewer(&frame), viewer);
        }
        // The opener is cleared so this row's choice does not carry over to other tests.
        platform_set_help_opener(QString());
    }

    // The built-in copy stands in when the page is not installed.
    void built_in_help()
    {
        // The help page compiled into the resources has to name the program, because it is the
        // copy shown when no page is installed.
        QFile page(QStringLiteral(":/help/help.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(page.readAll().contains("VornRecovery"));
    }
};

QTEST_MAIN(test_skin_frame)
#include "test_skin_frame.moc"
