/*
 * Captures the whole X screen with ImageMagick's `import -window root` into PNG files named from
 * the folder and prefix set by tour_set_output, which must be called before any capture. Failed
 * captures and steps reported through tour_failed add to one shared counter. shoot_boxes polls for
 * modal message boxes, captures each one and then answers or closes it.
 */
#include "tour_shots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTimer>
#include <cstdio>

namespace {
QString out_dir;
QString out_prefix;
// Incremented by shoot and tour_failed, read by tour_failures.
int failures = 0;
} // namespace

void tour_set_output(const QString &folder, const QString &prefix)
{
    out_dir = folder;
    out_prefix = prefix;
}

int tour_failures() { return failures; }

void tour_failed(const char *what)
{
    std::fprintf(stderr, "vorn_tour: %s\n", what);
    ++failures;
}

void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    // Each processEvents call waits at most 20 ms, so the deadline is rechecked often.
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void shoot(const QString &name, int settle_ms)
{
    settle(settle_ms); // the window manager maps, the 400 ms refresh paints
    // For example, folder "/tmp/s", prefix "de" and name "main" give "/tmp/s/de-main.png".
    const QString path = QStringLiteral("%1/%2-%3.png").arg(out_dir, out_prefix, name);
    // A nonzero exit code counts as a failure, as do -2 when import cannot start and -1 when it
    // crashes.
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0) {
        std::fprintf(stderr, "vorn_tour: capture %s failed\n", qPrintable(path));
        ++failures;
    } else {
        std::printf("%s\n", qPrintable(path));
    }
}

bool shoot_boxes(const std::function<void()> &start, const QStringList &names,
                 const QList<QMessageBox::StandardButton> &answers)
{
    qsizetype seen = 0;
    QWidget *last = nullptr;
    QTimer poll;
    // The timer is connected and started before start(), so it can fire inside the modal loops
    // that start opens.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // last keeps a box that is still open after being answered from being captured twice.
        if (!box || box == last)
            return;
        last = box;
        if (seen < names.size())
            shoot(names[seen]);
        QAbstractButton *answer = seen < answers.size() ? box->button(answers[seen]) : nullptr;
        ++seen;
        if (answer)
            answer->click();
        else
            box->close();
    });
    poll.start(100);
    start();
    QDeadlineTimer deadline(60000);
    while (seen < names.size() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // For example, with three names and only two boxes before the 60-second deadline, this returns
    // false.
    return seen >= names.size();
}
