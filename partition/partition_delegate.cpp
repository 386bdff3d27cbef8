#include "partition/partition_delegate.h"

#include "app/settings.h"
#include "app/translations.h"
#include "pages/row_painting.h"
#include "partition/partition_item.h"
#include "skin/palette.h"
#include "skin/rtl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cstdint>

namespace {

// Five columns at fifths of the row width; texts start 15 pixels into their column.
constexpr double column_at[] = {0.0, 0.2, 0.4, 0.6, 0.8};
constexpr int column_count = 5;
constexpr int text_inset = 15;

int column_left(const QRect &row, int column) { return row.left() + int(row.width() * column_at[column]); }

int column_right(const QRect &row, int column)
{
    return column + 1 < column_count ? column_left(row, column + 1) : row.left() + row.width();
}

void draw_columns(QPainter *p, const QRect &row, const QString (&texts)[column_count])
{
    for (int c = 0; c < column_count; ++c) {
        const int x = column_left(row, c) + text_inset;
        draw_column_text(p, QPoint(x, row.top() + 20), column_right(row, c) - x - 4, texts[c]);
    }
}

void paint_title_row(QPainter *p, const QRect &row)
{
    p->fillRect(row, QColor(look::title_row));
    p->setPen(divider_pen());
    for (int c = 1; c < column_count; ++c) {
        const int x = column_left(row, c);
        p->drawLine(x, row.top(), x, row.top() + row.height());
    }
    p->setFont(QFont(QStringLiteral("Verdana"), 10));
    p->setPen(Qt::black);
    const QString texts[column_count] = {text_for("partition_number"), text_for("partition_fs"),
                                         text_for("partition_ss"), text_for("partition_es"),
                                         text_for("drive_size")};
    draw_columns(p, row, texts);
}

// fixed: a box whose state the user cannot change (an entry of the intact table), drawn grey.
void paint_check_box(QPainter *p, const QRect &box, bool ticked, bool fixed)
{
    p->setPen(fixed ? QColor(170, 170, 170) : QColor(90, 90, 90));
    p->setBrush(fixed ? QColor(240, 240, 240) : QColor(Qt::white));
    p->drawRect(box.adjusted(0, 0, -1, -1));
    if (ticked) {
        p->save();
        // A tick reads the same way in every language: under a mirrored row it is flipped back
        // about the box's middle.
        if (painter_mirrored(p)) {
            p->translate(box.left() + box.right() + 1, 0);
            p->scale(-1, 1);
        }
        p->setPen(QPen(fixed ? QColor(130, 130, 130) : QColor(Qt::black), 2));
        p->drawLine(box.left() + 2, box.center().y(), box.center().x() - 1, box.bottom() - 3);
        p->drawLine(box.center().x() - 1, box.bottom() - 3, box.right() - 2, box.top() + 2);
        p->restore();
    }
    p->setBrush(Qt::NoBrush);
}

// ticked: what the model says the repair does with the row (an addition only once ticked).
void paint_partition_row(QPainter *p, const QRect &row, const partition_item_s &item, int number, bool ticked)
{
    paint_check_box(p, partition_delegate_c::check_box_rect(row), ticked, item.in_table);
    p->setFont(QFont(QStringLiteral("Verdana"), 8));
    p->setPen(!ticked ? QColor(Qt::gray) : item.overlapping ? QColor(Qt::red) : QColor(Qt::black));
    // The search never records an end before its start; a bad record shows no size rather
    // than a wrapped-around one.
    const uint64_t sectors = item.end_sector >= item.start_sector ? item.end_sector - item.start_sector + 1 : 0;
    const bool sized = sectors > 0 && sectors <= UINT64_MAX / 512;
    QString fs = item.fs_name;
    if (!item.label.isEmpty())
        fs += QStringLiteral(" \u201C%1\u201D").arg(item.label);
    if (item.from_backup)
        fs += QStringLiteral(" *"); // found through its backup: its first sector is damaged
    const QString texts[column_count] = {QString::number(number), fs,
                                         QString::number(item.start_sector),
                                         QString::number(item.end_sector),
                                         sized ? format_size(sectors * 512) : QString()};
    draw_columns(p, row, texts);
}

} // namespace

void partition_delegate_c::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const QVariant data = index.data();
    if (data.metaType() != QMetaType::fromType<partition_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const partition_item_s item = data.value<partition_item_s>();
    painter->save();
    paint_row_background(painter, option, index.row());
    const mirror_scope_c mirror(painter, option.rect); // right to left: columns from the right
    if (item.fs_name.isEmpty())
        paint_title_row(painter, option.rect);
    else {
        // Entries of an intact table have no state of their own to change: they stay, ticked.
        const QVariant state = index.data(Qt::CheckStateRole);
        const bool ticked = state.isValid() ? state.value<Qt::CheckState>() == Qt::Checked : item.chosen || item.in_table;
        paint_partition_row(painter, option.rect, item, index.row(), ticked);
    }
    painter->restore();
}

QRect partition_delegate_c::check_box_rect(const QRect &row)
{
    // In the inset before the file system's name.
    return QRect(column_left(row, 1) + 1, row.top() + 10, 12, 12);
}

bool partition_delegate_c::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (!(index.flags() & Qt::ItemIsUserCheckable))
        return false;
    bool toggle = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        QRect box = check_box_rect(option.rect);
        if (option.direction == Qt::RightToLeft) // the row is painted mirrored
            box.moveLeft(option.rect.left() + option.rect.right() - box.right());
        toggle = mouse->button() == Qt::LeftButton && box.adjusted(-3, -3, 3, 3).contains(mouse->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
        toggle = static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space;
    }
    if (!toggle)
        return false;
    const bool ticked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    return true;
}

QSize partition_delegate_c::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), 30);
}
