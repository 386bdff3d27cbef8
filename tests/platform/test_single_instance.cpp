// One running copy per user: a second holder is refused, and the lock dies with its holder.
// The holder's socket: a stale one is replaced, requests arrive whole (also in pieces), malformed
// ones are dropped.

#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A socket file with nobody listening, as a crashed copy leaves it.
bool make_stale_socket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toUtf8();
    if (size_t(bytes.size()) >= sizeof(address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok && QFileInfo::exists(path);
}

QByteArray framed(const QByteArray &body)
{
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << quint32(body.size());
    return message + body;
}

} // namespace

class test_single_instance : public QObject {
    Q_OBJECT
    const QString name = QStringLiteral("VornRecoveryTest-%1").arg(QCoreApplication::applicationPid());

    // Starts this program as a holder of the lock; returns once it holds it (or failed to).
    bool start_holder(QProcess &holder)
    {
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), name});
        return holder.waitForReadyRead(10000) && holder.readAll().startsWith("held");
    }

private Q_SLOTS:
    void path_in_runtime_folder_data()
    {
        QTest::addColumn<QByteArray>("runtime");
        QTest::addColumn<QString>("expected");
        const QString tmp = QDir::tempPath();
        QTest::newRow("set") << tmp.toUtf8() << tmp + QStringLiteral("/VornRecovery.lock");
        QTest::newRow("unset") << QByteArray()
                               << tmp + QStringLiteral("/VornRecovery-%1.lock").arg(getuid());
        QTest::newRow("missing folder") << QByteArray("/nonexistent/run")
                                        << tmp + QStringLiteral("/VornRecovery-%1.lock").arg(getuid());
    }
    void path_in_runtime_folder()
    {
        QFETCH(QByteArray, runtime);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime);
        const QString got = single_instance_path(QStringLiteral("VornRecovery"));
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(got, expected);
    }

    void second_holder_refused_until_first_dies()
    {
        QProcess holder;
        QVERIFY(start_holder(holder));
        QCOMPARE(single_instance_acquire(name), -1);
        holder.kill(); // no clean-up runs: the kernel drops the lock
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(single_instance_acquire(name), 0);
        // Now this process holds it: another holder, even in this process, is refused.
        QCOMPARE(single_instance_acquire(name), -1);
        QProcess second;
        second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), name});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.readAll(), QByteArray("refused\n"));
        QFile::remove(single_instance_path(name));
    }

    // A crashed copy leaves its socket file; the next copy (holding the lock) listens anyway.
    // Requests: complete ones arrive even in pieces; an oversized length or a body that is not
    // a path list is dropped without an answer.
    void server_takes_over_a_stale_socket_and_checks_requests()
    {
        const QString path = single_instance_socket_path(name);
        QFile::remove(path);
        QVERIFY(make_stale_socket(path));
        single_instance_server_c server;
        QCOMPARE(server.listen(name), 0);
        QSignalSpy requests(&server, &single_instance_server_c::request);

        QByteArray body;
        {
            QDataStream out(&body, QIODevice::WriteOnly);
            out << QStringList{QStringLiteral("/a/b.img"), QStringLiteral("/c d/é.E01")};
        }
        const QByteArray good = framed(body);
        struct case_s {
            const char *name;
            QByteArray message;
            bool taken;
        };
        const case_s cases[] = {
            {"whole", good, true},
            {"oversized length", framed(QByteArray()).replace(0, 4, QByteArray("\xff\xff\xff\xff", 4)), false},
            {"not a path list", framed(QByteArray("\x00\x00\x00\x05zz", 6)), false},
        };
        for (const case_s &c : cases) {
            QLocalSocket client;
            client.connectToServer(path);
            QVERIFY2(client.waitForConnected(5000), c.name);
            client.write(c.message);
            QVERIFY(client.waitForBytesWritten(5000));
            QTRY_VERIFY2(client.state() == QLocalSocket::UnconnectedState || client.bytesAvailable() > 0,
                         c.name);
            const QByteArray reply = client.readAll();
            QCOMPARE(reply, c.taken ? QByteArray("k") : QByteArray());
        }
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0][0].toStringList(),
                 (QStringList{QStringLiteral("/a/b.img"), QStringLiteral("/c d/é.E01")}));

        // In two pieces, the second after the server has seen the first.
        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(5000));
        client.write(good.left(6));
        QVERIFY(client.waitForBytesWritten(5000));
        QTest::qWait(50);
        QCOMPARE(requests.size(), 1);
        client.write(good.mid(6));
        QVERIFY(client.waitForBytesWritten(5000));
        QTRY_COMPARE(requests.size(), 2);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        if (single_instance_acquire(QString::fromUtf8(argv[2])) != 0) {
            std::puts("refused");
            return 1;
        }
        std::puts("held");
        std::fflush(stdout);
        pause();
        return 0;
    }
    QCoreApplication app(argc, argv);
    test_single_instance t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_single_instance.moc"
