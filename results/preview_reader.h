#pragma once
// Reads a found file for the preview on a thread of its own, so that a slow or failing source
// never stops the window. The engine hands the bytes straight into memory: nothing is written to
// any disk, least of all the source. A picture is read whole up to picture_bytes and decoded;
// anything else is read only as far as its head (text_bytes), however large the file.

#include "results/recovery_item.h"

#include <QByteArray>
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
    // reader puts at most limit bytes of item into bytes (the page's read_head) and returns the
    // engine's result; it runs on this thread.
    using reader_t = std::function<int(const recovery_item_s &item, QByteArray &bytes, uint64_t limit)>;
    static constexpr qsizetype text_bytes = 8192;
    static constexpr uint64_t picture_bytes = 0x2000000; // 32 MiB
    // Whether a PDF's first page can be drawn (the program was built with Qt PDF).
    static bool renders_pdf();
    // The first page of a PDF held in bytes, fitted into bounds; null when it cannot be drawn.
    static QImage pdf_first_page(const QByteArray &bytes, QSize bounds);

    explicit preview_reader_c(reader_t reader, QObject *parent = nullptr);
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

    reader_t reader_;
    mutable QMutex lock_;
    job_s pending_;
    bool has_pending_ = false;
    bool reading_ = false;
    int serial_ = 0;
    preview_result_s result_;
};
