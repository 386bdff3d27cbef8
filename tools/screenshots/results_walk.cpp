/*
 * Finds a folder in the results tree whose table shows rows and previews its first row. It
 * searches depth first and expands the whole tree so the selection can be seen. It clicks each
 * folder until one fills the table, then clicks that table's first row. It waits up to 20 s for
 * the preview thread to finish.
 */
#include "results_walk.h"

#include "results/recovery_model.h"
#include "results/recovery_window.h"
#include "results/tree_model.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTreeView>

bool open_first_file(recovery_window_c *page)
{
    TreeModel *tree = page->tree_model();
    auto *view = page->findChild<QTreeView *>(QStringLiteral("tv_dirtree"));
    if (!tree || !view)
        return false;
    view->expandAll();
    // Children are prepended in reverse order, so the first child is visited next: depth first, in
    // row order. An invalid index is skipped.
    QList<QModelIndex> todo{tree->index(0, 0)};
    while (!todo.isEmpty()) {
        const QModelIndex node = todo.takeFirst();
        if (!node.isValid())
            continue;
        page->on_tree_clicked(node);
        // on_tree_clicked refills table_model for that folder; column 1 of row 0 is clicked to
        // start the preview.
        if (page->table_model() && page->table_model()->rowCount() > 0) {
            view->setCurrentIndex(node);
            page->on_list_clicked(page->table_model()->index(0, 1));
            // The preview is read on a thread of its own.
            QDeadlineTimer deadline(20000);
            while (page->preview_busy() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Returns true even if the preview is still busy when the deadline passes.
            return true;
        }
        for (int r = tree->rowCount(node) - 1; r >= 0; --r)
            todo.prepend(tree->index(r, 0, node));
    }
    return false;
}
