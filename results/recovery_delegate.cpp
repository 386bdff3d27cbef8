#include "results/recovery_delegate.h"

#include "app/settings.h"
#include "app/translations.h"
#include "results/recovery_item.h"
#include "results/recovery_model.h"
#include "results/tree_model.h"

#include <QPainter>
#include <ctime>

recovery_delegate_c::recovery_delegate_c(QObject *parent)
    : QStyledItemDelegate(parent),
      unticked_(QStringLiteral(":/images/partition_search/check1.png")),
      ticked_(QStringLiteral(":/images/partition_search/check2.png"))
{
}

QString recovery_delegate_c::date_text(int64_t seconds)
{
    if (seconds == 0)
        return QString(); // unknown: a carved file without a date of its own, a time not kept
    const time_t t = time_t(seconds);
    std::tm local{};
    if (int64_t(t) != seconds || !localtime_r(&t, &local))
        return QStringLiteral("-");
    char text[32] = {};
    if (std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0)
        return QStringLiteral("-");
    return QString::fromLatin1(text);
}

void recovery_delegate_c::paint_condition(QPainter *painter, const QRect &cell, uint8_t condition, bool selected,
                                          bool right_to_left)
{
    // A mark of its own colour for each condition (the colours alone tell nobody anything: the
    // word beside it and the tooltip say what it means).
    struct look_s {
        QColor colour;
        const char *key;
    };
    const look_s look = condition == condition_overwritten ? look_s{QColor(200, 40, 40), "recovery_overwritten"}
        : condition == condition_partial                   ? look_s{QColor(225, 130, 0), "recovery_condition_partial"}
        : condition == condition_doubtful                  ? look_s{QColor(190, 160, 0), "recovery_condition_doubtful"}
        : condition == condition_name_incomplete           ? look_s{QColor(60, 110, 200), "recovery_condition_name"}
                                                           : look_s{QColor(40, 150, 60), "recovery_condition_ok"};
    const int side = 10;
    // The mark leads: at the left, or at the right in a right-to-left window.
    const int mark_x = right_to_left ? cell.right() - 8 - side : cell.x() + 8;
    const QRect mark(mark_x, cell.y() + (cell.height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(selected ? Qt::white : look.colour.darker(130), 1));
    painter->setBrush(look.colour);
    if (condition == condition_ok)
        painter->drawEllipse(mark);
    else // a warning triangle for anything known against the file
        painter->drawPolygon(QPolygon({QPoint(mark.center().x(), mark.top()), mark.bottomRight(), mark.bottomLeft()}));
    painter->setPen(selected ? Qt::white : QColor(60, 60, 60));
    const QRect text = right_to_left ? QRect(cell.x() + 2, cell.y(), std::max(0, mark.left() - 6 - cell.x() - 2), cell.height())
                                     : QRect(mark.right() + 6, cell.y(), std::max(0, cell.right() - mark.right() - 8), cell.height());
    painter->drawText(text, Qt::AlignVCenter | (right_to_left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute,
                      painter->fontMetrics().elidedText(text_for(look.key), Qt::ElideRight, text.width()));
}

void recovery_delegate_c::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const QVariant data = index.data(Qt::DisplayRole);
    if (!data.canConvert<recovery_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const recovery_item_s item = data.value<recovery_item_s>();
    const QRect cell = option.rect;
    painter->save();
    if (index.row() % 2 == 0)
        painter->fillRect(cell, QColor(241, 250, 255));
    if (option.state & QStyle::State_Selected)
        painter->fillRect(cell, QColor(81, 149, 206));
    painter->setFont(QFont(QStringLiteral("Segoe UI Symbol"), 8));
    const QRect text_rect = cell.adjusted(10, 0, 0, 0);
    const int flags = Qt::AlignVCenter | Qt::AlignJustify;
    switch (index.column()) {
    case 0: {
        const int side = unticked_.width();
        painter->drawPixmap(QRect(cell.x() + 10, cell.y() + 10, side, side), item.ticked ? ticked_ : unticked_);
        break;
    }
    case 1: {
        // Deleted files in a darker red; what is known against the file has a column of its own.
        const QString text = item.name;
        if (item.deleted && !(option.state & QStyle::State_Selected))
            painter->setPen(deleted_color);
        painter->drawText(text_rect, flags, text);
        // In a view over several folders each name is followed by its folder, in grey.
        if (index.data(recovery_model_c::flat_role).toBool() && !item.folder.isEmpty()) {
            const int used = painter->fontMetrics().horizontalAdvance(text) + 12;
            if (!(option.state & QStyle::State_Selected))
                painter->setPen(QColor(120, 120, 120));
            // Left-to-right marks keep a path's slashes in place in a right-to-left window.
            const QString folder = painter->fontMetrics().elidedText(item.folder, Qt::ElideMiddle,
                                                                     std::max(0, text_rect.width() - used));
            painter->drawText(text_rect.adjusted(used, 0, 0, 0), flags,
                              QChar(0x200E) + folder + QChar(0x200E));
        }
        break;
    }
    case 2: painter->drawText(text_rect, flags, format_size(item.size)); break;
    case 3: painter->drawText(text_rect, flags, date_text(item.date1)); break;
    case 4: painter->drawText(text_rect, flags, date_text(item.date2)); break;
    case 5:
        paint_condition(painter, cell, item.condition, option.state & QStyle::State_Selected,
                        option.direction == Qt::RightToLeft);
        break;
    default: break;
    }
    painter->restore();
}
