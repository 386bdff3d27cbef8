#pragma once
// What the quick-scan engines (FAT, exFAT, NTFS) share: progress, pause, stop and the two
// counters, kept in atomics because the page polls them while the scan thread writes them.

#include "engines/recovery_base.h"
#include "platform/source.h"

#include <atomic>
#include <memory>

class quick_scan_base_c : public recovery_base_c {
    Q_OBJECT
public:
    using recovery_base_c::recovery_base_c;

    double get_progress() override { return progress_.load(); }
    void set_progress(double progress) override { progress_.store(progress); }
    void set_stop(int32_t code) override { stop_.store(code); }
    int32_t get_stop() override { return stop_.load(); }
    int32_t get_pause() override { return pause_.load(); }
    void set_pause(int32_t pause) override { pause_.store(pause); }
    int64_t get_scanned_count() override { return scanned_.load(); }
    int64_t get_found_count() override { return found_.load(); }

protected:
    // The translated name of the folder that holds what cannot be placed. Read it on the caller's
    // thread (in set_volume): the scan thread must not touch the texts.
    static QString orphans_folder_name();
    // The volume's bytes through the handle its caller opened (volume_attach_source), or null when
    // it carries none.
    static std::unique_ptr<source_c> open_volume(const volume_item_s &volume);

    void reset_counters()
    {
        progress_.store(0.0);
        pause_.store(0);
        stop_.store(0);
        scanned_.store(0);
        found_.store(0);
    }
    // Sleeps in 100 ms steps while paused; false when a stop came meanwhile.
    bool wait_while_paused()
    {
        while (pause_.load()) {
            QThread::msleep(100);
            if (stop_.load())
                return false;
        }
        return true;
    }
    // Between steps of a scan: false once it must end.
    bool keep_going() { return wait_while_paused() && stop_.load() == 0; }

    std::atomic<double> progress_{0.0};
    std::atomic<int32_t> pause_{0};
    std::atomic<int32_t> stop_{0};
    std::atomic<int64_t> scanned_{0};
    std::atomic<int64_t> found_{0};
};
