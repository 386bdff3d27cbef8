#pragma once
// The help inside the window: the bundled help page in a text browser of its own, for a desktop
// where no browser opens it.

class QWidget;
class QDialog;

// Shows the help beside owner (one viewer at a time; a second call brings it forward).
QDialog *show_help_viewer(QWidget *owner);
