#pragma once
// Starting the program again with administrator rights, through polkit's pkexec (which asks for
// the password in a window of its own). The installed polkit action lets pkexec keep the display.

#include <QString>
#include <QStringList>

// Starts program (an absolute path) as the administrator with args. 0 when the helper was
// started; -1 with *error saying why when it could not be.
int platform_restart_as_admin(const QString &program, const QStringList &args, QString *error);

// Test seam: the helper run instead of pkexec (empty restores pkexec).
void platform_set_elevation_helper(const QString &helper);
