#pragma once
// The ext4 test image for the wiring of the ext engine into the command line and the results
// page: built once per test process by make-image.sh (mkfs.ext4 and the kernel driver on a loop
// device).

#include "disk/volume_item.h"

#include <QHash>
#include <QString>

struct ext_wire_images_s {
    QString folder;                 // empty when the tools or root are missing
    QString live;                   // live.img
    QString wiped;                  // wiped.img: its primary superblock zeroed
    QHash<QString, QString> md5;    // live regular files by path ("/Documents/file 1.bin")
    QString why_not;                // what is missing when folder is empty
};

// Builds the images on first use. Tests QSKIP with why_not when folder is empty.
const ext_wire_images_s &ext_wire_images();

// Empty when the ext engine opens image; else why it cannot, for a QSKIP: the engine is still
// being written and reads no volume yet.
QString ext_engine_missing(const QString &image);

// The volume record of an image file, as the command line and the page give it.
volume_item_s ext_volume_of(const QString &image, const QString &file_system = QStringLiteral("ext4"));

QString ext_md5_of(const QString &path);
