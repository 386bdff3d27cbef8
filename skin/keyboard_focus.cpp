#include "skin/keyboard_focus.h"

#include "skin/palette.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

namespace {

// Buttons and lists show no focus of their own in the skin's painting.
bool wants_ring(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) ||
           qobject_cast<const QAbstractItemView *>(widget);
}

} // namespace

void paint_focus_ring(QPainter &painter, const QRect &rect)
{
    const int w = look::focus_ring_width;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(look::focus_ring), w));
    painter.setBrush(Qt::NoBrush);
    const qreal half = w / 2.0;
    painter.drawRoundedRect(QRectF(rect).adjusted(half, half, -half, -half), 3, 3);
    painter.restore();
}

bool focus_first_in(QWidget *page)
{
    QWidget *first = nullptr;
    for (QWidget *w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (!page->isAncestorOf(w))
            continue;
        if (!w->isVisibleTo(page) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (qobject_cast<QAbstractItemView *>(w)) {
            first = w;
            break;
        }
        if (!first)
            first = w;
    }
    if (!first)
        return false;
    // A list given the focus makes its first row current unless a current row was ever set;
    // an empty choice keeps "no row chosen" as it was.
    if (auto *view = qobject_cast<QAbstractItemView *>(first); view && !view->currentIndex().isValid())
        view->setCurrentIndex(QModelIndex());
    first->setFocus(Qt::OtherFocusReason);
    return true;
}

void focus_ring_c::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint_focus_ring(p, rect());
}

keyboard_focus_c::keyboard_focus_c(QWidget *window_widget) : QObject(window_widget), window(window_widget)
{
    qApp->installEventFilter(this);
}

keyboard_focus_c::~keyboard_focus_c()
{
    if (qApp)
        qApp->removeEventFilter(this);
    delete ring;
}

QWidget *keyboard_focus_c::ringed() const
{
    return ring && ring->isVisible() ? ring->widget() : nullptr;
}

void keyboard_focus_c::focus_in(QWidget *widget, Qt::FocusReason reason)
{
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
        by_keyboard = true;
    else if (reason == Qt::MouseFocusReason)
        by_keyboard = false;
    // Other reasons (the window coming back, a page shown) keep what the user did last.
    // The window itself paints the ring around its own buttons.
    if (!by_keyboard || !wants_ring(widget) || widget == window) {
        if (ring)
            ring->setWidget(nullptr); // hides it
        return;
    }
    if (!ring)
        ring = new focus_ring_c(window);
    ring->setWidget(widget);
    ring->show();
}

bool keyboard_focus_c::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::FocusIn && type != QEvent::KeyPress)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != window)
        return false;
    if (type == QEvent::FocusIn) {
        focus_in(widget, static_cast<QFocusEvent *>(event)->reason());
        return false;
    }
    if (widget == window)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    auto *button = qobject_cast<QAbstractButton *>(widget);
    if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !(key->modifiers() & ~Qt::KeypadModifier) && button->isEnabled()) {
        button->click();
        return true;
    }
    return false;
}
