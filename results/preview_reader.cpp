/*
 * Reads files for the preview on a worker thread, one job at a time. request() stores only the
 * newest job under lock_ and starts the thread; run() takes jobs until none waits, reads outside
 * the lock, stores the result and emits read_done(). The caller then calls take_result() and
 * compares its serial with the one request() returned. The finished handler restarts the thread
 * for a request that came as run() returned.
 */
#include "results/preview_reader.h"

#include <QBuffer>
#include <QFileInfo>
#ifdef VORN_HAVE_QT_PDF
#include <QPdfDocument>
#endif
#include <QImageReader>
#include <QMutexLocker>
#include <utility>

preview_reader_c::preview_reader_c(reader_t reader, QObject *parent) : QThread(parent), reader_(std::move(reader))
{
    // A request that came while the thread was on its way out starts it again.
    connect(this, &QThread::finished, this, [this] {
        wait(); // finished() comes just before the thread has quite ended: start() would do nothing
        QMutexLocker hold(&lock_);
        // run() returns on seeing no job, but request() may still see isRunning() true in that gap
        // and not start the thread; this catches that job.
        if (has_pending_)
            start();
    });
}

preview_reader_c::~preview_reader_c() { cancel(); }

int preview_reader_c::request(const recovery_item_s &item, bool picture)
{
    QMutexLocker hold(&lock_);
    // Overwrites any job not yet taken, so only the latest request is read; each gets a fresh
    // serial.
    pending_ = {item, picture, ++serial_};
    has_pending_ = true;
    if (!isRunning())
        start();
    return serial_;
}

void preview_reader_c::cancel()
{
    {
        QMutexLocker hold(&lock_);
        has_pending_ = false;
    }
    // Also what the destructor relies on so that run() never outlives the object.
    wait();
}

bool preview_reader_c::busy() const
{
    QMutexLocker hold(&lock_);
    return has_pending_ || reading_;
}

preview_result_s preview_reader_c::take_result()
{
    QMutexLocker hold(&lock_);
    // Leaves an empty result (rc -1, serial 0), so taking twice yields nothing to show.
    return std::exchange(result_, {});
}

void preview_reader_c::run()
{
    for (;;) {
        job_s job;
        {
            QMutexLocker hold(&lock_);
            if (!has_pending_)
                return;
            job = pending_;
            has_pending_ = false;
            // Set under the same lock that clears has_pending_, so busy() is never briefly false
            // between taking a job and finishing it.
            reading_ = true;
        }
        preview_result_s result = read(job);
        {
            QMutexLocker hold(&lock_);
            result_ = std::move(result);
            reading_ = false;
        }
        // A newer job may overwrite result_ before it is taken; the serial tells stale results
        // apart.
        emit read_done();
    }
}

preview_result_s preview_reader_c::read(const job_s &job)
{
    preview_result_s result;
    result.serial = job.serial;
    QByteArray bytes;
    // Pictures get up to 32 MiB, anything else 8192 bytes.
    result.rc = reader_(job.item, bytes, job.picture ? picture_bytes : uint64_t(text_bytes));
    // A partly readable file still shows what could be read.
    if (result.rc != 0 && bytes.isEmpty())
        return result;
    result.rc = 0;
    if (job.picture && QFileInfo(job.item.name).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0) {
        result.image = pdf_first_page(bytes, QSize(1200, 1200));
    } else if (job.picture) {
        // The name's ending says the format; the content decides when it says wrong.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, QFileInfo(job.item.name).suffix().toLower().toLatin1());
        result.image = reader.read();
    } else
        result.head = bytes;
    return result;
}

bool preview_reader_c::renders_pdf()
{
#ifdef VORN_HAVE_QT_PDF
    return true;
#else
    return false;
#endif
}

QImage preview_reader_c::pdf_first_page(const QByteArray &bytes, QSize bounds)
{
#ifdef VORN_HAVE_QT_PDF
    // QBuffer needs a non-const array.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
        return {};
    // The page's own proportions, as large as bounds allow.
    const QSizeF points = document.pagePointSize(0);
    if (points.width() <= 0 || points.height() <= 0)
        return {};
    // An A4 page of 595×842 points fitted into 1200×1200 becomes 848×1200.
    const QSize size = points.toSize().scaled(bounds, Qt::KeepAspectRatio);
    QImage page = document.render(0, size);
    document.close();
    return page;
#else
    Q_UNUSED(bytes);
    Q_UNUSED(bounds);
    return {};
#endif
}
