#pragma once
// Paints a file-table row from the whole record: tick box, name, size, the two dates and the
// condition (a mark and a word: ok, incomplete, overwritten, doubtful, name incomplete).

#include <QPixmap>
#include <QStyledItemDelegate>
#include <cstdint>

class recovery_delegate_c : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit recovery_delegate_c(QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // "%Y-%m-%d" of the local date of seconds; empty for 0 (unknown), "-" when the runtime cannot
    // convert it.
    static QString date_text(int64_t seconds);

private:
    static void paint_condition(QPainter *painter, const QRect &cell, uint8_t condition, bool selected,
                                bool right_to_left);

    QPixmap unticked_;
    QPixmap ticked_;
};
