#pragma once
// Paints a row of the found-partition list: the column titles, or a partition with its number,
// a check box (ticked: the repair writes it), file system, first and last sector and size. An
// alternative the repair leaves out is grey; chosen partitions that overlap each other are red.

#include <QStyledItemDelegate>

class partition_delegate_c : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // A click on the check box, or Space on the current row, ticks or unticks it.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    // Where a row's check box is painted (left to right; mirrored with the row).
    static QRect check_box_rect(const QRect &row);
};
