#pragma once
// Reads a found file for the preview on a thread of its own, so that a slow or failing source
// never stops the window. The file is written by the engine into a private folder (mode 0700)
// under the user's runtime folder, read into memory (a picture decoded, a text cut to its head)
// and removed with its folder at once: nothing stays on any disk, least of all the source.

#include "results/recovery_item.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QMutex>
#include <QThread>
#include <functional>

struct preview_result_s {
    int serial = 0;  // the request it answers
    int rc = -1;     // the engine's result: 0 read, otherwise nothing to show
    QImage image;    // a picture, decoded (null when it could not be)
    QByteArray head; // otherwise the file's first bytes
};

class preview_reader_c : public QThread {
    Q_OBJECT
public:
    // writer writes item into a folder (the page's write_one_file); it runs on this thread.
    using writer_t = std::function<int(const QDir &folder, const recovery_item_s &item)>;
    static constexpr qsizetype text_bytes = 8192;

    explicit preview_reader_c(writer_t writer, QObject *parent = nullptr);
    ~preview_reader_c() override;

    // Asks for item to be read (a picture decoded when picture is set); replaces a request not
    // yet begun. Returns the serial its result will carry.
    int request(const recovery_item_s &item, bool picture);
    // Drops a waiting request and waits for the one being read.
    void cancel();
    // A request is waiting or being read.
    bool busy() const;
    // The latest result (read_done() says one is there).
    preview_result_s take_result();

signals:
    void read_done();

protected:
    void run() override;

private:
    struct job_s {
        recovery_item_s item;
        bool picture = false;
        int serial = 0;
    };
    preview_result_s read(const job_s &job);

    writer_t writer_;
    mutable QMutex lock_;
    job_s pending_;
    bool has_pending_ = false;
    bool reading_ = false;
    int serial_ = 0;
    preview_result_s result_;
};
