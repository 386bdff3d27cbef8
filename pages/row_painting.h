#pragma once
// Row background rules shared by the list delegates: even rows tinted, the selected row blue.

#include <QPoint>
#include <QString>
#include <QStyleOptionViewItem>

class QPainter;

void paint_row_background(QPainter *painter, const QStyleOptionViewItem &option, int row);
// Draws text at a baseline point within max_width pixels: a text too wide for its column is
// drawn up to two points smaller (not below 8) and, if still too wide, elided (mode), so it never
// runs into the next column and never shrinks past reading.
void draw_column_text(QPainter *painter, QPoint at, int max_width, const QString &text,
                      Qt::TextElideMode mode = Qt::ElideRight);
// The pen of the column lines: width 1, square caps, bevel joins.
QPen divider_pen();
