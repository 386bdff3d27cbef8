#pragma once
// Loop devices and mounts made with the real tools for the write-path tests, undone at the end,
// and the placeholders ({tmp}, {lo_e4}, ...) their tables are written with.

#include "tests/support/test_tools.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

class guard_mounts_c {
protected:
    QStringList loops;  // detached in release()
    QStringList mounts; // unmounted in release(), last first
    QHash<QString, QString> names;

    bool tool(const QString &program, const QStringList &args, QByteArray *out = nullptr)
    {
        QByteArray text;
        const int r = test_run_tool(program, args, &text);
        if (out)
            *out = text;
        if (r != 0)
            qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(' ')), text.constData());
        return r == 0;
    }
    QString attach(const QString &image, bool partitions = false)
    {
        QByteArray out;
        QStringList args{"-f", "--show"};
        if (partitions)
            args << "-P";
        if (!tool(QStringLiteral("losetup"), args << image, &out))
            return {};
        const QString loop = QString::fromUtf8(out).trimmed();
        loops << loop;
        return loop;
    }
    bool mount_on(const QString &dir, const QString &program, const QStringList &args)
    {
        if (!QDir().mkpath(dir) || !tool(program, args))
            return false;
        mounts << dir;
        return true;
    }
    QString expand(QString text) const
    {
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
        return text;
    }
    // Flushes what the mounted file systems hold to their loop devices (and so to the images).
    // sync() would wait for every disk of the machine.
    void flush_mounts()
    {
        for (const QString &dir : mounts) {
            const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                ::syncfs(fd);
                ::close(fd);
            }
        }
    }
    // Unmounts and detaches everything. A FUSE folder whose file backs a loop device stays busy
    // until that device is gone: it is tried again after the loops.
    void release()
    {
        flush_mounts();
        QStringList busy;
        for (qsizetype i = mounts.size() - 1; i >= 0; --i)
            if (test_run_tool("umount", {mounts[i]}) != 0)
                busy << mounts[i];
        for (const QString &loop : loops)
            test_run_tool("losetup", {"-d", loop});
        for (const QString &dir : busy)
            if (test_run_tool("umount", {dir}) != 0)
                test_run_tool("umount", {"-l", dir});
        mounts.clear();
        loops.clear();
    }
};
