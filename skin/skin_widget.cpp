/*
 * Paints the whole frame of a frameless translucent window, meaning its shadow edges, title band,
 * logo, title and seven painted buttons, into an image that each paint event copies over the
 * window, while the pages paint themselves as child widgets on top. updateStyle rebuilds the
 * cached frame only when restyle_pending is set or the size has changed, and window_image draws
 * the buttons and the focus ring onto a copy of it. Presses, moves and releases arrive directly or
 * from the resize handler and move each button between states 0, 1 and 2. A release, or Enter or
 * Space on the button that focus_index points at, runs that button's member-function action.
 * Changes of window state swap the maximise button between maximise and restore, and changes of
 * layout direction mirror the buttons and the title.
 */
#include "skin/skin_widget.h"

#include "app/qt_language.h"
#include "app/settings.h"
#include "app/translations.h"
#include "platform/help_page.h"
#include "skin/help_viewer.h"
#include "skin/keyboard_focus.h"
#include "skin/skin_resize_handler.h"
#include "skin/warning_box.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <utility>

namespace {

// A press below this band neither presses a button nor starts a move, and a double click below it
// does nothing.
const int top_band = 100; // presses at y <= 100 belong to the title band

// The state number picks the picture, and setup passes 1, 2 and 3 as normal, hover and pressed;
// for example "maxButton" with state 2 gives ":/images/system/maxButton2.png".
QString system_image(const char *name, int state)
{
    return QStringLiteral(":/images/system/%1%2.png").arg(QLatin1String(name)).arg(state);
}

// For n 2 and state 3 the name btn_top23.png goes through localized_image_path, and the leading
// colon makes the result a resource path.
QString top_image(int n, int state)
{
    return QLatin1Char(':') + localized_image_path(QStringLiteral("btn_top%1%2.png").arg(n).arg(state));
}

} // namespace

