/*
 * Keeps one process-wide table of drives and serves sector reads from it. open_drives_locked fills
 * the slots in order from the platform's drive nodes, and check_drive probes each one for a
 * medium, 512-byte sectors and write protection. Every read copies through one 4096-aligned buffer
 * while holding a timed mutex, so only one request touches a device at a time. A background loop
 * re-probes drives 1 and up and marks vanished media not ready. init_sector_layer must come before
 * any read, and sector_layer_attach places test sources in slots directly.
 */
#include "engines/fat/sector_layer.h"

#include "platform/drives.h"

#include <QLoggingCategory>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lc_sector, "vorn.sector", QtWarningMsg)

namespace {

using namespace std::chrono_literals;

// status is atomic because the cached-status call and the fast path of a read look at it without
// the lock.
struct drive_slot_s {
    std::atomic<uint8_t> status{drive_status_noinit};
    uint32_t sector_size = 0;
    uint64_t sector_count = 0;
    std::unique_ptr<source_c> source;
    QString node;
    bool attached = false; // placed by a test: no node to probe
};

struct sector_layer_s {
    std::array<drive_slot_s, sector_max_drives> drives;
    std::atomic<int> count{0};
    std::timed_mutex lock;
    // Allocated once with 4096 alignment and sector_transfer_bytes in size; the destructor frees
    // it.
    uint8_t *buffer = nullptr;
    std::thread media_thread;
    std::atomic<bool> media_stop{false};
    // Wakes the media check from its pause when it is to stop: a program that ends must not
    // wait out the pause.
    std::mutex media_pause;
    std::condition_variable media_wake;

    ~sector_layer_s() { stop_media_thread(); std::free(buffer); }

