// Right-to-left windows: the frame's buttons, logo and title change sides, hand-placed page
// widgets stand mirrored (and come back for left to right), mirrored painting keeps texts
// readable, and choosing a language changes the direction with the texts, at the next start.

#include "gui_fixture.h"

#include "app/qt_language.h"
#include "app/translations.h"
#include "skin/dialog_style.h"
#include "skin/rtl.h"
#include "skin/skin_widget.h"
#include "skin/warning_box.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QTranslator>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QDialog>
#include <QProxyStyle>
#include <QDialogButtonBox>
#include <QTest>

namespace {

// Columns holding dark ink in image.
QRect ink(const QImage &image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Sum of grey differences of two pictures of one size.
qint64 difference(const QImage &a, const QImage &b)
{
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum;
}

QImage text_picture(Qt::LayoutDirection direction, bool mirror, const QPoint &at, const QString &text)
{
    QImage image(200, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setLayoutDirection(direction);
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
    if (mirror) {
        const mirror_scope_c scope(&p, image.rect());
        draw_text(&p, at, text);
    } else {
        draw_text(&p, at, text);
    }
    return image;
}

struct direction_guard_s {
    ~direction_guard_s() { QApplication::setLayoutDirection(Qt::LeftToRight); }
};

} // namespace

class test_rtl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        load_test_language(dir.path());
    }

    // Mirrored: the navigation buttons stand from the right edge, the system buttons from the
    // left, and clicks find them there; back to left to right, everything returns.
    void frame_buttons_change_sides()
    {
        direction_guard_s guard;
        frame_probe_c frame;
        const QRect window = frame.rect();
        const auto &buttons = frame.buttons();
        QCOMPARE(buttons[top1]->window_rect(window), QRect(10, 25, 95, 70));
        QCOMPARE(buttons[close_button]->window_rect(window), QRect(769, 1, 30, 21));

        QApplication::setLayoutDirection(Qt::RightToLeft);
        QCOMPARE(frame.layoutDirection(), Qt::RightToLeft);
        QCOMPARE(buttons[top1]->window_rect(window), QRect(800 - 10 - 95, 25, 95, 70));
        QCOMPARE(buttons[close_button]->window_rect(window), QRect(1, 1, 30, 21));
        QCOMPARE(buttons[settings_button]->window_rect(window), QRect(91, 1, 30, 21));
        QVERIFY(buttons[close_button]->hit_test(QPoint(5, 10), window));
        QVERIFY(!buttons[close_button]->hit_test(QPoint(790, 10), window));
        QVERIFY(buttons[top1]->hit_test(QPoint(750, 60), window));
        QApplication::setLayoutDirection(Qt::LeftToRight);
        QCOMPARE(buttons[top1]->window_rect(window), QRect(10, 25, 95, 70));
        QCOMPARE(buttons[close_button]->window_rect(window), QRect(769, 1, 30, 21));
    }

    // A page's hand-placed children: mirrored as placed, after the page resizes, after the page
    // moves them again and after they resize; left to right puts them back where the page put
    // them.
    void page_children_stand_mirrored()
    {
        direction_guard_s guard;
        QWidget page;
        page.resize(500, 300);
        auto *button = new QPushButton(&page);
        button->setGeometry(20, 10, 100, 30);
        new rtl_layout_c(&page);
        page.show();
        QCOMPARE(button->x(), 20);

        QApplication::setLayoutDirection(Qt::RightToLeft);
        QCOMPARE(button->x(), 500 - 20 - 100);
        page.resize(600, 300);
        QCOMPARE(button->x(), 600 - 20 - 100);
        button->move(30, 50); // the page places it anew
        QCOMPARE(button->pos(), QPoint(600 - 30 - 100, 50));
        button->resize(150, 30);
        QCOMPARE(button->x(), 600 - 30 - 150);
        auto *late = new QPushButton(&page); // added after the filter
        late->setGeometry(5, 100, 50, 20);
        late->show();
        QCOMPARE(late->x(), 600 - 5 - 50);

        QApplication::setLayoutDirection(Qt::LeftToRight);
        QCOMPARE(button->x(), 30);
        QCOMPARE(late->x(), 5);
    }

