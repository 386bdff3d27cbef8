#pragma once
// The carving library's calls: configuration, the signature scan of a whole volume, and plain
// read-only device handles for copying carved files out. The engine (raw_recovery_c) uses only
// these calls and sc_scan_params.

#include <atomic>
#include <cstdint>

class source_c;

// Called once per carved file, on the scanning thread: extension (NUL-terminated, at most 8
// characters are kept by the engine), byte offset of the first byte on the device, size in bytes.
using sc_found_fn = void (*)(void *user, const char *extension, int64_t offset, int64_t size);
// Called right after callback when the file just reported is known not to be whole (its
// structure stops being valid early, a check failed, or another file's header cut it short).
using sc_partial_fn = void (*)(void *user);
// Called right after callback when the file just reported lies in two fragments: the bytes
// [gap_from, gap_to) counted from its offset are not its own, and size does not count them.
using sc_gap_fn = void (*)(void *user, int64_t gap_from, int64_t gap_to);
// Called right after callback when the file just reported names itself in its own metadata (a
// picture's date and camera, a document's title, a song's artist and title, a movie's creation
// time): UTF-8 text without the extension, already safe as a file name on Linux and Windows.
using sc_name_fn = void (*)(void *user, const char *name);
// Called right after callback for each stretch [from, to), counted from the file's offset, of
// sectors inside the file that could not be read: the file is not whole (partial_callback is
// called too), and zeros stand for those bytes when it is copied out.
using sc_unreadable_fn = void (*)(void *user, int64_t from, int64_t to);
// Called where the scan may be carried on later with the same result as one that never stopped:
// every file that starts before pos has been reported, none after it, and nothing is held back
// for the end of the scan; state is null then. After a stop it is called once more for the last
// such place, with what the scan had gathered there that it needs to go on: hand pos back as
// start and the state as resume_state (valid during the call only).
using sc_checkpoint_fn = void (*)(void *user, uint64_t pos, const uint8_t *state, size_t state_bytes);
// Called right after callback (and name_callback) when the file just reported carries the date
// it was made in its own metadata (a picture's EXIF date, a document's or movie's creation
// time): seconds since 1970, UTC.
using sc_date_fn = void (*)(void *user, int64_t date);

// The block shared by the engine and the scan. The engine writes pause and stop from another
// thread while the scan runs and reads progress; the scan writes progress (fraction covered).
struct sc_scan_params {
    void *user = nullptr;
    std::atomic<double> progress{0.0};
    std::atomic<int32_t> pause{0};  // nonzero: the scan waits
    std::atomic<int32_t> stop{0};   // nonzero: the scan returns
    // Set by the scan while it waits on pause: from then until it clears it, no callback is called
    // and nothing it reported changes.
    std::atomic<int32_t> paused{0};
    sc_found_fn callback = nullptr;
    sc_partial_fn partial_callback = nullptr; // optional
    sc_gap_fn gap_callback = nullptr;         // optional
    sc_unreadable_fn unreadable_callback = nullptr; // optional
    sc_name_fn name_callback = nullptr;       // optional; metadata is only read when it is set
    sc_date_fn date_callback = nullptr;       // optional; read with the name
    int32_t threads = 0;                      // checking threads; 0: one per core
    // Carrying on a stopped scan: where to begin (a position a checkpoint gave) and the state
    // it gave there. 0 and empty: from the start.
    uint64_t start = 0;
    const uint8_t *resume_state = nullptr;
    size_t resume_state_bytes = 0;
    sc_checkpoint_fn checkpoint_callback = nullptr; // optional
    // Optional: called on the scanning thread as a pause begins (before paused is set) with the
    // last place the scan could be carried on from and its state there, as after a stop: what a
    // scan file saved during the pause needs to go on.
    sc_checkpoint_fn pause_callback = nullptr;
};

// Clears every field (user pointer and callbacks included).
void sc_clear_params(sc_scan_params *params);

// Loads the carving configuration (formats on or off, size caps, user signatures). A bare name or
// "./name" is looked up among the program's data files. 0 on success, -1 when the file cannot be
// read (the built-in defaults stay in force). Lines that cannot be parsed are skipped.
int32_t sc_load_config(const char *path);

// Scans the device (a volume name, device node or image file, UTF-8) and reports each carved file
// through params->callback. Returns 0 when the scan ran to its end or was stopped, -1 when the
// device cannot be opened.
int32_t sc_scan(sc_scan_params *params, const char *device);
// The same over an already open source (tests, fuzzing, callers holding a handle).
int32_t sc_scan_source(sc_scan_params *params, const source_c &source);

// Read-only handle on a device; null on failure.
struct sc_device_s;
using sc_handle = sc_device_s *;
sc_handle sc_open(const char *device);
// origin 0: from the start. Returns 0, or -1 (bad handle, origin or offset).
int32_t sc_seek(sc_handle handle, int64_t offset, int32_t origin);
// Reads up to count bytes at the current position and advances; returns the bytes read (0 at the
// end of the device), or -1 on an error.
int32_t sc_read(sc_handle handle, void *buffer, int32_t count);
void sc_close(sc_handle handle);