    void stop_media_thread()
    {
        {
            // The flag is set under the pause mutex so the loop cannot test it and then start
            // waiting after the notify has already gone out.
            std::lock_guard<std::mutex> guard(media_pause);
            media_stop = true;
        }
        media_wake.notify_all();
        if (media_thread.joinable())
            media_thread.join();
        // Cleared again so that a later init_sector_layer can start a new loop that does not exit
        // at once.
        media_stop = false;
    }
};

sector_layer_s &layer()
{
    // Built on first use; at process exit its destructor stops the media loop before the buffer is
    // freed.
    static sector_layer_s instance;
    return instance;
}

// Re-checks one drive: medium present, 512-byte logical sectors, write protection.
// Called with the lock held.
bool check_drive(drive_slot_s &d)
{
    if (!d.source) {
        d.status = drive_status_noinit;
        return false;
    }
    uint32_t sector_size = 512;
    uint64_t bytes = d.source->size();
    bool read_only = true;
    // Attached slots are not probed: their size comes from the source and their sector size from
    // what sector_layer_attach was given.
    if (!d.attached) {
        drive_probe_s probe;
        // A container image has no descriptor of its own to probe: its node is probed instead.
        const int fd = d.source->native_fd();
        const int probed = fd >= 0 ? platform_probe_open_drive(d.node, fd, probe) : platform_probe_drive(d.node, probe);
        if (probed != 0 || !probe.present) {
            d.status = drive_status_noinit;
            return false;
        }
        sector_size = probe.logical_sector_size;
        bytes = probe.size_bytes;
        read_only = probe.read_only;
    } else {
        sector_size = d.sector_size;
        if (bytes == 0) {
            d.status = drive_status_noinit;
            return false;
        }
    }
    d.sector_size = sector_size;
    // Any logical sector size other than 512 makes the drive unusable, but its source stays open.
    if (sector_size != 512) {
        d.status = drive_status_noinit;
        return false;
    }
    d.sector_count = bytes / 512;
    // A status of 0 means ready and writable.
    d.status = read_only ? drive_status_protect : 0;
    return true;
}

void open_drives_locked()
{
    sector_layer_s &l = layer();
    const QStringList nodes = platform_drive_nodes();
    int opened = 0;
    for (int n = 0; n < sector_max_drives; ++n) {
        drive_slot_s &d = l.drives[n];
        d.source.reset();
        d.attached = false;
        d.status = drive_status_noinit;
        d.node.clear();
        // After one node fails to open, opened stays behind n, so every later slot is skipped.
        // With nodes a, b and c where b fails, opened is 1 at n = 2 and the count ends at 1.
        if (n >= nodes.size() || opened != n)
            continue;
        d.node = nodes[n];
        d.source = platform_open_drive(nodes[n]);
        if (!d.source) {
            d.node.clear();
            continue; // stop at the first drive that fails to open
        }
        ++opened;
        const bool ok = check_drive(d);
        if (ok)
            qCDebug(lc_sector, "Disk# %d <== %s (%lluMB, %u bytes * %llu sectors)", n,
                    qPrintable(d.node),
                    static_cast<unsigned long long>(d.sector_count * d.sector_size / 1024 / 1024),
                    d.sector_size, static_cast<unsigned long long>(d.sector_count));
        else
            qCDebug(lc_sector, "Disk# %d <== %s (Not Ready)", n, qPrintable(d.node));
    }
    l.count = opened;
}

void media_check_loop()
{
    sector_layer_s &l = layer();
    while (!l.media_stop) {
        // Drive 0 is the system disk and is never marked this way.
        for (int n = 1; n < l.count && !l.media_stop; ++n) {
            // The 1 ms pause between drives keeps the loop from competing hard for the lock.
            std::this_thread::sleep_for(1ms);
            drive_slot_s &d = l.drives[n];
            if (d.status & drive_status_noinit)
                continue;
            // The loop skips a drive rather than waiting behind a long read, giving up on the lock
            // after 100 ms.
            if (!l.lock.try_lock_for(100ms))
                continue;
            // The handle is looked at only under the lock: a reopen may be replacing it.
            const int fd = d.source ? d.source->native_fd() : -1;
            drive_probe_s probe;
            // Only opened, unattached drives with a descriptor are probed, and a failed probe also
            // marks the drive not ready. This loop never sets a drive back to ready; only
            // check_drive does that.
            if (fd >= 0 && !d.attached && (platform_probe_fd(fd, probe) != 0 || !probe.present))
                d.status = drive_status_noinit;
            l.lock.unlock();
        }
        std::unique_lock<std::mutex> pause(l.media_pause);
        // Waits 100 ms between passes, but wakes at once when stop_media_thread sets the flag.
        l.media_wake.wait_for(pause, 100ms, [&l] { return l.media_stop.load(); });
    }
}

} // namespace

int init_sector_layer()
{
    sector_layer_s &l = layer();
    {
        std::lock_guard<std::timed_mutex> guard(l.lock);
        // Allocated only on the first call; 65536 is a multiple of the 4096 alignment, as
        // aligned_alloc requires.
        if (!l.buffer)
            l.buffer = static_cast<uint8_t *>(std::aligned_alloc(4096, sector_transfer_bytes));
        if (!l.buffer)
            return 0;
        open_drives_locked();
    }
    // The loop thread starts once; later calls only reopen the drives.
    if (!l.media_thread.joinable())
        l.media_thread = std::thread(media_check_loop);
    return l.count;
}

void reopen_sector_drives()
{
    std::lock_guard<std::timed_mutex> guard(layer().lock);
    open_drives_locked();
}

void shutdown_sector_layer()
{
    sector_layer_s &l = layer();
    // The loop is stopped before the lock is taken, so it no longer touches any slot while the
    // slots are cleared. The buffer is kept for a later init.
    l.stop_media_thread();
    std::lock_guard<std::timed_mutex> guard(l.lock);
    for (drive_slot_s &d : l.drives) {
        d.source.reset();
        d.attached = false;
        d.status = drive_status_noinit;
    }
    l.count = 0;
}

int sector_drive_count() { return layer().count; }