    // Mirrored painting: a text placed 10 pixels from the left ends 10 pixels from the right,
    // with its glyphs the right way round; a right-to-left painter without the scope and a
    // left-to-right one with it paint as before.
    void mirrored_texts_stay_readable()
    {
        const QString text = QStringLiteral("Lp7");
        const QImage plain = text_picture(Qt::LeftToRight, false, QPoint(10, 30), text);
        const QRect plain_ink = ink(plain);
        QVERIFY(plain_ink.left() >= 10 && plain_ink.left() < 14);
        QCOMPARE(text_picture(Qt::LeftToRight, true, QPoint(10, 30), text), plain);
        QCOMPARE(text_picture(Qt::RightToLeft, false, QPoint(10, 30), text), plain);

        const QImage mirrored = text_picture(Qt::RightToLeft, true, QPoint(10, 30), text);
        const QRect mirrored_ink = ink(mirrored);
        QVERIFY2(mirrored_ink.right() <= 200 - 1 - 10 && mirrored_ink.right() > 200 - 1 - 16,
                 qPrintable(QString::number(mirrored_ink.right())));
        QCOMPARE(mirrored_ink.size(), plain_ink.size());
        // The glyphs read the right way: much closer to the plain text than to its mirror image.
        const QImage shown = mirrored.copy(mirrored_ink);
        const QImage upright = plain.copy(plain_ink);
        QVERIFY(difference(shown, upright) * 3 < difference(shown, upright.mirrored(true, false)));

        // Lines and fills under the scope do mirror.
        QImage image(200, 10, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter p(&image);
            p.setLayoutDirection(Qt::RightToLeft);
            const mirror_scope_c scope(&p, image.rect());
            p.fillRect(QRect(0, 0, 20, 10), Qt::black);
        }
        QVERIFY2(ink(image) == QRect(180, 0, 20, 10), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(ink(image).x()).arg(ink(image).y()).arg(ink(image).width()).arg(ink(image).height())));
    }

    // Paths inside a right-to-left text are held between left-to-right marks; other text stays.
    void paths_are_isolated_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString lri(QChar(0x200e)), pdi(QChar(0x200e)); // left-to-right marks
        QTest::newRow("in brackets") << QString::fromUtf8("قرص محلي (/media/usb)")
                                     << QString::fromUtf8("قرص محلي (") + lri + QStringLiteral("/media/usb") + pdi + QStringLiteral(")");
        QTest::newRow("two") << QStringLiteral("/dev/sda1 /dev/sdb") << lri + QStringLiteral("/dev/sda1") + pdi + QLatin1Char(' ') + lri + QStringLiteral("/dev/sdb") + pdi;
        QTest::newRow("none") << QString::fromUtf8("0B متاح من 64.00M") << QString::fromUtf8("0B متاح من 64.00M");
    }
    void paths_are_isolated()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(isolate_paths(text), expected);
    }

    // A box's buttons show their whole text in every language and direction: no picture the
    // style could draw the text over (a theme that gives buttons pictures is stood in for by
    // setting them), each button at least as wide as its text, all inside the box.
    void box_buttons_show_their_whole_text_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("English");
        QTest::newRow("Arabic") << QString::fromUtf8("العربية");
        QTest::newRow("Japanese") << QString::fromUtf8("日本語");
    }
    void box_buttons_show_their_whole_text()
    {
        QFETCH(QString, language);
        direction_guard_s guard;
        apply_qt_language(*qApp, language);
        auto box = make_warning_box(warning_title, "local_disk", QMessageBox::Yes | QMessageBox::No, nullptr);
        for (QAbstractButton *b : box->buttons())
            b->setIcon(b->style()->standardIcon(QStyle::SP_DialogYesButton));
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QCOMPARE(box->buttons().size(), 2);
        for (QAbstractButton *b : box->buttons()) {
            QVERIFY2(b->icon().isNull(), qPrintable(b->text()));
            const int text = b->fontMetrics().size(Qt::TextShowMnemonic, b->text()).width();
            QVERIFY2(b->width() >= text + 12, qPrintable(QStringLiteral("%1: %2 < %3").arg(b->text()).arg(b->width()).arg(text)));
            QVERIFY(box->rect().contains(QRect(b->mapTo(box.get(), QPoint(0, 0)), b->size())));
        }
        if (language != QLatin1String("English"))
            QVERIFY(box->button(QMessageBox::Yes)->text() != QLatin1String("&Yes"));
        for (QTranslator *t : qApp->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }

    // The toolkit's dialogs (the file dialog, the kinds of files) get no button pictures either:
    // in Arabic the style drew "Cancel" over its picture, cut off at the button's edge.
    void dialog_buttons_show_their_whole_text()
    {
        direction_guard_s guard;
        apply_qt_language(*qApp, QString::fromUtf8("العربية"));
        // A desktop whose style gives dialog buttons pictures (as under openbox).
        struct pictures_style_c : QProxyStyle {
            int styleHint(StyleHint hint, const QStyleOption *o, const QWidget *w, QStyleHintReturn *r) const override
            {
                return hint == SH_DialogButtonBox_ButtonsHaveIcons ? 1 : QProxyStyle::styleHint(hint, o, w, r);
            }
        };
        QApplication::setStyle(new pictures_style_c);
        install_dialog_style();
        QStyle *installed = QApplication::style();
        install_dialog_style(); // once is enough; again changes nothing
        QCOMPARE(QApplication::style(), installed);
        QDialog dialog;
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        dialog.resize(300, 60);
        buttons->setGeometry(0, 0, 300, 60);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (QAbstractButton *b : buttons->buttons()) {
            QVERIFY2(b->icon().isNull(), qPrintable(b->text()));
            const int text = b->fontMetrics().size(Qt::TextShowMnemonic, b->text()).width();
            QVERIFY2(b->width() >= text + 12, qPrintable(QStringLiteral("%1: %2 < %3").arg(b->text()).arg(b->width()).arg(text)));
        }
        QVERIFY(buttons->button(QDialogButtonBox::Cancel)->text() != QLatin1String("Cancel")); // translated
        for (QTranslator *t : qApp->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }

    // Choosing Arabic in the menu is kept for the next start, when the texts change too; until
    // then the window keeps its direction (and the frame's buttons their sides).
    void choosing_a_language_waits_for_the_restart()
    {
        direction_guard_s guard;
        const QStringList saved_names = language_names;
        const QString saved_language = current_language;
        const int saved_index = current_language_index;
        language_names = {QStringLiteral("English"), QString::fromUtf8("العربية")};
        current_language = language_names[0];
        current_language_index = 0;
        {
            frame_probe_c frame;
            QMenu *languages = frame.settings_menu()->actions().first()->menu();
            QAction *arabic = nullptr, *english = nullptr;
            for (QAction *a : languages->actions())
                (a->data().toInt() == 1 ? arabic : english) = a;
            QVERIFY(arabic && english);
            warning_recorder_c boxes;
            arabic->trigger();
            QCOMPARE(boxes.keys(), QStringList{QStringLiteral("language_warning")});
            QCOMPARE(current_language, QString::fromUtf8("العربية"));
            QCOMPARE(QApplication::layoutDirection(), Qt::LeftToRight);
            QCOMPARE(frame.buttons()[close_button]->window_rect(frame.rect()).left(), 769);
            english->trigger();
            QCOMPARE(current_language, QStringLiteral("English"));
            QCOMPARE(QApplication::layoutDirection(), Qt::LeftToRight);
        }
        language_names = saved_names;
        current_language = saved_language;
        current_language_index = saved_index;
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(test_rtl)
#include "test_rtl.moc"
