#pragma once
// Disk images as read-only sources: raw files and block devices, split raw images (name.001,
// name.002, ... or name.aa, name.ab, ...), Expert Witness (E01/Ex01), VMDK, VHD/VHDX and QCOW2.
// The format is told by content (and, for split images, by name); callers get a source_c and
// never need to know which format they read.

#include "platform/source.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

enum class image_format_e { raw, split, ewf, vmdk, vhdi, qcow };

// The format of a file or device. Block devices and anything unrecognised are raw.
image_format_e platform_image_format(const QString &path);
// Short name for messages: "raw", "split raw", "E01", "VMDK", "VHD", "QCOW".
QString platform_image_format_name(image_format_e format);

// Opens path in its format, limited to [offset, offset + length) of the media it holds (length
// UINT64_MAX: to the end). Null on failure, with *error set to an errno value.
std::unique_ptr<source_c> platform_open_source(const QString &path, uint64_t offset = 0,
                                               uint64_t length = UINT64_MAX, int *error = nullptr);

// The whole medium of path in its format, without retries over bad sectors: every failing read
// fails (what a rescue copy needs to see). Null on failure, with *error set to an errno value.
std::unique_ptr<source_c> platform_open_medium(const QString &path, int *error = nullptr);

// True when path is a block device or a single raw image file: sectors written to it land at the
// same offsets a reader sees. Containers (E01, VMDK, VHD, QCOW2) and split images are not.
bool source_is_raw_writable(const QString &path);

// The pieces of a split raw image whose first piece is path ("disk.001" -> disk.001, disk.002,
// ...; "disk.aa" -> disk.aa, disk.ab, ...), in order; empty when path does not name a first piece.
QStringList platform_split_pieces(const QString &path);

// A window [offset, offset + length) of another source (clipped to its size).
class range_source_c final : public source_c {
public:
    range_source_c(std::unique_ptr<source_c> inner, uint64_t offset, uint64_t length);
    int64_t read_at(uint64_t pos, void *buf, size_t len) const override;
    int64_t read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const override;
    uint64_t size() const override { return length_; }
    QString description() const override { return inner_->description(); }
    int native_fd() const override { return inner_->native_fd(); }
    QString medium_key() const override { return inner_->medium_key(); }

private:
    std::unique_ptr<source_c> inner_;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
};
