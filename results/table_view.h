#pragma once
// The file table's view: a keyboard move to another row previews that row, Space flips the
// current row's tick and Enter previews it again.

#include <QTableView>

class MyQTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

signals:
    void current_moved(const QModelIndex &index);
    void tick_pressed(const QModelIndex &index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
