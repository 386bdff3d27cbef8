#pragma once
// DFXML (Digital Forensics XML) of a scan or a recovery: for every file its name, size, times,
// where its bytes lie on the volume and in the image (byte runs), and hashes of its bytes.
//
// Where the bytes lie is seen rather than worked out per file system: while a file is written,
// the volume is read through a recorder (cli_trace_source_c), and the file's bytes are then found
// again among the recorded reads, in the order they were read. A file whose bytes did not all
// come from the volume (zeros standing for unreadable sectors or a sparse stretch, a live file
// copied from its mount) gets the runs that were found and no more.

#include "cli/cli_scan_run.h"
#include "engines/found_rows.h"
#include "platform/source.h"

#include <QByteArray>
#include <QList>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

struct cli_read_s {
    uint64_t pos = 0; // on the volume
    QByteArray bytes;
};

// The volume's source, passing every call through; between start() and stop() it keeps what was
// read (up to a limit: past it the reads are not kept and stop() says so).
class cli_trace_source_c final : public source_c {
public:
    explicit cli_trace_source_c(std::shared_ptr<source_c> inner, uint64_t limit = uint64_t(256) << 20)
        : inner_(std::move(inner)), limit_(limit) {}

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override;
    int64_t read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const override;
    uint64_t size() const override { return inner_->size(); }
    QString description() const override { return inner_->description(); }
    int native_fd() const override { return inner_->native_fd(); }
    QString medium_key() const override { return inner_->medium_key(); }

    void start();
    // The reads since start(), in order; *complete false when some were not kept.
    std::vector<cli_read_s> stop(bool *complete);

private:
    void keep(uint64_t pos, const void *buf, int64_t n) const;

    std::shared_ptr<source_c> inner_;
    uint64_t limit_;
    mutable std::mutex lock_;
    mutable bool on_ = false;
    mutable bool overflow_ = false;
    mutable uint64_t kept_ = 0;
    mutable std::vector<cli_read_s> reads_;
};

struct cli_byte_run_s {
    uint64_t file_offset = 0;
    uint64_t fs_offset = 0; // on the volume
    uint64_t len = 0;
    bool operator==(const cli_byte_run_s &) const = default;
};

// Where file's bytes came from: walking the reads in order, each read that holds the bytes next
// due (from its start, or from inside it: a cached block, a resident NTFS file in its record)
// gives a run as long as the two agree. Adjacent runs are joined. *covered is how many of the
// file's bytes, from its start, the runs account for.
std::vector<cli_byte_run_s> cli_find_runs(const std::vector<cli_read_s> &reads, const QByteArray &file,
                                          uint64_t *covered);

// What a file object says beyond its row.
struct cli_dfxml_file_s {
    std::vector<cli_byte_run_s> runs;
    bool has_runs = false;
    QByteArray md5, sha1, sha256; // hex, empty when the bytes were not read
    QString written_as;           // recover: the file's path below the output folder
    QString outcome;              // recover: "written", "partial", "failed: reason" ...
};

// Hashes of bytes: MD5, SHA-1, SHA-256, in hex.
void cli_dfxml_hash(cli_dfxml_file_s &file, const QByteArray &bytes);

// The document in three pieces, so a listing of many files is written out as it is made.
// image_offset: where the volume starts in its image or drive (byte runs get img_offset), -1
// when not known.
QByteArray cli_dfxml_begin(const cli_scan_s &scan, const QStringList &command_line, const QString &image,
                           int64_t image_offset);
QByteArray cli_dfxml_file(const found_row_s &row, const cli_dfxml_file_s &file, int64_t image_offset);
QByteArray cli_dfxml_end();

// Where the volume lies: its image file or drive and the offset there; false when not known.
bool cli_dfxml_volume_place(const cli_scan_s &scan, QString *image, int64_t *offset);

// Reads a found file's bytes through the engine into memory (files up to limit bytes) and fills
// its hashes and, when the scan was traced, its runs. false when it is a directory, larger than
// limit or cannot be read.
bool cli_dfxml_read_file(cli_scan_s &scan, const found_row_s &row, cli_dfxml_file_s &file,
                         uint64_t limit = uint64_t(256) << 20);
// scan --format dfxml: the document for rows, every file's bytes read as above.
void cli_dfxml_scan(FILE *out, cli_scan_s &scan, const QList<found_row_s> &rows, const QStringList &command_line);

// text for XML character data or an attribute value: markup characters as entities, characters
// XML 1.0 cannot carry (control characters, a lone surrogate) as U+FFFD.
void cli_xml_append(QByteArray &out, const QString &text);
