#pragma once
// A disk image served with chosen areas failing: nbdkit's ddrescue filter answers EIO wherever a
// map does not mark the image rescued, and nbdfuse shows the result as a file.

#include <QList>
#include <QProcess>
#include <QString>

struct failing_area_s {
    qint64 offset;
    qint64 length;
};

class failing_disk_c {
public:
    ~failing_disk_c();
    // Serves image with areas failing; false (and *error) when the tools are missing or fail.
    bool start(const QString &image, const QList<failing_area_s> &areas, const QString &folder, QString *error);
    QString path() const { return file_; }

private:
    QProcess proc_;
    QString mount_;
    QString file_;
};

// A mapfile in ddrescue's format for size bytes where areas are bad ('-') and the rest rescued.
QByteArray failing_mapfile(qint64 size, const QList<failing_area_s> &areas);