QSkinWidget::QSkinWidget(QWidget *parent) : QWidget(parent)
{
    logo = QPixmap(QStringLiteral(":/images/top/logo.png"));
    // The buttons must exist before mirror_buttons sets their mirrored flag from the layout
    // direction.
    create_buttons();
    mirror_buttons();
    build_menu();
    setWindowFlags(Qt::FramelessWindowHint);
    // Per-pixel alpha needs the attribute before the native window exists.
    setAttribute(Qt::WA_TranslucentBackground);
    QTimer::singleShot(1, this, &QSkinWidget::setLayered);
    setWindowTitle(QStringLiteral("Vorn Data Recovery Pro"));
    frame_image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    // Repaints the frame every 400 ms, whether or not anything has changed.
    connect(&refresh_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    refresh_timer.start(400);
    // Move events then arrive with no mouse button held, which is what lets frame_mouse_move light
    // a button on hover.
    setMouseTracking(true);
    // The margins equal the shadow pictures, so the child pages' layout stays inside the painted
    // edges: the left width of sl, the top height of so, the right width of sr and the bottom
    // height of su.
    setContentsMargins(QPixmap(QStringLiteral(":/images/system/sl.png")).width(),
                       QPixmap(QStringLiteral(":/images/system/so.png")).height(),
                       QPixmap(QStringLiteral(":/images/system/sr.png")).width(),
                       QPixmap(QStringLiteral(":/images/system/su.png")).height());
    resize_handler = std::make_unique<QSkinWidgetResizeHandler>(this);
    // Makes the first paint build the frame image at the real window size.
    restyle_pending = true;
    normal = true;
    // Tab reaches the painted buttons; a click does not take the focus from a page's list.
    setFocusPolicy(Qt::TabFocus);
    keyboard = new keyboard_focus_c(this);
}

QSkinWidget::~QSkinWidget() = default;

void QSkinWidget::create_buttons()
{
    // The list order is the Tab order and also the hit-test order: the three navigation buttons,
    // then close, maximise, minimise and settings.
    button_list.clear();
    const button_t::action_t tops[] = {&QSkinWidget::on_click_top_button1,
                                       &QSkinWidget::on_click_top_button2,
                                       &QSkinWidget::on_click_top_button3};
    for (int n = 1; n <= 3; ++n) {
        auto button = std::make_unique<top_button_c<QSkinWidget>>();
        // The navigation buttons sit 103 pixels apart with a 95-pixel width, so n 1, 2 and 3 start
        // at x 10, 113 and 216.
        button->setup(top_image(n, 1), top_image(n, 2), top_image(n, 3),
                      QRect(10 + (n - 1) * 103, 25, 95, 70), QString());
        button->action = tops[n - 1];
        button_list.push_back(std::move(button));
    }
    struct system_s {
        const char *image;
        int x;
        button_t::action_t action;
    };
    const system_s systems[] = {
        {"quiButton", 1, &QSkinWidget::on_click_close},
        {"maxButton", 31, &QSkinWidget::on_maximise},
        {"minButton", 61, &QSkinWidget::on_minimise},
        {"settingButton", 91, &QSkinWidget::on_settings},
    };
    for (const system_s &s : systems) {
        auto button = std::make_unique<system_button_c<QSkinWidget>>();
        button->setup(system_image(s.image, 1), system_image(s.image, 2), system_image(s.image, 3),
                      QRect(s.x, 1, 30, 21), QString());
        button->action = s.action;
        // Kept so that sync_maximise_button and a double click can reach this button later; it is
        // found by its action.
        if (s.action == &QSkinWidget::on_maximise)
            max_button = button.get();
        button_list.push_back(std::move(button));
    }
}

void QSkinWidget::build_menu()
{
    menu = new QMenu(this);
    QMenu *languages = menu->addMenu(QStringLiteral("Language"));
    // The group keeps a single entry checked. Its entries are added from the last language index
    // to the first, and each one carries its index in data() for on_click_language.
    auto *group = new QActionGroup(languages); // one tick: the language in use
    for (int n = int(language_names.size()) - 1; n >= 0; --n) {
        QAction *entry = languages->addAction(language_names[n]);
        entry->setData(n);
        entry->setCheckable(true);
        entry->setChecked(n == current_language_index);
        group->addAction(entry);
        connect(entry, &QAction::triggered, this, &QSkinWidget::on_click_language);
    }
    menu->addSeparator();
    connect(menu->addAction(text_for("menu_help")), &QAction::triggered, this,
            &QSkinWidget::on_click_help);
    menu->addSeparator();
    connect(menu->addAction(text_for("menu_exit")), &QAction::triggered, this,
            &QSkinWidget::on_click_close);
}

void QSkinWidget::mirror_buttons()
{
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    for (const auto &button : button_list)
        button->mirrored = mirrored;
    // updateStyle draws the logo and the title on the side that matches the direction, so the
    // frame must be rebuilt.
    restyle_pending = true;
    update();
}

bool QSkinWidget::moving_enabled() const { return resize_handler->isMovingEnabled(); }

void QSkinWidget::setLayered()
{
    // A frameless top-level with a translucent background gets an alpha channel from the
    // window system; there is nothing more to switch on here.
    if (!testAttribute(Qt::WA_TranslucentBackground))
        setAttribute(Qt::WA_TranslucentBackground);
}

// Each edge picture is cut into fixed corners and a stretched middle. For a width of 800, the top
// strip keeps 64 pixels at 0 to 63 and at 736 to 799 and stretches its middle over 672 pixels. The
// bottom strip uses the widths of sl and sr as its corners, and the side pictures stretch
// vertically between the two strips.
void QSkinWidget::updateStyle()
{
    const QImage so(QStringLiteral(":/images/system/so.png"));
    const QImage sl(QStringLiteral(":/images/system/sl.png"));
    const QImage sr(QStringLiteral(":/images/system/sr.png"));
    const QImage su(QStringLiteral(":/images/system/su.png"));
    const int w = width(), h = height();
    frame_image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    frame_image.fill(Qt::transparent);
    QPainter p(&frame_image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(w - 64, 0, 64, so.height()), so, QRect(so.width() - 64, 0, 64, so.height()));
    p.drawImage(QRect(0, 0, 64, so.height()), so, QRect(0, 0, 64, so.height()));
    p.drawImage(QRect(64, 0, w - 128, so.height()), so,
                QRect(64, 0, so.width() - 128, so.height()));
    p.drawImage(QRect(sl.width(), h - su.height(), w - sl.width() - sr.width(), su.height()), su,
                QRect(sl.width(), 0, su.width() - sl.width() - sr.width(), su.height()));
    p.drawImage(QRect(0, h - su.height(), sl.width(), su.height()), su,
                QRect(0, 0, sl.width(), su.height()));
    p.drawImage(QRect(w - sr.width(), h - su.height(), sr.width(), su.height()), su,
                QRect(su.width() - sr.width(), 0, sr.width(), su.height()));
    p.drawImage(QRect(w - sr.width(), so.height(), sr.width(), h - so.height() - su.height()), sr);
    p.drawImage(QRect(0, so.height(), sl.width(), h - su.height() - so.height()), sl);
    QFont title_font;
    title_font.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("DejaVu Sans")});
    p.setFont(title_font);
    p.setPen(Qt::white);
    if (layoutDirection() == Qt::RightToLeft) {
        // Mirrored: the logo on the left, the title ending 10 pixels from the right edge.
        p.drawPixmap(120 - logo.width(), 24, logo);
        p.setLayoutDirection(Qt::RightToLeft);
        const int title_width = p.fontMetrics().horizontalAdvance(windowTitle()) + 2;
        // The rect's top at 20 minus the ascent puts the baseline at 20, as in the left-to-right
        // branch. AlignAbsolute makes AlignRight mean the physical right side, and the 2 extra
        // pixels keep the measured text from being clipped.
        p.drawText(QRect(w - 10 - title_width, 20 - p.fontMetrics().ascent(), title_width,
                         p.fontMetrics().height()),
                   Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop, windowTitle());
    } else {
        p.drawPixmap(w - 120, 24, logo);
        p.drawText(10, 20, windowTitle());
    }
    restyle_pending = false;
}