uint8_t sector_drive_status(uint8_t drive)
{
    sector_layer_s &l = layer();
    if (drive >= l.count)
        return drive_status_noinit;
    // Waits up to 5 s for the lock; on a timeout the drive is reported not ready without a check.
    std::unique_lock<std::timed_mutex> guard(l.lock, 5000ms);
    if (!guard.owns_lock())
        return drive_status_noinit;
    check_drive(l.drives[drive]);
    return l.drives[drive].status;
}

uint8_t sector_drive_status_cached(uint8_t drive)
{
    sector_layer_s &l = layer();
    if (drive >= l.count)
        return drive_status_noinit;
    return l.drives[drive].status;
}

int read_drive_sectors(uint8_t drive, uint8_t *dest, uint64_t sector, uint32_t count)
{
    sector_layer_s &l = layer();
    // Rejects a drive already marked not ready from its atomic status, before waiting on the lock.
    if (drive >= l.count || (l.drives[drive].status & drive_status_noinit))
        return sector_not_ready;
    std::unique_lock<std::timed_mutex> guard(l.lock, 3000ms);
    if (!guard.owns_lock())
        return sector_not_ready;
    drive_slot_s &d = l.drives[drive];
    if (!d.source || d.sector_size == 0 || !l.buffer)
        return sector_not_ready;
    const uint64_t bytes = static_cast<uint64_t>(count) * d.sector_size;
    // With 512-byte sectors, 128 sectors make 65536 bytes and are accepted, while 129 give
    // sector_bad_param.
    if (count == 0 || bytes > sector_transfer_bytes)
        return sector_bad_param;
    // Guards against overflow when the sector number is turned into a byte offset.
    if (sector > UINT64_MAX / d.sector_size)
        return sector_error;
    if (!d.source->read_exact(sector * d.sector_size, l.buffer, bytes))
        return sector_error;
    // dest receives data only after a read succeeds; the shared buffer is used only while the lock
    // is held.
    std::memcpy(dest, l.buffer, bytes);
    return sector_ok;
}

int bind_volume(const QString &volume_name, uint8_t &drive, int32_t &partition_number,
                uint64_t &start_sector)
{
    volume_location_s loc;
    if (platform_locate_volume(volume_name, loc) != 0 || loc.drive_node.isEmpty())
        return -1;
    // Drives may have come or gone since the table was opened, shifting the numbers: bind to the
    // slot that holds this volume's drive, never to whatever now has its number.
    sector_layer_s &l = layer();
    std::unique_lock<std::timed_mutex> guard(l.lock, 5000ms);
    if (!guard.owns_lock())
        return -1;
    int found = -1;
    // Matches by node rather than by number, so a drive that moved to another slot is still found.
    for (int n = 0; n < l.count && found < 0; ++n)
        if (l.drives[n].source && l.drives[n].node == loc.drive_node)
            found = n;
    if (found < 0)
        return -1;
    drive = static_cast<uint8_t>(found);
    partition_number = loc.partition_number;
    // The byte offset is turned into 512-byte units, rounding down.
    start_sector = loc.offset / 512;
    return 0;
}

void sector_layer_attach(int n, std::unique_ptr<source_c> source, uint32_t sector_size)
{
    sector_layer_s &l = layer();
    if (n < 0 || n >= sector_max_drives)
        return;
    std::lock_guard<std::timed_mutex> guard(l.lock);
    // Tests may attach without calling init_sector_layer, so the buffer is allocated here too.
    if (!l.buffer)
        l.buffer = static_cast<uint8_t *>(std::aligned_alloc(4096, sector_transfer_bytes));
    drive_slot_s &d = l.drives[n];
    d.source = std::move(source);
    d.attached = true;
    d.sector_size = sector_size;
    d.node = d.source ? d.source->description() : QString();
    // The result is ignored: a source of size 0 leaves the slot marked not ready.
    check_drive(d);
    // The count grows to n + 1; any empty slot below n stays not ready, so reads to it return
    // sector_not_ready.
    if (l.count <= n)
        l.count = n + 1;
}
