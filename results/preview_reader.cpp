#include "results/preview_reader.h"

#include "platform/paths.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <utility>

preview_reader_c::preview_reader_c(writer_t writer, QObject *parent) : QThread(parent), writer_(std::move(writer))
{
    // A request that came while the thread was on its way out starts it again.
    connect(this, &QThread::finished, this, [this] {
        wait(); // finished() comes just before the thread has quite ended: start() would do nothing
        QMutexLocker hold(&lock_);
        if (has_pending_)
            start();
    });
}

preview_reader_c::~preview_reader_c() { cancel(); }

int preview_reader_c::request(const recovery_item_s &item, bool picture)
{
    QMutexLocker hold(&lock_);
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
            reading_ = true;
        }
        preview_result_s result = read(job);
        {
            QMutexLocker hold(&lock_);
            result_ = std::move(result);
            reading_ = false;
        }
        emit read_done();
    }
}

preview_result_s preview_reader_c::read(const job_s &job)
{
    preview_result_s result;
    result.serial = job.serial;
    // Made 0700 by QTemporaryDir and removed with everything in it when this returns.
    QTemporaryDir folder(platform_runtime_dir() + QStringLiteral("/vornrecovery-preview-XXXXXX"));
    if (!folder.isValid())
        return result;
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QDir dir(folder.path());
    result.rc = writer_(dir, job.item);
    if (result.rc != 0)
        return result;
    const QStringList written = dir.entryList(QDir::Files | QDir::Hidden | QDir::System); // ".x" too
    QFile file(written.isEmpty() ? QString() : dir.filePath(written.first()));
    if (!file.open(QIODevice::ReadOnly)) {
        result.rc = -1;
        return result;
    }
    if (job.picture) {
        // The name's ending says the format; the content decides when it says wrong.
        QBuffer bytes;
        bytes.setData(file.readAll());
        bytes.open(QIODevice::ReadOnly);
        QImageReader reader(&bytes, QFileInfo(job.item.name).suffix().toLower().toLatin1());
        result.image = reader.read();
    } else
        result.head = file.read(text_bytes);
    return result;
}
