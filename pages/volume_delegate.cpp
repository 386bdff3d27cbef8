#include "pages/volume_delegate.h"

#include "app/settings.h"
#include "app/translations.h"
#include "pages/row_painting.h"
#include "skin/palette.h"
#include "skin/rtl.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace {

QFont arial(int points) { return QFont(QStringLiteral("Arial"), points); }

void paint_title_row(QPainter *p, const QRect &row)
{
    const int w = row.width(), y = row.top(), x0 = row.left();
    p->fillRect(row, QColor(look::title_row));
    p->setPen(divider_pen());
    const int d1 = x0 + int(w * 0.32), d2 = x0 + int(w * 0.85);
    p->drawLine(d1, 0, d1, row.bottom());
    p->drawLine(d2, 0, d2, row.bottom());
    p->setFont(arial(10));
    p->setPen(Qt::black);
    draw_column_text(p, QPoint(x0 + 60, y + 20), d1 - x0 - 64, text_for("volume_logical_drives"));
    const int size_x = x0 + int(w * 0.32 + 165);
    draw_column_text(p, QPoint(size_x, y + 20), d2 - size_x - 4, text_for("drive_size"));
    const int fs_x = x0 + int(w * 0.85 + 15);
    draw_column_text(p, QPoint(fs_x, y + 20), row.right() - fs_x - 2, text_for("partition_fs"));
}

void paint_volume_row(QPainter *p, const QRect &row, const volume_item_s &v)
{
    const QPixmap red(QStringLiteral(":/images/partition_search/red.png"));
    const volume_row_layout_s l = volume_row_layout(row, v, red.height() + 1);
    p->setPen(divider_pen());
    p->drawLine(l.divider1, row.top(), l.divider1, row.bottom());
    p->drawLine(l.divider2, row.top(), l.divider2, row.bottom());
    p->drawPixmap(row.left() + 20, row.top() + 5,
                  QPixmap(QStringLiteral(":/images/partition_search/drives.png")));
    p->setFont(arial(9));
    p->setPen(Qt::black);
    // A long path loses its middle: the label and the image's own name stay readable (the whole
    // name is the row's tooltip).
    draw_column_text(p, l.name_at, l.divider1 - l.name_at.x() - 4, l.name, Qt::ElideMiddle);
    p->setFont(arial(8));
    p->setPen(QColor(look::bar_frame));
    p->drawRect(l.bar_frame);
    p->setPen(Qt::black);
    draw_column_text(p, l.size_text_at, l.divider2 - l.size_text_at.x() - 4, l.size_text);
    draw_column_text(p, l.file_system_at, row.right() - l.file_system_at.x() - 2, v.file_system);
    if (!l.bar_fill.isEmpty()) {
        const QPixmap texture(l.red ? red
                                    : QPixmap(QStringLiteral(":/images/partition_search/green.png")));
        p->setBrushOrigin(0, row.top() + 6);
        p->fillRect(l.bar_fill, QBrush(texture));
    }
}

} // namespace

QString volume_display_name(const volume_item_s &v)
{
    return (v.label.isEmpty() ? text_for("local_disk") : v.label) + QStringLiteral(" (") +
           shown_mount_point(v.mount_point) + QLatin1Char(')');
}

QString shown_mount_point(const QString &mount_point)
{
    if (mount_point.size() > 1 && (mount_point.endsWith(QLatin1Char('/')) ||
                                   mount_point.endsWith(QLatin1Char('\\'))))
        return mount_point.chopped(1);
    return mount_point;
}

volume_row_layout_s volume_row_layout(const QRect &row, const volume_item_s &v, int fill_height)
{
    volume_row_layout_s l;
    const int w = row.width(), y = row.top(), x0 = row.left();
    l.divider1 = x0 + int(w * 0.32);
    l.divider2 = x0 + int(w * 0.85);
    l.name = volume_display_name(v);
    l.name_at = QPoint(x0 + 45, y + 20);
    const int b = int(w * 0.53 - 170);
    l.bar_frame = QRect(x0 + int(w * 0.32 + 10), y + 5, b, 20);
    // In a right-to-left language the second size would drift to the wrong side of its unit;
    // a left-to-right mark keeps number and unit together.
    const QString &between = text_for("recovery_free");
    // Free space is counted in FAT, exFAT, NTFS and ext2/3/4, and reported for mounted volumes; a 0
    // from any other file system (btrfs unmounted, unformatted) means "not known", not "full".
    static const QStringList counted{QStringLiteral("FAT12"), QStringLiteral("FAT16"), QStringLiteral("FAT32"),
                                     QStringLiteral("NTFS"), QStringLiteral("exFAT"), QStringLiteral("ext2"),
                                     QStringLiteral("ext3"), QStringLiteral("ext4")};
    const bool free_known = v.free_bytes != 0 || counted.contains(v.file_system, Qt::CaseInsensitive);
    l.size_text = free_known ? format_size(v.free_bytes) + between +
                                   (between.isRightToLeft() ? QString(QChar(0x200E)) : QString()) +
                                   format_size(v.total_bytes)
                             : text_for("volume_free_unknown").arg(format_size(v.total_bytes));
    // Free space beyond the size: a cut-off image (the row's tooltip says so in words).
    l.cut_short = free_known && v.total_bytes != 0 && v.free_bytes > v.total_bytes;
    if (l.cut_short)
        l.size_text = QStringLiteral("\u26A0 ") + l.size_text;
    l.size_text_at = QPoint(x0 + int(w * 0.32 + b + 20), y + 20);
    l.file_system_at = QPoint(x0 + int(w * 0.85 + 20), y + 20);
    if (v.total_bytes != 0 && free_known) {
        const float r = float(double(v.free_bytes) / double(v.total_bytes));
        l.red = r <= 0.2f || l.cut_short;
        // More free than total (a file system that misreports) fills nothing, never backwards.
        const int fill = std::max(0, int((1 - r) * b - 2));
        l.bar_fill = QRect(x0 + int(w * 0.32 + 11), y + 6, fill, fill_height);
    }
    return l;
}

void volume_delegate_c::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    const QVariant data = index.data();
    if (!data.canConvert<volume_item_s>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const volume_item_s volume = data.value<volume_item_s>();
    painter->save();
    paint_row_background(painter, option, index.row());
    const mirror_scope_c mirror(painter, option.rect); // right to left: columns from the right
    if (volume.mount_point.isEmpty())
        paint_title_row(painter, option.rect);
    else
        paint_volume_row(painter, option.rect, volume);
    painter->restore();
}

QSize volume_delegate_c::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), 30);
}
