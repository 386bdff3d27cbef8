#pragma once
// One rescue copy from start to end, as the command line and the window run it: opens the medium,
// reads the mapfile (or starts one), writes the image, saves the map every few seconds and at the
// end, reports progress and stops when asked. Started again with the same files it carries on.

#include "disk/rescue_copy.h"
#include "platform/write_guard.h"

#include <QString>
#include <atomic>
#include <functional>

// What run() returns besides 0 (done) and its failures below.
constexpr int rescue_stopped = 1;

enum rescue_failure_e {
    rescue_bad_paths = -1,   // the image or map lies on, in or over the source, or they are one file, or the
                             // image is a device not given leave to be written (force)
    rescue_no_source = -2,   // the medium cannot be opened
    rescue_bad_map = -3,     // the map cannot be read, does not fit the medium, or was made for another one
    rescue_no_image = -4,    // the map says areas were rescued but the image is missing
    rescue_write_image = -5, // the image cannot be created, extended or written
    rescue_write_map = -6,   // the map cannot be saved
};

struct rescue_progress_s {
    uint64_t rescued = 0;     // bytes rescued so far, earlier runs included
    uint64_t domain = 0;      // bytes to rescue
    uint64_t left = 0;        // bytes still to be tried (neither rescued nor found bad)
    uint64_t bad_bytes = 0;
    int bad_areas = 0;
    uint64_t rate = 0;        // bytes rescued per second in this run
    int64_t seconds_left = -1; // -1 while the rate is not known
};

struct rescue_job_s {
    QString source;       // device node, listed volume or image file
    QString image;        // raw image to write
    QString map;          // ddrescue mapfile beside it
    QString command_line; // named in the map's comment lines
    rescue_options_s options;
    // A block device as the image is written only with force 1, and when it holds a file system
    // or a partition table only with force 2.
    int force = 0;
    bool allow_unchecked = false; // write where what holds the output cannot be seen (guard_options_s)
    int progress_ms = 200; // least time between progress reports
    int save_ms = 5000;    // least time between saves of the map
};

// Whether the image and the map may be written for this source (nothing is created): 0, or
// rescue_bad_paths with *error saying what was found and, when one lies on the source, *report.
int rescue_check_paths(const rescue_job_s &job, QString *error, guard_report_s *report = nullptr);

// The medium to copy: an image file or device as it is (without retries of its own), else a listed
// volume's byte range of its drive. Null with *error when it cannot be opened.
std::unique_ptr<source_c> rescue_open_medium(const QString &name, QString *error);

// Runs the job to its end or until *stop turns true; progress gets a report at most every
// progress_ms and once at the end, on the calling thread. 0 done, rescue_stopped, or a
// rescue_failure_e with *error saying what failed (nothing is written when the paths, the medium
// or the map are refused).
int rescue_job_run(const rescue_job_s &job, const std::atomic<bool> &stop,
                   const std::function<void(const rescue_progress_s &)> &progress, QString *error);