QImage QSkinWidget::window_image()
{
    if (restyle_pending || frame_image.size() != size())
        updateStyle();
    // Buttons go onto a copy so that the cached frame stays free of them and can be reused on the
    // next paint.
    QImage image = frame_image;
    QPainter p(&image);
    for (const auto &button : button_list)
        button->paint(p, rect());
    // The focus ring shows only while the frame has focus, keyboard_mode reports true and the
    // index is valid.
    if (hasFocus() && keyboard->keyboard_mode() && focus_index >= 0 &&
        focus_index < int(button_list.size()))
        paint_focus_ring(p, button_list[size_t(focus_index)]->window_rect(rect()));
    return image;
}

void QSkinWidget::updateAlpha() { update(); }

void QSkinWidget::paintEvent(QPaintEvent *)
{
    // The pages are child widgets and paint themselves over the frame's transparent inside.
    const QImage image = window_image();
    QPainter p(this);
    // Source mode replaces the window's pixels, alpha included, so the transparent parts of the
    // image stay transparent instead of blending over old content.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, image);
}

bool QSkinWidget::focusNextPrevChild(bool next)
{
    // With seven buttons and index 6, Tab gives 7, which is out of range, so QWidget moves focus
    // on to the pages' widgets.
    const int n = focus_index + (next ? 1 : -1);
    if (hasFocus() && n >= 0 && n < int(button_list.size())) {
        focus_index = n;
        update();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void QSkinWidget::focusInEvent(QFocusEvent *event)
{
    // Coming by Tab starts at the first button, by Shift+Tab at the last; the window coming
    // back keeps the button it had.
    if (event->reason() == Qt::TabFocusReason || focus_index < 0)
        focus_index = 0;
    else if (event->reason() == Qt::BacktabFocusReason)
        focus_index = int(button_list.size()) - 1;
    // Any other reason keeps focus_index unchanged.
    update();
    QWidget::focusInEvent(event);
}

void QSkinWidget::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}

void QSkinWidget::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool press = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    // Other keys, and presses when no valid button is focused, go to QWidget unchanged.
    if (!press || !hasFocus() || focus_index < 0 || focus_index >= int(button_list.size())) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // The key is accepted even when the focused button has no action.
    if (const button_t::action_t action = button_list[size_t(focus_index)]->action)
        (this->*action)();
}

