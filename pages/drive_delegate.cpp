/*
 * Paints the drive list's rows by hand. An item whose data converts to drive_item_s is drawn as a
 * title row when it has no geometry, and as a drive row otherwise. Both kinds use three columns:
 * 0–50%, 50–85% and 85–100% of the row width. Items of any other kind get the default painting.
 * Every custom row is drawn between save and restore under a mirror scope, so right-to-left
 * layouts flip the columns.
 */
#include "pages/drive_delegate.h"

#include "app/settings.h"
#include "app/translations.h"
#include "disk/drive_item.h"
#include "pages/row_painting.h"
#include "skin/palette.h"
#include "skin/rtl.h"

#include <QPainter>

namespace {

QFont verdana(int points) { return QFont(QStringLiteral("Verdana"), points); }

void paint_title_row(QPainter *p, const QRect &row)
{
    const int w = row.width(), y = row.top(), x0 = row.left();
    p->fillRect(row, QColor(look::title_row));
    p->setPen(divider_pen());
    // With a 500-pixel row at x0 0, the dividers fall at 250 and 425.
    const int d1 = x0 + int(w * 0.5), d2 = x0 + int(w * 0.85);
    p->drawLine(d1, 0, d1, row.bottom());
    p->drawLine(d2, 0, d2, row.bottom());
    p->setFont(verdana(10));
    p->setPen(Qt::black);
    // Text starts at x0 + 60, and its width stops 4 pixels short of the first divider: 250 - 60 -
    // 4 = 186 for a 500-pixel row.
    draw_column_text(p, QPoint(x0 + 60, y + 20), d1 - x0 - 64, text_for("drive_physical_drives"));
    draw_text(p, QPoint(x0 + int(w * 0.5 + 70), y + 20), text_for("drive_size"));
    draw_text(p, QPoint(x0 + int(w * 0.85 + 15), y + 20), text_for("drive_number"));
}

void paint_drive_row(QPainter *p, const QRect &row, const drive_item_s &drive, int number)
{
    const int w = row.width(), y = row.top(), x0 = row.left();
    p->setFont(verdana(8));
    p->setPen(Qt::black);
    draw_column_text(p, QPoint(x0 + 60, y + 20), int(w * 0.5) - 64, drive.device_path);
    draw_text(p, QPoint(x0 + int(w * 0.5 + 70), y + 20), format_size(drive.size_bytes));
    // The number shown is the model row index, not a field of the drive record.
    draw_text(p, QPoint(x0 + int(w * 0.85 + 15), y + 20), QString::number(number));
}

} // namespace

void drive_delegate_c::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    const QVariant data = index.data();
    if (!data.canConvert<drive_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const drive_item_s drive = data.value<drive_item_s>();
    painter->save();
    // The background depends on the row index and is painted before mirroring starts.
    paint_row_background(painter, option, index.row());
    const mirror_scope_c mirror(painter, option.rect); // right to left: columns from the right
    if (!drive.geometry)
        paint_title_row(painter, option.rect);
    else
        paint_drive_row(painter, option.rect, drive, index.row());
    painter->restore();
}

QSize drive_delegate_c::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row is 30 pixels high and as wide as the view gives it.
    return QSize(option.rect.width(), 30);
}
