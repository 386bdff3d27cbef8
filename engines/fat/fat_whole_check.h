#pragma once
// Whether the bytes read for a deleted file make a whole file, for the formats whose structure
// tells where they end (JPEG, PNG, ZIP, PDF). The recovery uses it to choose between the ways a
// deleted file's clusters can be gathered.

#include <QByteArray>
#include <QString>

enum fat_whole_e { whole_unknown = 0, whole_yes = 1, whole_no = 2 };

// whole_unknown when the name's extension has no check.
bool fat_has_whole_check(const QString &name);
fat_whole_e fat_check_whole(const QString &name, const QByteArray &bytes);
