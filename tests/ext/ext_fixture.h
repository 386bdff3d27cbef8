#pragma once
// ext test images: built once per test process by make-images.sh (mke2fs and the kernel driver
// on a loop device), read and patched as bytes, scanned through the engine.

#include "engines/ext/ext_recovery.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

struct ext_image_s {
    QString path;                      // empty when it could not be built
    QHash<QString, QString> live_md5;  // live files by path
    QHash<QString, QString> deleted_md5;
    QStringList deleted_folders;
    QStringList reused;
    QString why_not;
};

// The image NAME, built on first use with make-images.sh (type, block size, size and extra
// mke2fs options as given). Tests QSKIP with why_not when path is empty.
const ext_image_s &ext_image(const QString &name, const QString &type, int block_size, const QString &size,
                             const QStringList &options = {});

void ext_scan_bytes(ext_recovery_c &engine, const QByteArray &image);
void ext_scan_file(ext_recovery_c &engine, const QString &image);
// The row with that path, or null.
const found_row_s *ext_row(const QList<found_row_s> &rows, const QString &path);
// md5 of what the engine writes for id, and its result through *result.
QString ext_recovered_md5(ext_recovery_c &engine, int64_t id, int32_t *result = nullptr);
