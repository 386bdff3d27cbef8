#include "platform/single_instance.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// A request is a 32-bit big-endian length followed by that many bytes: a QDataStream of the
// path list. The running copy answers with one byte, 'k', once it has taken the request.

namespace {

QString runtime_base(const QString &name)
{
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run && QDir(QString::fromUtf8(run)).exists())
        return QString::fromUtf8(run) + QLatin1Char('/') + name;
    return QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-%1").arg(getuid());
}

const char reply_taken = 'k';

} // namespace

QString single_instance_path(const QString &name) { return runtime_base(name) + QStringLiteral(".lock"); }

QString single_instance_socket_path(const QString &name)
{
    return runtime_base(name) + QStringLiteral(".socket");
}

int single_instance_acquire(const QString &name)
{
    const QByteArray path = single_instance_path(name).toUtf8();
    // The descriptor is kept open (and the lock held) for the life of the process.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return 0;
}

int single_instance_send(const QString &name, const QStringList &paths, int timeout_ms)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out << paths;
    }
    if (quint64(body.size()) > single_instance_server_c::max_request_bytes)
        return -1;
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out << quint32(body.size());
    }
    message += body;

    const QDeadlineTimer deadline(timeout_ms);
    const QString socket_path = single_instance_socket_path(name);
    QLocalSocket socket;
    // The running copy may have taken the lock a moment ago and not be listening yet.
    for (;;) {
        socket.connectToServer(socket_path);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        if (deadline.hasExpired())
            return -1;
        QThread::msleep(50);
    }
    socket.write(message);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1))))
            return -1;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            return -1;
    char reply = 0;
    return socket.getChar(&reply) && reply == reply_taken ? 0 : -1;
}

single_instance_server_c::single_instance_server_c(QObject *parent) : QObject(parent) {}

single_instance_server_c::~single_instance_server_c() = default;

int single_instance_server_c::listen(const QString &name)
{
    delete server;
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = single_instance_socket_path(name);
    // The caller holds the lock, so a socket file there belongs to a copy that has gone.
    QLocalServer::removeServer(path);
    if (!server->listen(path))
        return -1;
    connect(server, &QLocalServer::newConnection, this, &single_instance_server_c::on_new_connection);
    return 0;
}

void single_instance_server_c::on_new_connection()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { on_ready_read(socket); });
        if (socket->bytesAvailable() > 0)
            on_ready_read(socket);
    }
}

void single_instance_server_c::on_ready_read(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < 4)
        return;
    QByteArray head = socket->peek(4);
    quint32 length = 0;
    {
        QDataStream in(head);
        in >> length;
    }
    if (length > max_request_bytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(4 + length))
        return;
    socket->skip(4);
    const QByteArray body = socket->read(length);
    QStringList paths;
    QDataStream in(body);
    in >> paths;
    if (in.status() != QDataStream::Ok) {
        socket->abort();
        return;
    }
    socket->putChar(reply_taken);
    socket->flush();
    // The reply is out before the window works on the request (which may show a box).
    socket->disconnectFromServer();
    Q_EMIT request(paths);
}
