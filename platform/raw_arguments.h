#pragma once
// Command-line arguments whose bytes are not UTF-8. File names on Linux are bytes, but every
// QString path is encoded back as UTF-8, so a source or a destination named in another encoding
// (a Latin-1 "café" from an old camera card) would be opened under a different name. Such an
// argument that names an existing file or folder, or a new entry of an existing folder, is
// opened once and replaced by a /proc/self/fd path to it, which reaches the very same bytes.

#include <QString>
#include <QStringList>

// The arguments (argv[1] on), decoded as UTF-8; each one that is not valid UTF-8 (also the value
// part of "--option=value") replaced as said above when its file or folder can be opened.
QStringList raw_arguments(int argc, char **argv);

// The arguments raw_arguments could not give their bytes (not UTF-8, and neither they nor their
// folder exist), as shown to the user: the caller refuses them rather than use another name.
QStringList raw_arguments_unusable();

// text with each /proc/self/fd path handed out by raw_arguments shown as the original argument,
// its undecodable bytes as \ooo octal escapes (for messages).
QString raw_arguments_shown(const QString &text);
