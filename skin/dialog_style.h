#pragma once
// The toolkit's own dialogs (the file dialog, the window's small questions) in the window's look:
// their buttons carry no pictures, which the style would otherwise draw over the text of a
// right-to-left or longer translated label, cutting it off.

// Installs the style on the application; call once after the QApplication exists.
void install_dialog_style();
