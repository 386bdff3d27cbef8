#pragma once
// Names a destination's file system takes. Windows file systems (FAT, exFAT, NTFS as Windows reads
// it) refuse " * : < > ? \ | and control characters, and most of their Linux drivers refuse bytes
// that are not UTF-8; some say so with a misleading reason ("No such file or directory"). A
// recovered file whose name such a destination refuses is written under a name that keeps it
// readable instead of failing.

#include <QByteArray>
#include <QString>

enum output_name_rules_e : int {
    output_names_any = 0,          // every byte but '/' and NUL (ext4, XFS, btrfs, tmpfs)
    output_names_windows = 1,      // no " * : < > ? \ | or control characters
    output_names_utf8 = 2,         // only names that are UTF-8
};

// One name (no '/') as a destination with these rules (a mask of output_name_rules_e) takes it:
// unchanged when allowed. Refused characters become their full-width forms (":" -> U+FF1A), so the
// name still reads the same; control characters and bytes that are not UTF-8 become "%XX", so that
// two names that differ stay apart. A named stream ("file:stream", stream set) goes beside its
// file as "file [stream]".
QByteArray output_fit_name(const QByteArray &name, int rules, bool stream = false);
// The same for each part of a relative path ("a/b/c").
QByteArray output_fit_path(const QByteArray &relative, int rules);
// What names the folder open as dir_fd takes: known file systems by their type, others (FUSE
// drivers) by trying, with names of our own that are removed at once.
int output_name_rules_of(int dir_fd);

// A file name's bytes as text: UTF-8 decoded, and each byte that is not part of a UTF-8 sequence
// kept as the lone surrogate U+DC80..U+DCFF, so that two names that differ stay apart and the
// bytes come back whole (output_name_bytes). The inverse of output_name_bytes.
QString output_name_text(const QByteArray &bytes);
// The bytes a name given as text stands for: UTF-8, with U+DC80..U+DCFF as the bytes they keep.
QByteArray output_name_bytes(const QString &text);
