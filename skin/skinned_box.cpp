#include "skin/skinned_box.h"

#include "skin/palette.h"

#include <QAbstractButton>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QWindow>

#include <algorithm>

skinned_box_c::skinned_box_c(Icon icon, const QString &title, const QString &text, StandardButtons buttons,
                             QWidget *parent)
    : QMessageBox(icon, title, text, buttons, parent)
{
    // Set after construction, and without the title and button hints the box gives itself: Qt
    // drops the frameless hint from a set that also asks for a title.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::MSWindowsFixedSizeDialogHint);
    // The box's own layout keeps clear of the band and the border.
    setContentsMargins(1, band_height, 1, 1);
    // Paths and addresses in a box can be copied (the help page's, a folder's).
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void skinned_box_c::showEvent(QShowEvent *event)
{
    // Button texts whole in every language: no pictures beside them (in a right-to-left box the
    // style drew the text over its picture), and each button as wide as its text needs.
    for (QAbstractButton *button : buttons()) {
        button->setIcon(QIcon());
        // Arabic letters take no underline for a shortcut key: it was drawn through the word.
        if (layoutDirection() == Qt::RightToLeft)
            button->setText(QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("\x01"))
                                .remove(QLatin1Char('&'))
                                .replace(QStringLiteral("\x01"), QStringLiteral("&&")));
        const int text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        button->setMinimumWidth(std::max(button->minimumWidth(), text + 2 * margin + 12));
    }
    QMessageBox::showEvent(event); // sizes the box to its buttons
}

void skinned_box_c::paintEvent(QPaintEvent *event)
{
    QMessageBox::paintEvent(event);
    QPainter painter(this);
    const QRect band(0, 0, width(), band_height);
    QLinearGradient fill(band.topLeft(), band.bottomLeft());
    fill.setColorAt(0, QColor(look::band_top));
    fill.setColorAt(1, QColor(look::band_bottom));
    painter.fillRect(band, fill);
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(Qt::white);
    // The painter takes the box's direction: the title starts at the right in a right-to-left box.
    painter.drawText(band.adjusted(10, 0, -10, 0), int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine),
                     painter.fontMetrics().elidedText(windowTitle(), Qt::ElideRight, band.width() - 20));
    painter.setPen(QColor(look::band_bottom));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void skinned_box_c::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && event->position().y() < band_height) {
        // The window manager moves it where it can; otherwise the box follows the pointer itself.
        if (windowHandle() && windowHandle()->startSystemMove())
            return;
        dragging_ = true;
        grab_ = event->position().toPoint();
        return;
    }
    QMessageBox::mousePressEvent(event);
}

void skinned_box_c::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging_) {
        move(event->globalPosition().toPoint() - grab_);
        return;
    }
    QMessageBox::mouseMoveEvent(event);
}

void skinned_box_c::mouseReleaseEvent(QMouseEvent *event)
{
    dragging_ = false;
    QMessageBox::mouseReleaseEvent(event);
}
