#pragma once
// Clicks on the results page's table that wait for the preview the click starts, which is read
// on a thread of its own.

#include "results/recovery_window.h"

#include <QTest>

// A click on a table cell (the tick column also flips the tick), then the preview read.
inline bool click_row(recovery_window_c &page, const QModelIndex &index)
{
    page.on_list_clicked(index);
    return QTest::qWaitFor([&] { return !page.preview_busy(); }, 20000);
}
