/*
 * An overlay on the list view's viewport that paints model row 0 over the top of the rows, using
 * the view's own delegate. follow sizes it to the viewport's width and row 0's height, and shows
 * it only while the list is scrolled. It runs on each scroll and, through the event filter, on
 * each viewport resize.
 */
#include "pages/sticky_title.h"

#include <QEvent>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>

sticky_title_c::sticky_title_c(QListView *view) : QWidget(view->viewport()), view_(view)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false); // a click on the titles selects no row
    view->viewport()->installEventFilter(this);
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &sticky_title_c::follow);
    follow();
}

void sticky_title_c::follow()
{
    const QAbstractItemModel *model = view_->model();
    // Row 0's size hint gives the height; with no model or no rows the strip falls back to 30 and
    // stays hidden.
    const int height = model && model->rowCount() > 0 ? view_->sizeHintForRow(0) : 0;
    setGeometry(0, 0, view_->viewport()->width(), height > 0 ? height : 30);
    setVisible(height > 0 && view_->verticalScrollBar()->value() > 0);
    raise();
    update();
}

bool sticky_title_c::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view_->viewport() && event->type() == QEvent::Resize)
        follow();
    return QWidget::eventFilter(watched, event);
}

void sticky_title_c::paintEvent(QPaintEvent *)
{
    const QAbstractItemModel *model = view_->model();
    if (!model || model->rowCount() == 0)
        return;
    QPainter painter(this);
    QStyleOptionViewItem option;
    option.initFrom(view_);
    option.rect = rect();
    // The title is never painted as selected.
    option.state &= ~QStyle::State_Selected;
    view_->itemDelegate()->paint(&painter, option, model->index(0, 0));
}
