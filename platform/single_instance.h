#pragma once
// One running copy per user: an exclusive flock on a file in the runtime folder. The kernel drops
// the lock when the process ends, so a crashed instance never blocks the next start.
// The running copy also listens on a local socket beside the lock; a second start hands it its
// disk image paths (or nothing, to bring the window forward) and leaves.

#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// 0 when this process now holds the lock named name, -1 when another process holds it.
int single_instance_acquire(const QString &name);
// Path of the lock file for name (runtime folder, or the temporary folder with the user id).
QString single_instance_path(const QString &name);
// Path of the running copy's socket for name, beside the lock file.
QString single_instance_socket_path(const QString &name);

// Second start: sends paths (absolute; empty to only raise the window) to the copy that holds
// the lock. Waits up to timeout_ms for it to listen and confirm. 0 when it took them, -1 when no
// copy answered.
int single_instance_send(const QString &name, const QStringList &paths, int timeout_ms = 3000);

// The running copy's end. Call listen() only while holding the lock: a socket left behind by a
// crashed copy is removed first.
class single_instance_server_c : public QObject {
    Q_OBJECT
public:
    explicit single_instance_server_c(QObject *parent = nullptr);
    ~single_instance_server_c() override;

    // 0 when listening, -1 when the socket cannot be made.
    int listen(const QString &name);

    // The largest request taken; a longer length field drops the connection.
    static constexpr quint32 max_request_bytes = 1u << 20;

Q_SIGNALS:
    // A second start asked; paths may be empty (only raise the window).
    void request(const QStringList &paths);

private:
    void on_new_connection();
    void on_ready_read(QLocalSocket *socket);

    QLocalServer *server = nullptr;
};
