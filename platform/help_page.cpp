#include "platform/help_page.h"

#include "platform/paths.h"

#include <QFile>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

QString &opener_program()
{
    static QString program;
    return program;
}

// How long an opener may run before the page counts as shown: xdg-open hands the page to a
// running browser and ends at once, but may run a newly started one in front until it closes.
constexpr int poll_ms = 100;
constexpr int polls_until_shown = 30;

} // namespace

QString help_page_path() { return platform_find_data_file(QStringLiteral("help.html")); }

void platform_set_help_opener(const QString &program) { opener_program() = program; }

help_opener_c::help_opener_c(QObject *parent) : QObject(parent)
{
    timer_.setInterval(poll_ms);
    connect(&timer_, &QTimer::timeout, this, &help_opener_c::poll);
}

help_opener_c::~help_opener_c()
{
    // Reaped if it has ended; a browser still running belongs to the user now (init reaps it).
    if (pid_ > 0)
        ::waitpid(pid_, nullptr, WNOHANG);
}

int help_opener_c::open(const QString &path)
{
    const QString program = opener_program().isEmpty() ? QStringLiteral("xdg-open") : opener_program();
    const QByteArray file = QFile::encodeName(program);
    const QByteArray argument = QFile::encodeName(path);
    char *const argv[] = {const_cast<char *>(file.constData()), const_cast<char *>(argument.constData()), nullptr};
    pid_t pid = -1;
    if (path.isEmpty() || ::posix_spawnp(&pid, file.constData(), nullptr, nullptr, argv, environ) != 0) {
        QTimer::singleShot(0, this, [this] {
            emit failed();
            emit ended();
        });
        return -1;
    }
    pid_ = pid;
    polls_ = 0;
    timer_.setInterval(poll_ms);
    told_ = false;
    timer_.start();
    return 0;
}

void help_opener_c::poll()
{
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) {
        // Still running: a browser in front. After a while the page counts as shown; the process
        // is still reaped when it ends.
        if (++polls_ == polls_until_shown && !told_) {
            told_ = true;
            timer_.setInterval(2000);
            emit opened();
        }
        return;
    }
    timer_.stop();
    pid_ = -1;
    if (!told_) {
        told_ = true;
        if (r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            emit opened();
        else
            emit failed();
    }
    emit ended();
}
