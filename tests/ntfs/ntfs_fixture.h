#pragma once
// A small NTFS image built by mkntfs and filled through the ntfs-3g driver: resident, large,
// fragmented (with an attribute list), sparse and compressed files, a deep tree, names in several
// scripts; then files and whole directories deleted. Keeps what each file held.

#include "engines/ntfs/runlist.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

struct fixture_file_s {
    QString path; // "/docs/a.txt"
    QByteArray content;
    bool deleted = false;
    int64_t modified_time = 0; // as the driver reported it before deletion
    bool reused = false;       // deleted, then its clusters were written over
};

struct ntfs_fixture_s {
    QString image;
    QList<fixture_file_s> files;
    QString error; // why the image could not be built (empty on success)

    const fixture_file_s *find(const QString &path) const;
};

// Whether mkntfs and a working ntfs-3g mount are available here; else a reason.
QString ntfs_fixture_unavailable();
// Builds the image in folder. On failure fixture.error says why.
ntfs_fixture_s build_ntfs_fixture(const QString &folder);

// n bytes that depend only on seed.
QByteArray ntfs_random_bytes(qsizetype n, quint32 seed);
// Mounts image on mnt through ntfs-3g with the given -o options; unmounts it.
bool ntfs_mount(const QString &image, const QString &mnt, const QStringList &options = {});
bool ntfs_unmount(const QString &mnt);
// Writes a live file at path (on a mounted volume) that takes all free space but keep bytes.
bool ntfs_fill_free_space(const QString &path, qint64 keep);

// Offset in the image of byte of a stream with these runs; -1 where they do not map it.
qint64 ntfs_stream_offset(const std::vector<ntfs::run_s> &runs, uint32_t cluster_size, uint64_t byte);
// Edits the record at offset of image as the reader sees it: undo the fixups, change, redo them.
void ntfs_patch_record(QByteArray &image, qint64 offset, uint32_t size, const std::function<void(uint8_t *)> &edit);
// Offset of the first attribute of type in a (fixed-up) record, or -1.
int ntfs_attribute_offset(const uint8_t *record, uint32_t type);

// Points volume_list at image as disk 0, partition 0 ("/dev/hda0").
void use_image_as_volume(const QString &image, const QString &mount_point = QString());