void QSkinWidget::resizeEvent(QResizeEvent *event)
{
    // The frame is rebuilt at the new size on the next paint.
    restyle_pending = true;
    QWidget::resizeEvent(event);
}

void QSkinWidget::closeEvent(QCloseEvent *event)
{
    Q_EMIT aboutToClose();
    QWidget::closeEvent(event);
}

QSkinWidget::button_t *QSkinWidget::hit_button(const QPoint &pos) const
{
    // The first button in list order that contains the point wins.
    for (const auto &button : button_list)
        if (button->hit_test(pos, rect()))
            return button.get();
    return nullptr;
}

void QSkinWidget::frame_mouse_press(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // There are three outcomes: below the band, no move; on a button, that button is pressed and
    // there is no move; anywhere else in the band, moving is enabled so that the resize handler
    // drags the window.
    if (pos.y() > top_band) {
        resize_handler->setMovingEnabled(false);
        return;
    }
    if (button_t *button = hit_button(pos)) {
        resize_handler->setMovingEnabled(false);
        if (button->state != 2) {
            button->state = 2;
            update();
        }
        return;
    }
    resize_handler->setMovingEnabled(true);
}

void QSkinWidget::frame_mouse_release(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    for (const auto &button : button_list) {
        // A button already in state 1 is skipped, so a release runs an action only over a button
        // in state 0 or 2, for example one that frame_mouse_press set to 2.
        if (!button->hit_test(pos, rect()) || button->state == 1)
            continue;
        button->state = 1;
        update();
        event->accept();
        if (const button_t::action_t action = button->action)
            (this->*action)();
        // Returns straight after the action, which may have minimised, maximised or closed the
        // window.
        return;
    }
}

void QSkinWidget::frame_mouse_move(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // Each event changes the state of at most one button and stops there. A pressed button (state
    // 2) that the pointer leaves goes back to 0.
    for (const auto &button : button_list) {
        const bool hit = button->hit_test(pos, rect());
        if (hit && button->state == 0) {
            button->state = 1;
            update();
            return;
        }
        if (!hit && button->state != 0) {
            button->state = 0;
            update();
            return;
        }
    }
}

// Normally the resize handler hands these on; they stay for events that reach the frame
// without passing it.
void QSkinWidget::mousePressEvent(QMouseEvent *event) { frame_mouse_press(event); }
void QSkinWidget::mouseReleaseEvent(QMouseEvent *event) { frame_mouse_release(event); }
void QSkinWidget::mouseMoveEvent(QMouseEvent *event) { frame_mouse_move(event); }

void QSkinWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // A double click on the free part of the title band runs the maximise button's current action,
    // which is maximise or restore.
    if (pos.y() > top_band || hit_button(pos))
        return;
    if (!max_button)
        return;
    if (const button_t::action_t action = max_button->action)
        (this->*action)();
}

void QSkinWidget::on_maximise()
{
    // The window manager maximises (and so knows the state and moves the window itself); the
    // button follows in changeEvent.
    showMaximized();
    // Without a window manager (a bare X server) nothing takes the window to the work area:
    // it is done here once the request has had its chance.
    QTimer::singleShot(250, this, [this] {
        QScreen *screen = this->screen();
        // Corrects the geometry only when the window reports maximised but is smaller than the
        // work area in either dimension.
        if (!isMaximized() || !screen || geometry() == screen->availableGeometry())
            return;
        if (size().width() < screen->availableGeometry().width() ||
            size().height() < screen->availableGeometry().height()) {
            maximised_by_hand = true;
            setGeometry(screen->availableGeometry());
        }
    });
}

