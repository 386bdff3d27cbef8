#include "disk/rescue_job.h"

#include "platform/drives.h"
#include "platform/image_source.h"
#include "platform/output_file.h"
#include "app/settings.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the image and the map go: their folders opened and judged once, the image open for
// writing. Nothing is looked up by path after the judgement.
struct outputs_s {
    output_dir_c image_dir, map_dir;
    QByteArray image_name, map_name;
    int image_fd = -1;
    bool regular = false; // the image is a file (not a device)
    ~outputs_s()
    {
        if (image_fd >= 0)
            ::close(image_fd);
    }
};

// The map, written whole under a temporary name in its folder and then renamed over the old one.
bool save_map(const outputs_s &o, const rescue_map_c &map, const QString &command_line)
{
    output_file_c file;
    const QByteArray text = map.format(command_line);
    return file.create_in(o.map_dir) == 0 && file.write(text.constData(), uint64_t(text.size())) == 0 &&
           file.publish(o.map_name, true) == 0;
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

// A device as the image is written whole: only when the user said so, twice when it holds
// something, and never when it is too small for the medium.
bool device_output_allowed(const rescue_job_s &job, uint64_t medium_size, QString *error)
{
    guard_device_s device;
    if (platform_guard_device(job.image, &device) != 0) {
        *error = QStringLiteral("cannot open the device '%1' to see what it holds").arg(job.image);
        return false;
    }
    if (!device.is_device)
        return true;
    const QString what = QStringLiteral("'%1' is a block device of %2 bytes (%3)")
                             .arg(job.image).arg(device.size).arg(format_size(device.size));
    if (device.size < std::min(medium_size, job.options.limit)) {
        *error = what + QStringLiteral(", smaller than the %1 bytes to copy").arg(std::min(medium_size, job.options.limit));
        return false;
    }
    if (job.force < 1) {
        *error = what + QStringLiteral(": writing the image there replaces everything on it; give --force to write it");
        return false;
    }
    if (!device.holds.isEmpty() && job.force < 2) {
        *error = what + QStringLiteral(" and holds %1: give --force twice to write over it").arg(device.holds);
        return false;
    }
    return true;
}

// Samples of the medium that tell it from another of the same size: 4 KiB at the start, at each
// quarter and at the end, each hashed. A sample that cannot be read is left out.
QByteArray medium_identity(const source_c &source)
{
    constexpr uint64_t chunk = 4096;
    const uint64_t size = source.size();
    std::set<uint64_t> offsets;
    for (uint64_t q = 0; q < 4; ++q)
        offsets.insert(size / 4 * q / chunk * chunk);
    if (size > chunk)
        offsets.insert((size - chunk) / chunk * chunk);
    QByteArray buffer(chunk, '\0');
    QByteArrayList samples;
    for (const uint64_t at : offsets) {
        const uint64_t length = std::min(chunk, size - at);
        if (length == 0 || !source.read_exact(at, buffer.data(), length))
            continue;
        samples << QByteArray::number(qulonglong(at)) + '=' +
                       QCryptographicHash::hash(buffer.left(qsizetype(length)), QCryptographicHash::Sha256).toHex().left(32);
    }
    return "size " + QByteArray::number(qulonglong(size)) + " fingerprint " + samples.join(',');
}

// Whether the medium is the one the map was started with: the same size, and every sample the
// map recorded that can be read now reads the same. A map without a record (ddrescue's) fits.
bool same_medium(const source_c &source, const QByteArray &identity, QString *why)
{
    const QList<QByteArray> words = identity.split(' ');
    if (words.size() < 2 || words[0] != "size")
        return true;
    bool ok = false;
    const uint64_t size = words[1].toULongLong(&ok);
    if (ok && size != source.size()) {
        *why = QStringLiteral("the map was made for another source, of %1 bytes; this one has %2").arg(size).arg(source.size());
        return false;
    }
    if (words.size() < 4)
        return true;
    QByteArray buffer(4096, '\0');
    for (const QByteArray &sample : words[3].split(',')) {
        const int eq = sample.indexOf('=');
        const uint64_t at = sample.left(eq).toULongLong(&ok);
        if (eq <= 0 || !ok || at >= source.size())
            continue;
        const uint64_t length = std::min<uint64_t>(4096, source.size() - at);
        if (!source.read_exact(at, buffer.data(), length))
            continue; // unreadable now: it tells nothing
        const QByteArray hash =
            QCryptographicHash::hash(buffer.left(qsizetype(length)), QCryptographicHash::Sha256).toHex().left(32);
        if (hash != sample.mid(eq + 1)) {
            *why = QStringLiteral("the map was made for another source: the 4 KiB at byte %1 differ").arg(at);
            return false;
        }
    }
    return true;
}

// Whether what the map says was rescued is still what the medium holds: up to eight 4 KiB
// samples spread over the rescued areas, read from the image and from the medium. A sample that
// cannot be read on either side tells nothing. This catches another medium put in the place of
// the first even when the map carries no record of it (ddrescue's maps).
bool image_matches_medium(const source_c &source, const QString &image, const rescue_map_c &map, QString *why)
{
    const uint64_t rescued = map.bytes(rescue_finished);
    QFile file(image);
    if (rescued == 0 || !file.open(QIODevice::ReadOnly))
        return true;
    constexpr int samples = 8;
    constexpr uint64_t chunk = 4096;
    QByteArray theirs(chunk, '\0');
    uint64_t seen = 0; // rescued bytes before the current block
    int next = 0;
    rescue_block_s block;
    for (uint64_t from = 0; next < samples && map.find(rescue_finished, from, block); from = block.pos + block.size) {
        while (next < samples) {
            const uint64_t want = rescued / samples * uint64_t(next); // position among the rescued bytes
            if (want >= seen + block.size)
                break;
            ++next;
            const uint64_t at = block.pos + (want - seen);
            const uint64_t length = std::min(chunk, block.pos + block.size - at);
            if (!file.seek(qint64(at)))
                continue;
            const QByteArray ours = file.read(qint64(length));
            if (uint64_t(ours.size()) != length || !source.read_exact(at, theirs.data(), length))
                continue;
            if (ours != theirs.left(qsizetype(length))) {
                *why = QStringLiteral("the image does not hold what this source holds at byte %1: the map and the "
                                      "image were made from another source").arg(at);
                return false;
            }
        }
        seen += block.size;
    }
    return true;
}

// The map as saved, or a fresh one for a medium of size bytes.
int load_map(const rescue_job_s &job, const source_c &source, rescue_map_c &map, QString *error)
{
    const uint64_t size = source.size();
    if (!QFileInfo::exists(job.map)) {
        map.reset(size);
        map.source_identity = medium_identity(source);
        return 0;
    }
    QFile file(job.map);
    QString why;
    if (!file.open(QIODevice::ReadOnly) || map.parse(file.readAll(), size, &why) != 0 ||
        !same_medium(source, map.source_identity, &why) || !image_matches_medium(source, job.image, map, &why)) {
        *error = QStringLiteral("%1: %2").arg(job.map, why.isEmpty() ? QStringLiteral("cannot read") : why);
        return rescue_bad_map;
    }
    if (map.source_identity.isEmpty())
        map.source_identity = medium_identity(source);
    if (map.bytes(rescue_finished) > 0 && !QFileInfo::exists(job.image)) {
        *error = QStringLiteral("%1 says areas were rescued, but '%2' does not exist").arg(job.map, job.image);
        return rescue_no_image;
    }
    return 0;
}

// Sizes a new or shorter image file to the medium (sparse), so that areas never read are zeros.
bool size_image(const outputs_s &o, uint64_t size)
{
    struct stat st {};
    if (::fstat(o.image_fd, &st) != 0)
        return false;
    return !o.regular || uint64_t(st.st_size) >= size || ftruncate(o.image_fd, static_cast<off_t>(size)) == 0;
}

// A folder of an output, opened and judged; the leaf's name is checked in it.
int open_output_folder(const QString &path, const QStringList &sources, bool allow_unchecked, output_dir_c &dir,
                       QByteArray &name, QString *error, guard_report_s *report)
{
    const QFileInfo info(path);
    guard_report_s found;
    guard_options_s options;
    options.allow_unchecked = allow_unchecked;
    name = QFile::encodeName(info.fileName());
    if (info.fileName().isEmpty() || platform_guard_open_folder(info.path(), false, sources, guard_copying, dir, &found, options) != 0 ||
        platform_guard_name(dir, name, sources, guard_copying, &found) != 0) {
        *error = found.text.isEmpty() ? QStringLiteral("'%1' names no file").arg(path) : found.text;
        if (found.unchecked)
            *error += QStringLiteral("; give --allow-unchecked-target to write there all the same");
        if (report)
            *report = found;
        return rescue_bad_paths;
    }
    return 0;
}

// Opens the image and the map's folder. The image is a block device (opened, then judged as the
// descriptor) or a file made or opened in its judged folder without following a link. Each is
// judged against the source by its name and by what the open source is.
int open_outputs(const rescue_job_s &job, const source_c &source, outputs_s &o, QString *error,
                 guard_report_s *report)
{
    const QStringList sources{job.source, platform_guard_source_name(source)};
    struct stat st {};
    const bool device = ::stat(QFile::encodeName(job.image).constData(), &st) == 0 && S_ISBLK(st.st_mode);
    if (device) {
        o.image_fd = ::open(QFile::encodeName(job.image).constData(), O_WRONLY | O_CLOEXEC);
        if (o.image_fd < 0) {
            *error = QStringLiteral("cannot write '%1': %2").arg(job.image, output_error_text(errno));
            return rescue_write_image;
        }
        guard_report_s found;
        if (platform_guard_fd(o.image_fd, job.image, sources, guard_copying, &found) != 0) {
            *error = found.text;
            if (report)
                *report = found;
            return rescue_bad_paths;
        }
    } else {
        if (const int r = open_output_folder(job.image, sources, job.allow_unchecked, o.image_dir, o.image_name,
                                             error, report))
            return r;
        o.image_fd = ::openat(o.image_dir.fd(), o.image_name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                              0644);
        struct stat opened {};
        if (o.image_fd < 0 || ::fstat(o.image_fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            *error = QStringLiteral("cannot write '%1': %2")
                         .arg(job.image, o.image_fd < 0 ? output_error_text(errno) : QStringLiteral("not a file"));
            return rescue_write_image;
        }
        o.regular = true;
    }
    return open_output_folder(job.map, sources, job.allow_unchecked, o.map_dir, o.map_name, error, report);
}

} // namespace

int rescue_check_paths(const rescue_job_s &job, QString *error, guard_report_s *report)
{
    guard_report_s found;
    for (const QString &p : {job.image, job.map})
        if (platform_guard_write(p, {job.source}, guard_copying, &found) != 0) {
            *error = found.text;
            if (report)
                *report = found;
            return rescue_bad_paths;
        }
    const QFileInfo image(job.image), map(job.map);
    if (image.absoluteFilePath() == map.absoluteFilePath() ||
        (!image.canonicalFilePath().isEmpty() && image.canonicalFilePath() == map.canonicalFilePath())) {
        *error = QStringLiteral("the image and the map must be different files");
        return rescue_bad_paths;
    }
    if (map.exists() && !map.isFile()) {
        *error = QStringLiteral("the map '%1' must be a file").arg(job.map);
        return rescue_bad_paths;
    }
    return 0;
}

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
    if (rescue_check_paths(job, error) != 0)
        return rescue_bad_paths;
    const std::unique_ptr<source_c> source = rescue_open_medium(job.source, error);
    if (!source)
        return rescue_no_source;
    if (!device_output_allowed(job, source->size(), error))
        return rescue_bad_paths;
    rescue_map_c map;
    if (const int r = load_map(job, *source, map, error))
        return r;
    outputs_s o;
    if (const int r = open_outputs(job, *source, o, error, nullptr))
        return r;
    if (!size_image(o, source->size())) {
        *error = QStringLiteral("cannot write '%1': %2").arg(job.image, output_error_text(errno));
        return rescue_write_image;
    }
    const int out = o.image_fd;

    const uint64_t rescued_before = map.bytes(rescue_finished);
    QElapsedTimer clock, since_save, since_report;
    clock.start();
    since_save.start();
    since_report.start();
    bool save_failed = false;
    const int r = rescue_copy(*source, out, map, job.options, [&](const rescue_map_c &m) {
        if (since_save.elapsed() >= job.save_ms) {
            save_failed = save_failed || !save_map(o, m, job.command_line);
            since_save.restart();
        }
        if (since_report.elapsed() >= job.progress_ms) {
            progress(progress_of(m, job.options.limit, rescued_before, clock.elapsed()));
            since_report.restart();
        }
        return !stop && !save_failed;
    });
    const bool synced = fsync(out) == 0 || !o.regular;
    if (!save_map(o, map, job.command_line) || save_failed) {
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
