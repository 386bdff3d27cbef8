#pragma once
// The scan file (*.sav) of a deep scan: the carved records, bound to the source they were found
// on, so that they are never copied out of another one.
//
//   offset  bytes  field (integers little-endian)
//        0      8  "VORNSCAN"
//        8      4  format version (2)
//       12      4  header bytes (512)
//       16      8  size of the source in bytes
//       24      8  number of records
//       32     32  fingerprint of the source (scan_file_fingerprint)
//       64    256  the source's volume name, UTF-8, zero-padded
//      320      4  flags: 1 = the scan stopped before the end of the source (it can be carried on)
//      324      4  zero
//      328      8  where a stopped scan carries on (a byte offset on the source)
//      336      8  how many of the records were found before that place
//      344      8  bytes of the stopped scan's state, which follows the records
//      352    160  zero
//      512   32 n  records: index, offset, size (8 bytes each), extension (8 bytes, zero-padded)
//        …      s  the stopped scan's state (what it gathered that it needs to go on)
//      end     32  SHA-256 of all the bytes before it
//
// A whole scan has flags 0 and no state; a stopped one may have no records.
//
// Version 1, a 256-byte path followed by the records, carried nothing to check the source
// against: it is refused with a message that says so.

#include "engines/found_entries.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class output_dir_c;
class source_c;

struct scan_file_s {
    QString source; // volume name
    uint64_t source_size = 0;
    QByteArray fingerprint; // 32 bytes
    std::vector<raw_entry_s> records;
    bool stopped = false;        // the scan did not reach the source's end
    uint64_t resume_at = 0;      // where it carries on
    uint64_t resume_records = 0; // the records found before resume_at
    QByteArray resume_state;
};

constexpr int scan_file_version = 2;
constexpr qint64 scan_file_header_bytes = 512;
constexpr qint64 scan_file_record_bytes = 32;
constexpr qint64 scan_file_checksum_bytes = 32;
constexpr qint64 scan_file_name_bytes = 256;

// SHA-256 of the source's size and of eight 4 KiB samples spread evenly over it (the first and
// the last included): a replaced or rewritten source gives another value. Unreadable bytes read
// as zeros, as every read of the source does.
QByteArray scan_file_fingerprint(const source_c &source);
// The file's bytes. The name is cut to 255 bytes at a character boundary.
QByteArray scan_file_encode(const scan_file_s &file);
// 0 and file filled; -1 with *why when bytes are no scan file of a version we read.
int scan_file_decode(const QByteArray &bytes, scan_file_s &file, QString *why);

// The names a scan file keeps in its folder: the file itself, then its side files (the carved
// files' names, the partial records).
QStringList scan_file_names(const QString &name);
// Whether the scan file name (and its side files) may be written in folder: empty when they may;
// else why not. A scan file replaces only an earlier scan file, and only with overwrite; a side
// file name that is taken is replaced only as part of such an earlier scan file; links are never
// written through.
QString scan_file_target_problem(const output_dir_c &folder, const QString &name, bool overwrite);