void QSkinWidget::on_restore()
{
    // Read before showNormal so that the geometry from before maximising can be put back
    // afterwards.
    const QRect normal_geometry = normalGeometry();
    showNormal();
    // std::exchange clears the flag. The old geometry is reapplied only when this code, not the
    // window manager, resized the window.
    if (std::exchange(maximised_by_hand, false) && normal_geometry.isValid())
        setGeometry(normal_geometry);
}

void QSkinWidget::sync_maximise_button()
{
    const bool maximised = windowState() & Qt::WindowMaximized;
    // normal holds the state last applied, so the swap runs only on a real change; for example,
    // maximised true with normal false returns here.
    if (maximised == !normal)
        return;
    normal = !maximised;
    const char *images = maximised ? "resumeButton" : "maxButton";
    max_button->set_images(system_image(images, 1), system_image(images, 2), system_image(images, 3));
    max_button->action = maximised ? &QSkinWidget::on_restore : &QSkinWidget::on_maximise;
    // The flag matters only while maximised, so it is cleared once the window is no longer
    // maximised.
    if (!maximised)
        maximised_by_hand = false;
    update();
}

void QSkinWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange)
        sync_maximise_button();
    if (event->type() == QEvent::LayoutDirectionChange)
        mirror_buttons();
    QWidget::changeEvent(event);
}

void QSkinWidget::on_minimise()
{
    // No button stays lit or pressed when the window comes back.
    for (const auto &button : button_list)
        button->state = 0;
    showMinimized();
}

void QSkinWidget::on_settings()
{
    // At the pointer when it is on the button; under the button when the keyboard pressed it.
    const QPoint pointer = QCursor::pos();
    QRect area;
    // The settings button is found by its action. If none matches, area stays null and the menu
    // opens at the pointer.
    for (const auto &button : button_list)
        if (button->action == &QSkinWidget::on_settings)
            area = button->window_rect(rect());
    menu->popup(area.contains(mapFromGlobal(pointer)) || area.isNull()
                    ? pointer
                    : mapToGlobal(area.bottomLeft() + QPoint(0, 1)));
}

void QSkinWidget::on_click_close() { close(); }

void QSkinWidget::on_click_help()
{
    // The desktop's browser where one opens the page; where none does (or the page is not
    // installed), the help is shown here.
    const QString path = help_page_path();
    if (path.isEmpty()) {
        show_help_viewer(this);
        return;
    }
    // When the opener signals failed, the built-in viewer is shown; when it signals ended, it
    // deletes itself later.
    auto *opener = new help_opener_c(this);
    connect(opener, &help_opener_c::failed, this, [this] { show_help_viewer(this); });
    connect(opener, &help_opener_c::ended, opener, &QObject::deleteLater);
    opener->open(path);
}

void QSkinWidget::on_click_language()
{
    auto *entry = qobject_cast<QAction *>(sender());
    if (!entry)
        return;
    const int n = entry->data().toInt();
    // Choosing the language already in use, or an index outside language_names, changes nothing.
    if (n == current_language_index || n < 0 || n >= language_names.size())
        return;
    current_language = language_names[n];
    current_language_index = n;
    save_settings();
    // The texts and the reading direction change together at the next start: a window turned
    // right to left around texts still in the old language reads neither way.
    warning_box(warning_title, "language_warning", QMessageBox::Ok, this);
}

void QSkinWidget::leaveEvent(QEvent *event)
{
    bool lit = false;
    // Only hover (state 1) is cleared, so a pressed button keeps state 2, and the window repaints
    // only if some button was lit.
    for (const auto &button : button_list) {
        lit = lit || button->state == 1;
        if (button->state == 1)
            button->state = 0;
    }
    if (lit)
        update();
    QWidget::leaveEvent(event);
}
