/*
 * Draws the file table's header itself and turns presses into the table's signals. A press on
 * section 0 flips all_ticked and emits check_all; a press on a title emits sort_column.
 * paintSection draws the box from all_ticked and an arrow from sorted_column and sorted_ascending.
 * These fields are public, so the table can set them and the next repaint shows them. column_at_x
 * maps a press to a section from the section sizes alone.
 */
#include "results/header_view.h"

#include "app/translations.h"

#include <QMouseEvent>
#include <QPainter>

MyHeaderView::MyHeaderView(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent),
      unticked_(QStringLiteral(":/images/partition_search/check1.png")),
      ticked_(QStringLiteral(":/images/partition_search/check2.png"))
{
}

QSize MyHeaderView::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    size.setHeight(24);
    return size;
}

int MyHeaderView::column_at_x(int x) const
{
    // Section 0 includes its right border, so a press exactly on it still toggles the box. With
    // widths 30 and 200, x = 30 gives 0, x = 31 to 229 gives 1, and x = 230 gives -1.
    int edge = sectionSize(0);
    if (x <= edge)
        return 0;
    // Title sections are open intervals: a press exactly on a border sorts nothing.
    for (int column = 1; column <= 5 && column < count(); ++column) {
        const int next = edge + sectionSize(column);
        if (x > edge && x < next)
            return column;
        edge = next;
    }
    // Presses beyond section 5 or the last section give -1.
    return -1;
}

void MyHeaderView::mousePressEvent(QMouseEvent *event)
{
    const int column = column_at_x(int(event->position().x()));
    if (column == 0) {
        // The state is flipped before the signal, so check_all carries the new value.
        all_ticked = !all_ticked;
        emit check_all(all_ticked);
    } else if (column > 0) {
        emit sort_column(column);
    }
    // Repaints so the box shows its new state, then hands the press on to the base class.
    update();
    QHeaderView::mousePressEvent(event);
}

void MyHeaderView::paintSection(QPainter *painter, const QRect &rect, int logical_index) const
{
    painter->save();
    painter->fillRect(rect, QColor(232, 246, 255));
    painter->setPen(QPen(QColor(211, 231, 255), 1, Qt::SolidLine));
    painter->drawLine(rect.x() - 1, rect.y(), rect.x() - 1, rect.y() + rect.height());
    painter->drawLine(rect.x(), rect.y() + rect.height() - 1, rect.x() + rect.width(),
                      rect.y() + rect.height() - 1);
    painter->setFont(QFont(QStringLiteral("Arial"), 8));
    painter->setPen(Qt::black);
    switch (logical_index) {
    case 0: {
        const int side = unticked_.width();
        // Both images are drawn into a square whose side is the unticked image's width.
        painter->drawPixmap(QRect(rect.x() + 10, rect.y() + 5, side, side), all_ticked ? ticked_ : unticked_);
        break;
    }
    case 1: painter->drawText(rect.x() + 15, rect.y() + 14, text_for("recovery_name")); break;
    case 2: painter->drawText(rect.x() + 15, rect.y() + 14, text_for("drive_size")); break;
    case 3: painter->drawText(rect.x() + 10, rect.y() + 14, text_for("recovery_date1")); break;
    case 4: painter->drawText(rect.x() + 10, rect.y() + 14, text_for("recovery_date2")); break;
    case 5: painter->drawText(rect.x() + 10, rect.y() + 14, text_for("recovery_condition")); break;
    default: break;
    }
    if (logical_index == sorted_column && rect.width() > 24) {
        // A small triangle at the right edge: pointing up for ascending, down for descending.
        const qreal cx = rect.right() - 10;
        const qreal cy = rect.center().y();
        // d sets the direction: ascending gives d = -3, putting the base at cy + 3 and the tip at
        // cy - 3, so the triangle points up.
        const qreal d = sorted_ascending ? -3 : 3;
        const QPointF arrow[3] = {{cx - 4, cy - d}, {cx + 4, cy - d}, {cx, cy + d}};
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(80, 110, 160));
        painter->drawPolygon(arrow, 3);
    }
    // Undoes the pen, brush, font and antialiasing set above, so they do not carry into the next
    // section.
    painter->restore();
}
