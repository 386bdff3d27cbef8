#pragma once
// libblkid reads only file descriptors. For a raw image or a device the view is that file; for a
// container or split image it is a sparse in-memory copy of the media holding only the areas the
// probes look at (table sectors, the start and end of each range, and the structures a file
// system's label lives in), so the same probes serve every format.

#include "platform/source.h"

#include <QString>
#include <cstdint>
#include <memory>

class probe_view_c {
public:
    ~probe_view_c();
    // Null when path cannot be opened. always_copy makes the sparse copy of a raw file too (the
    // fuzz target reaches the copying code that way).
    static std::unique_ptr<probe_view_c> open(const QString &path, bool always_copy = false);

    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    bool is_copy() const { return source_ != nullptr; }

    // Makes the partition tables readable through fd(): MBR and its extended chain, GPT and its
    // backup at the end.
    void prepare_tables();
    // Makes what a file-system probe of [offset, offset + length) reads readable through fd().
    void prepare_filesystem(uint64_t offset, uint64_t length);

private:
    probe_view_c() = default;
    // Copies [offset, offset + length) of the media into the view, clipped to the media.
    void copy(uint64_t offset, uint64_t length);
    bool read(uint64_t offset, void *buf, size_t len);

    int fd_ = -1;
    uint64_t size_ = 0;
    std::unique_ptr<source_c> source_; // null for a raw file
};
