#include "disk/rescue_job.h"

#include "platform/drives.h"
#include "platform/image_source.h"
#include "platform/same_device.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool save_map(const QString &path, const rescue_map_c &map, const QString &command_line)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(map.format(command_line)) >= 0 && file.commit();
}

rescue_progress_s progress_of(const rescue_map_c &map, uint64_t limit, uint64_t rescued_before, qint64 ms)
{
    rescue_progress_s p;
    p.rescued = map.bytes(rescue_finished);
    p.domain = std::min(limit, map.size());
    p.bad_bytes = map.bytes(rescue_bad);
    p.bad_areas = map.areas(rescue_bad);
    if (ms > 0)
        p.rate = uint64_t(double(p.rescued - std::min(p.rescued, rescued_before)) * 1000.0 / double(ms));
    p.left = std::min(p.domain, map.bytes(rescue_non_tried) + map.bytes(rescue_non_trimmed) + map.bytes(rescue_non_scraped));
    if (map.current_status == rescue_finished)
        p.left = 0;
    if (p.left == 0)
        p.seconds_left = 0;
    else if (p.rate > 0)
        p.seconds_left = int64_t(p.left / p.rate);
    return p;
}

// Refuses an image or map that is the source itself or lies on the drive being copied (writing
// there could destroy what is still to be rescued), and an image that is its own map.
bool paths_apart(const rescue_job_s &job, QString *error)
{
    volume_location_s loc;
    const QString drive = platform_locate_volume(job.source, loc) == 0 ? loc.drive_node : job.source;
    for (const QString &p : {job.image, job.map})
        if (platform_path_on_drive(p, drive) == 1) {
            *error = QStringLiteral("'%1' lies on the drive being copied").arg(p);
            return false;
        }
    const QString source_file = QFileInfo(job.source).canonicalFilePath();
    for (const QString &p : {job.image, job.map})
        if (!source_file.isEmpty() && QFileInfo(p).canonicalFilePath() == source_file) {
            *error = QStringLiteral("'%1' is the source itself").arg(p);
            return false;
        }
    if (QFileInfo(job.image).absoluteFilePath() == QFileInfo(job.map).absoluteFilePath()) {
        *error = QStringLiteral("the image and the map must be different files");
        return false;
    }
    return true;
}

// The map as saved, or a fresh one for a medium of size bytes.
int load_map(const rescue_job_s &job, uint64_t size, rescue_map_c &map, QString *error)
{
    if (!QFileInfo::exists(job.map)) {
        map.reset(size);
        return 0;
    }
    QFile file(job.map);
    QString why;
    if (!file.open(QIODevice::ReadOnly) || map.parse(file.readAll(), size, &why) != 0) {
        *error = QStringLiteral("%1: %2").arg(job.map, why.isEmpty() ? QStringLiteral("cannot read") : why);
        return rescue_bad_map;
    }
    if (map.bytes(rescue_finished) > 0 && !QFileInfo::exists(job.image)) {
        *error = QStringLiteral("%1 says areas were rescued, but '%2' does not exist").arg(job.map, job.image);
        return rescue_no_image;
    }
    return 0;
}

// Opens the image for writing, sized to the medium from the start (sparse), so that areas never
// read are zeros. The descriptor, or -1.
int open_image(const QString &path, uint64_t size, bool &regular)
{
    const int out = ::open(path.toUtf8().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    if (out < 0 || fstat(out, &st) != 0) {
        if (out >= 0)
            ::close(out);
        return -1;
    }
    regular = S_ISREG(st.st_mode);
    if (regular && uint64_t(st.st_size) < size && ftruncate(out, static_cast<off_t>(size)) != 0) {
        ::close(out);
        return -1;
    }
    return out;
}

} // namespace

std::unique_ptr<source_c> rescue_open_medium(const QString &name, QString *error)
{
    struct stat st {};
    if (stat(name.toUtf8().constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        auto medium = platform_open_medium(name);
        if (!medium)
            *error = QStringLiteral("cannot read '%1'").arg(name);
        return medium;
    }
    volume_location_s loc;
    if (platform_locate_volume(name, loc) != 0) {
        *error = QStringLiteral("'%1' is not a device, image file or listed volume").arg(name);
        return nullptr;
    }
    auto medium = platform_open_medium(loc.drive_node);
    if (!medium) {
        *error = QStringLiteral("cannot read '%1'").arg(loc.drive_node);
        return nullptr;
    }
    return std::make_unique<range_source_c>(std::move(medium), loc.offset, loc.length);
}

int rescue_job_run(const rescue_job_s &job, const std::atomic<bool> &stop,
                   const std::function<void(const rescue_progress_s &)> &progress, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    if (!paths_apart(job, error))
        return rescue_bad_paths;
    const std::unique_ptr<source_c> source = rescue_open_medium(job.source, error);
    if (!source)
        return rescue_no_source;
    rescue_map_c map;
    if (const int r = load_map(job, source->size(), map, error))
        return r;
    bool regular = false;
    const int out = open_image(job.image, source->size(), regular);
    if (out < 0) {
        *error = QStringLiteral("cannot write '%1'").arg(job.image);
        return rescue_write_image;
    }

    const uint64_t rescued_before = map.bytes(rescue_finished);
    QElapsedTimer clock, since_save, since_report;
    clock.start();
    since_save.start();
    since_report.start();
    bool save_failed = false;
    const int r = rescue_copy(*source, out, map, job.options, [&](const rescue_map_c &m) {
        if (since_save.elapsed() >= job.save_ms) {
            save_failed = save_failed || !save_map(job.map, m, job.command_line);
            since_save.restart();
        }
        if (since_report.elapsed() >= job.progress_ms) {
            progress(progress_of(m, job.options.limit, rescued_before, clock.elapsed()));
            since_report.restart();
        }
        return !stop && !save_failed;
    });
    const bool synced = fsync(out) == 0 || !regular;
    ::close(out);
    if (!save_map(job.map, map, job.command_line) || save_failed) {
        *error = QStringLiteral("cannot write '%1'").arg(job.map);
        return rescue_write_map;
    }
    progress(progress_of(map, job.options.limit, rescued_before, clock.elapsed()));
    if (r != 0 || !synced) {
        *error = QStringLiteral("writing '%1' failed").arg(job.image);
        return rescue_write_image;
    }
    return map.current_status == rescue_finished ? 0 : rescue_stopped;
}
