/*
 * Painting helpers the list delegates share: the row background, the pen for column lines, and
 * text fitted to its column.
 */
#include "pages/row_painting.h"

#include "skin/palette.h"
#include "skin/rtl.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>

void paint_row_background(QPainter *painter, const QStyleOptionViewItem &option, int row)
{
    if (row % 2 == 0)
        painter->fillRect(option.rect, QColor(look::even_row));
    // Drawn after the tint, so a selected even row shows the selection colour.
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, QColor(look::selected_row));
}

QPen divider_pen()
{
    return QPen(QBrush(QColor(look::divider)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

void draw_column_text(QPainter *painter, QPoint at, int max_width, const QString &text, Qt::TextElideMode mode)
{
    if (max_width <= 0)
        return;
    QFont font = painter->font();
    const QFont original = font;
    // Two points smaller at most, and never below 8: a smaller text is no longer read.
    const int smallest = std::max(8, font.pointSize() - 2);
    // A 10-point font tries 9, then 8; one that starts at 9 can still only reach 8.
    while (QFontMetrics(font).horizontalAdvance(text) > max_width && font.pointSize() > smallest)
        font.setPointSize(font.pointSize() - 1);
    painter->setFont(font);
    draw_text(painter, at, QFontMetrics(font).elidedText(text, mode, max_width));
    // The caller's font is put back.
    painter->setFont(original);
}
