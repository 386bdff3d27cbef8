#pragma once
// Captures of the whole X screen for the window tour (ImageMagick's import under Xvfb).

#include <QList>
#include <QMessageBox>
#include <QString>
#include <functional>

// Where the captures go and what their names begin with (the language's code).
void tour_set_output(const QString &folder, const QString &prefix);
// The captures that failed, and the steps that did not come out as they should.
int tour_failures();
void tour_failed(const char *what);
// Lets the event loop run for ms milliseconds.
void settle(int ms);
// Captures the screen as <prefix>-<name>.png once the window has painted (settle_ms: how long
// the event loop runs first; 0 captures what was painted last, while nothing else is painted).
void shoot(const QString &name, int settle_ms = 700);
// Runs start, which opens message boxes one after another; each is captured as names[i] and
// answered with answers[i] (a box beyond the list is closed). False when fewer boxes came.
bool shoot_boxes(const std::function<void()> &start, const QStringList &names,
                 const QList<QMessageBox::StandardButton> &answers);
