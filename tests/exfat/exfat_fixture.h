#pragma once
// exFAT test images: built once per test process by make-images.sh (mkfs.exfat and the FUSE
// driver on a loop device), read and patched as bytes, scanned through the engine.

#include "engines/exfat/exfat_recovery.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

struct exfat_images_s {
    QString folder;                    // empty when the tools or root are missing
    QString main;                      // main.img
    QHash<QString, QString> exact_md5; // deleted files whose bytes are on disk, by path
    QStringList reused;                // deleted files whose first cluster is in use again
    QHash<QString, bool> kind_whole;   // deleted files of a checked kind: whether their bytes are whole
    QString orphans;                   // orphans.img: folders that shrank, removed whole
    QHash<QString, QString> orphan_md5; // their files, by path
    QString cut;                       // cut.img: a deleted file's set cut at a cluster's end
    QString cut_md5;                   // that file's bytes
    QString moved;                     // moved.img: folders renamed or moved, then removed
    QHash<QString, QString> moved_md5; // their files at their last place, by path
    QString reuse;                     // reuse.img: a removed folder's first cluster a newer one took
    QHash<QString, QString> reuse_md5; // the newer one's files, by path
    QString why_not;                   // what is missing when folder is empty
};

// Builds the images on first use. Tests QSKIP with why_not when folder is empty.
const exfat_images_s &exfat_images();

// Scans bytes held in memory.
void exfat_scan_bytes(exfat_recovery_c &engine, const QByteArray &image);
// The row with that path, or null.
const found_row_s *exfat_row(const QList<found_row_s> &rows, const QString &path);
// Byte offset of the file entry of a found row (ids are entry offsets / 32).
inline qint64 exfat_entry_offset(int64_t id) { return qint64(id) * 32; }
// Paths of deleted entries (files and folders) that fls -rdp lists, orphans left out.
QStringList exfat_sleuthkit_deleted(const QString &image);

// The volume record of an image file, as the command line and the page give it.
volume_item_s exfat_volume_of(const QString &image);
