/*
 * Implements the carving library's calls on top of source_c. sc_scan opens a device and forwards
 * to sc_scan_source, which hands the shared sc_scan_params and the current configuration to
 * carve_scan. sc_load_config replaces that configuration for later scans. sc_open wraps an opened
 * volume in an sc_device_s, and sc_close frees it. Between those two calls, sc_seek sets the byte
 * position and sc_read reads from it and moves it forward.
 */
#include "engines/carve/sc_api.h"

#include "engines/carve/carve_config.h"
#include "engines/carve/carve_scanner.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "platform/source.h"

#include <QFile>

// The handle owns its source, so reads stay valid until sc_close. pos is the next byte sc_read
// reads; it may lie past the end.
struct sc_device_s {
    std::unique_ptr<source_c> source;
    uint64_t pos = 0;
};

void sc_clear_params(sc_scan_params *params)
{
    // A null params pointer is ignored.
    if (!params)
        return;
    params->user = nullptr;
    params->progress.store(0.0);
    params->pause.store(0);
    params->stop.store(0);
    params->paused.store(0);
    params->callback = nullptr;
    params->partial_callback = nullptr;
    params->gap_callback = nullptr;
    params->unreadable_callback = nullptr;
    params->name_callback = nullptr;
    params->date_callback = nullptr;
    params->threads = 0;
    params->start = 0;
    params->resume_state = nullptr;
    params->resume_state_bytes = 0;
    params->checkpoint_callback = nullptr;
    params->pause_callback = nullptr;
}

int32_t sc_load_config(const char *path)
{
    if (!path)
        return -1;
    QString name = QString::fromUtf8(path);
    // "./name" becomes the bare "name" and is looked up among the data files. Any name that still
    // holds a slash, such as "a/b" from "./a/b", is opened as given.
    if (name.startsWith(QLatin1String("./")))
        name = name.mid(2);
    const QString file = name.contains(QLatin1Char('/')) ? name : platform_find_data_file(name);
    QFile in(file);
    // An empty lookup result fails before open is tried. The configuration already in force stays.
    if (file.isEmpty() || !in.open(QIODevice::ReadOnly))
        return -1;
    // Only the first 4 MiB of the file are read and parsed.
    const QByteArray text = in.read(4 * 1024 * 1024);
    carve_set_config(carve_parse_config(text));
    return 0;
}

int32_t sc_scan_source(sc_scan_params *params, const source_c &source)
{
    if (!params)
        return -1;
    // Progress is reset before the empty check, so an empty source still goes from 0 to 1.
    params->progress.store(0.0);
    // An empty source counts as fully covered; no scan runs and no callback is called.
    if (source.size() == 0) {
        params->progress.store(1.0);
        return 0;
    }
    carve_scan(*params, source, carve_current_config());
    // 0 is returned whatever happened inside carve_scan, whether the scan finished or was stopped.
    return 0;
}

int32_t sc_scan(sc_scan_params *params, const char *device)
{
    if (!params || !device)
        return -1;
    const std::unique_ptr<source_c> source = platform_open_volume(QString::fromUtf8(device));
    // The source is destroyed when this function returns, after the scan is over.
    if (!source)
        return -1;
    return sc_scan_source(params, *source);
}

sc_handle sc_open(const char *device)
{
    if (!device)
        return nullptr;
    std::unique_ptr<source_c> source = platform_open_volume(QString::fromUtf8(device));
    if (!source)
        return nullptr;
    auto *handle = new sc_device_s;
    handle->source = std::move(source);
    return handle;
}

int32_t sc_seek(sc_handle handle, int64_t offset, int32_t origin)
{
    // Only origin 0 (absolute) is accepted. An offset past the end is kept, and sc_read then
    // returns 0.
    if (!handle || origin != 0 || offset < 0)
        return -1;
    handle->pos = uint64_t(offset);
    return 0;
}

int32_t sc_read(sc_handle handle, void *buffer, int32_t count)
{
    if (!handle || !buffer || count < 0)
        return -1;
    // At or past the end, 0 is returned without touching the source.
    if (handle->pos >= handle->source->size())
        return 0;
    // read_at may return fewer than count bytes; pos advances only by what it returned.
    const int64_t got = handle->source->read_at(handle->pos, buffer, size_t(count));
    if (got < 0)
        return -1;
    handle->pos += uint64_t(got);
    return int32_t(got);
}

void sc_close(sc_handle handle)
{
    // Deleting the handle destroys its source; a null handle does nothing.
    delete handle;
}
