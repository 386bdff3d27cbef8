/*
 * Reads the mount table from proc/self/mountinfo below the root folder with libmount, then answers
 * two questions about it. The first is where a device is mounted, matched by device number or by
 * source path. The second is how large a mounted file system is and how much of it is free,
 * through statvfs on the target below the root.
 */
#include "platform/mounts.h"

#include "platform/sysfs.h"

#include <libmount/libmount.h>
#include <sys/statvfs.h>

QList<mount_entry_s> platform_mount_table()
{
    QList<mount_entry_s> out;
    const QByteArray path = platform_root_path(QStringLiteral("proc/self/mountinfo")).toUtf8();
    libmnt_table *table = mnt_new_table();
    if (!table)
        return out;
    if (mnt_table_parse_file(table, path.constData()) == 0) {
        libmnt_iter *it = mnt_new_iter(MNT_ITER_FORWARD);
        libmnt_fs *fs = nullptr;
        while (it && mnt_table_next_fs(table, it, &fs) == 0) {
            const char *target = mnt_fs_get_target(fs);
            const char *source = mnt_fs_get_source(fs);
            // Entries without a target are skipped; a missing source becomes an empty string.
            if (!target)
                continue;
            mount_entry_s m{mnt_fs_get_devno(fs), source ? QString::fromUtf8(source) : QString(),
                            QString::fromUtf8(target)};
            m.id = mnt_fs_get_id(fs);
            const char *type = mnt_fs_get_fstype(fs);
            const char *options = mnt_fs_get_fs_options(fs);
            m.fstype = type ? QString::fromUtf8(type) : QString();
            m.options = options ? QString::fromUtf8(options) : QString();
            out.append(m);
        }
        mnt_free_iter(it);
    }
    mnt_unref_table(table);
    return out;
}

QStringList platform_mount_points(const QList<mount_entry_s> &table, dev_t devno, const QString &node)
{
    // The table names devices as seen from the real root.
    const QString root = platform_root_path(QString());
    // A node under the root folder loses that prefix and gains a single leading slash, the way the
    // table names it. A node outside the root cannot match by source.
    const QString source = node.startsWith(root) ? QLatin1Char('/') + node.mid(root.size()) : QString();
    QStringList out;
    for (const mount_entry_s &m : table) {
        // A devno of 0 never matches by number. A target listed twice is returned once.
        const bool by_number = devno != 0 && m.devno == devno;
        const bool by_source = !source.isEmpty() && m.source == source;
        if ((by_number || by_source) && !out.contains(m.target))
            out.append(m.target);
    }
    return out;
}

int platform_mounted_sizes(const QString &target, uint64_t &total, uint64_t &free_bytes)
{
    QString rel = target;
    // Leading slashes are stripped so the target is looked up relative to the root folder.
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    const QByteArray path = platform_root_path(rel).toUtf8();
    struct statvfs st {};
    if (statvfs(path.constData(), &st) != 0)
        return -1;
    // f_frsize is used unless it is zero. For example, 1000 blocks of 4096 bytes gives a total of
    // 4096000.
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    total = static_cast<uint64_t>(st.f_blocks) * unit;
    free_bytes = static_cast<uint64_t>(st.f_bfree) * unit;
    return 0;
}
