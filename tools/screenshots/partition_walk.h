#pragma once
// The partition page's walk for the window tour.

#include <QString>

class main_window_c;

// On disk (an image file the lists hold, whose table lost one of its partitions): the drive chosen,
// the search, "Show files" on the lost partition with a file previewed and recovered into
// destination, Back to the finds, the lost partition ticked and added to the table, the report,
// then Undo. The disk ends as it began. Failures are counted with tour_failed().
void walk_deleted_partition(main_window_c &window, const QString &disk, const QString &destination);
