/*
 * Handles Space and Enter itself, and reports as current_moved any row change that another key
 * causes through the table's normal key handling.
 */
#include "results/table_view.h"

#include <QKeyEvent>

void MyQTableView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        if (currentIndex().isValid())
            emit tick_pressed(currentIndex());
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (currentIndex().isValid())
            emit current_moved(currentIndex());
        event->accept();
        return;
    default: break;
    }
    // Only a change of row counts, so moving between columns of one row emits nothing.
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    const QModelIndex now = currentIndex();
    if (now.isValid() && now.row() != before.row())
        emit current_moved(now);
}
