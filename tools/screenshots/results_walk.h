#pragma once
// Walking the results page for screenshots.

class recovery_window_c;

// Opens the tree depth first on the first folder whose table (as the filter shows it) is not
// empty and previews its first row. False when no folder shows a file.
bool open_first_file(recovery_window_c *page);
