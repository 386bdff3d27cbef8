#include "platform/raw_arguments.h"

#include <QList>
#include <QPair>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Handed-out fd paths and how to show them, longest path first when two could overlap.
QList<QPair<QString, QString>> &handed_out()
{
    static QList<QPair<QString, QString>> list;
    return list;
}

QStringList &unusable()
{
    static QStringList list;
    return list;
}

bool valid_utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes); // decodes only when converted
    Q_UNUSED(text);
    return !decoder.hasError();
}

QString shown(const QByteArray &bytes)
{
    QString out;
    qsizetype i = 0;
    while (i < bytes.size()) {
        // Take the longest valid UTF-8 run, escape one byte where decoding fails.
        qsizetype j = i;
        while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80)
            ++j;
        if (j > i) {
            out += QString::fromLatin1(bytes.constData() + i, j - i);
            i = j;
            continue;
        }
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        const int len = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
        if (len > 0 && i + len <= bytes.size() && valid_utf8(bytes.mid(i, len))) {
            out += QString::fromUtf8(bytes.mid(i, len));
            i += len;
            continue;
        }
        out += QStringLiteral("\\%1").arg(lead, 3, 8, QLatin1Char('0'));
        ++i;
    }
    return out;
}

// An fd path for bytes: the file or folder itself, or a new name's folder when the name is valid
// UTF-8 on its own. Empty when neither can be opened.
QString fd_path_for(const QByteArray &bytes)
{
    int fd = ::open(bytes.constData(), O_PATH | O_CLOEXEC);
    if (fd >= 0)
        return QStringLiteral("/proc/self/fd/%1").arg(fd);
    const qsizetype slash = bytes.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
    const QByteArray name = bytes.mid(slash + 1);
    if (name.isEmpty() || !valid_utf8(name))
        return {};
    fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    return QStringLiteral("/proc/self/fd/%1/").arg(fd) + QString::fromUtf8(name);
}

} // namespace

QStringList raw_arguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        if (valid_utf8(bytes)) {
            args.append(QString::fromUtf8(bytes));
            continue;
        }
        // "--out=PATH": only the value is a path.
        qsizetype value_at = 0;
        if (bytes.startsWith("--")) {
            const qsizetype eq = bytes.indexOf('=');
            if (eq > 0 && valid_utf8(bytes.left(eq)))
                value_at = eq + 1;
        }
        const QByteArray value = bytes.mid(value_at);
        const QString fd_path = fd_path_for(value);
        if (fd_path.isEmpty()) {
            unusable().append(shown(bytes));
            args.append(QString::fromUtf8(bytes));
            continue;
        }
        const QString head = QString::fromUtf8(bytes.left(value_at));
        // The fd stands for the whole value, or for its folder when the name is new.
        const QString whole_fd = fd_path.section(QLatin1Char('/'), 0, 4); // "/proc/self/fd/N"
        QByteArray stands_for = value;
        if (fd_path.size() > whole_fd.size()) {
            const qsizetype slash = value.lastIndexOf('/');
            stands_for = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : value.left(slash);
        }
        handed_out().append({whole_fd, shown(stands_for)});
        args.append(head + fd_path);
    }
    return args;
}

QStringList raw_arguments_unusable() { return unusable(); }

QString raw_arguments_shown(const QString &text)
{
    QString out = text;
    for (const auto &[fd_path, original] : handed_out()) {
        // "/proc/self/fd/3" must not match inside "/proc/self/fd/31".
        qsizetype at = 0;
        while ((at = out.indexOf(fd_path, at)) >= 0) {
            const qsizetype end = at + fd_path.size();
            if (end < out.size() && out[end].isDigit()) {
                at = end;
                continue;
            }
            out.replace(at, fd_path.size(), original);
            at += original.size();
        }
    }
    return out;
}
