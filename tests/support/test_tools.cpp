/*
 * Helpers for tests that run external tools, build scratch files and an exFAT mount, and make
 * file-kind test cases. test_run_tool is the one path for running programs: it adds the sbin
 * folders to PATH and resolves the program the same way test_have_tool checks for it.
 * test_exfat_mount_c chains these calls to make a sparse image, format it, attach a loop device
 * and mount it, and records in why_ the first step that failed. Its destructor undoes only the
 * steps that succeeded.
 */
#include "tests/support/test_tools.h"

#include "disk/volume_enum.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

bool test_have_tool(const QString &program)
{
    if (program.startsWith(QLatin1Char('/')))
        return QFileInfo(program).isExecutable();
    return !QStandardPaths::findExecutable(program).isEmpty() ||
           !QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty();
}

int test_run_tool(const QString &program, const QStringList &args, QByteArray *output,
                  int timeout_ms, const QStringList &extra_env)
{
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The sbin folders go on the child's PATH too, so tools that the started program calls itself
    // are found.
    env.insert(QStringLiteral("PATH"), env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    for (const QString &e : extra_env)
        env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty())
        exe = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (exe.isEmpty())
        exe = program;
    proc.start(exe, args);
    if (!proc.waitForStarted(10000))
        return -1;
    if (!proc.waitForFinished(timeout_ms)) {
        proc.kill();
        // After a kill the process is given up to 5 s to be reaped before returning.
        proc.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = proc.readAll();
    // A crash also gives -1, so callers cannot tell it apart from a timeout or a failed start.
    return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
}

test_exfat_mount_c::test_exfat_mount_c(const QString &image, const QString &folder, qint64 size) : folder_(folder)
{
    for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
        if (!test_have_tool(QString::fromLatin1(tool))) {
            why_ = QStringLiteral("needs exfatprogs, exfat-fuse and losetup");
            return;
        }
    QByteArray loop;
    if (!test_make_sparse_file(image, size) || test_run_tool(QStringLiteral("mkfs.exfat"), {image}) != 0) {
        why_ = QStringLiteral("mkfs.exfat failed");
        return;
    }
    // With --show, losetup prints the attached device path, which is trimmed below to drop the
    // newline.
    if (test_run_tool(QStringLiteral("losetup"), {"-f", "--show", image}, &loop) != 0) {
        why_ = QStringLiteral("cannot attach a loop device here (needs root)");
        return;
    }
    device_ = QString::fromUtf8(loop.trimmed());
    QDir().mkpath(folder);
    mounted_ = test_run_tool(QStringLiteral("mount.exfat-fuse"), {device_, folder}) == 0;
    if (!mounted_)
        why_ = QStringLiteral("mount.exfat-fuse failed");
}

test_exfat_mount_c::~test_exfat_mount_c()
{
    // The driver may hold the mount for a moment after the last file closed.
    if (mounted_)
        for (int i = 0; i < 50 && test_run_tool(QStringLiteral("umount"), {folder_}) != 0; ++i)
            QThread::msleep(100);
    // device_ is only set once losetup has attached the image, so a failed attach skips the
    // detach. It runs after the unmount attempts.
    if (!device_.isEmpty())
        test_run_tool(QStringLiteral("losetup"), {"-d", device_});
}

bool test_make_sparse_file(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // resize extends the empty file with zeros without writing them, which keeps it sparse where
    // the file system allows.
    return f.resize(size);
}

QByteArray test_read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool test_write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QStringList test_files_below(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

QList<test_kind_case_s> test_kind_cases(const QString &dir)
{
    const QString picture = dir + QStringLiteral("/kind-case.png");
    if (!test_have_tool(QStringLiteral("convert")) ||
        test_run_tool(QStringLiteral("convert"), {"-size", "160x120", "plasma:fractal", picture}) != 0)
        return {};
    const QByteArray png = test_read_file(picture);
    QFile::remove(picture);
    // A picture under 4096 bytes gives no cases at all.
    if (png.size() < 4096)
        return {};
    QByteArray noise(png.size(), '\0');
    quint32 x = 2463534242u; // xorshift: the same noise every run
    for (char &c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    // For example, with a 10001-byte picture, half is 5000: cut.png gets 5000 picture bytes, then
    // 5001 noise bytes, the same size as the picture.
    const qsizetype half = png.size() / 2;
    return {{QStringLiteral("whole.png"), png, true},
            {QStringLiteral("other bytes.png"), noise, false},
            {QStringLiteral("cut.png"), png.left(half) + noise.left(png.size() - half), false},
            {QStringLiteral("no kind.bin"), noise, true}};
}

QString test_source_dir() { return qEnvironmentVariable("VORN_SOURCE_DIR"); }

QString test_bin_dir() { return qEnvironmentVariable("VORN_BIN_DIR"); }

volume_item_s test_opened(volume_item_s volume)
{
    // volume is taken by value, so the caller's record stays unchanged; the copy returned is the
    // one passed through volume_attach_source.
    volume_attach_source(volume);
    return volume;
}
