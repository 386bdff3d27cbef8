#pragma once
// Clicks on the results page's table that wait for the preview the click starts, which is read
// on a thread of its own.

#include "results/recovery_window.h"
#include "results/tree_model.h"

#include <QTest>

// A click on a table cell (the tick column also flips the tick), then the preview read.
inline bool click_row(recovery_window_c &page, const QModelIndex &index)
{
    page.on_list_clicked(index);
    return QTest::qWaitFor([&] { return !page.preview_busy(); }, 20000);
}

// The folder called name right below parent in the results tree; invalid when there is none.
inline QModelIndex child_named(const TreeModel &model, const QModelIndex &parent, const QString &name)
{
    for (int i = 0; i < model.rowCount(parent); ++i)
        if (model.index(i, 0, parent).data().toString() == name)
            return model.index(i, 0, parent);
    return {};
}
