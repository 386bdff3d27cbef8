#pragma once
// Sources over the libyal container libraries. Each library handle is used by one reader at a
// time (a lock in the source), since several threads may share a source.

#include "platform/bad_sectors.h"
#include "platform/source.h"

#include <QHash>
#include <QList>

#include <QString>
#include <cstdint>
#include <sys/types.h>
#include <memory>
#include <mutex>

// Base of the container sources: clips reads to the media size and serialises them.
class container_source_c : public source_c {
public:
    int64_t read_at(uint64_t pos, void *buf, size_t len) const final;
    int64_t read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const final;
    uint64_t size() const final { return size_; }
    QString description() const final { return path_; }
    QString medium_key() const final { return key_; }

protected:
    // The key is taken when the container is opened: later renames do not change what it is.
    container_source_c(QString path, uint64_t size)
        : path_(std::move(path)), key_(platform_medium_key(path_)), size_(size)
    {
        bad_sectors_name(key_, path_);
    }
    // Reads up to len bytes at pos (inside the media); bytes read, or -1. A read that meets a
    // damaged area returns the bytes before it; one that starts in it fails.
    virtual int64_t read_media(uint64_t pos, void *buf, size_t len) const = 0;

private:
    QString path_;
    QString key_;
    uint64_t size_ = 0;
    mutable std::mutex lock_;
};

// Each returns null when path is not of its format or cannot be opened.
std::unique_ptr<source_c> open_ewf_source(const QString &path);
std::unique_ptr<source_c> open_vmdk_source(const QString &path);
std::unique_ptr<source_c> open_vhdi_source(const QString &path);
std::unique_ptr<source_c> open_qcow_source(const QString &path);
// Signature checks by content: 1 yes, 0 no.
int is_ewf_file(const QString &path);
int is_vmdk_file(const QString &path);
int is_vhdi_file(const QString &path);
int is_qcow_file(const QString &path);

// The guest areas of open containers that their own checks found unreadable (data placed beyond
// the end of a cut or damaged file), by library handle: such an area is never handed to the
// library. Reads stop before it, and it is recorded as an unreadable area of the image.
class damaged_areas_c {
public:
    void set(const void *handle, QList<byte_range_s> areas); // in order, apart from each other
    void drop(const void *handle);
    // Where a read of [pos, pos + len) stops: pos + len, or the start of the first damaged area it
    // meets (pos when it starts in one), which is recorded for medium.
    uint64_t stop(const void *handle, uint64_t pos, size_t len, const QString &medium);

private:
    std::mutex lock_;
    QHash<const void *, QList<byte_range_s>> areas_;
};

// The guest areas of a VMDK sparse extent file (a monolithic sparse image) whose grains or grain
// tables lie beyond the end of the file, in order. 0 (nothing to say for other kinds of VMDK), or
// -1 when its header cannot be used.
int vmdk_damaged_areas(const QString &path, QList<byte_range_s> *damaged);

// The guest areas of a QCOW2 file whose clusters its tables place beyond the end of the file
// (checked before the library reads it), in order. 0, or -1 when the file's header or L1 table
// cannot be used.
int qcow_damaged_areas(const QString &path, QList<byte_range_s> *damaged);

// A split raw image: the pieces in order, each a plain file.
std::unique_ptr<source_c> open_split_source(const QStringList &pieces);

// One libyal library as the container sources use it. Traits gives handle_t and the static calls
// create (new handle), open, media_size, read, close, destroy and check (the signature), each
// returning the library's result (1 success).
template <typename Traits>
class libyal_source_c final : public container_source_c {
public:
    using handle_t = typename Traits::handle_t;
    ~libyal_source_c() override
    {
        Traits::close(handle_);
        Traits::destroy(&handle_);
    }

    static int is_format(const QString &path) { return Traits::check(path); }

    static std::unique_ptr<source_c> open(const QString &path)
    {
        handle_t *handle = nullptr;
        uint64_t size = 0;
        if (Traits::create(&handle) != 1)
            return nullptr;
        const bool opened = Traits::open(handle, path) == 1;
        if (!opened || Traits::media_size(handle, &size) != 1 || size == 0) {
            if (opened)
                Traits::close(handle);
            Traits::destroy(&handle);
            return nullptr;
        }
        // A damaged container may open and still fail every read: its first sector must read.
        auto source = std::unique_ptr<source_c>(new libyal_source_c(path, size, handle));
        uint8_t first[512];
        const size_t want = size < sizeof first ? static_cast<size_t>(size) : sizeof first;
        if (!source->read_exact(0, first, want))
            return nullptr;
        return source;
    }

protected:
    int64_t read_media(uint64_t pos, void *buf, size_t len) const override
    {
        if constexpr (requires { Traits::read(handle_, buf, len, pos, medium_key()); })
            return Traits::read(handle_, buf, len, pos, medium_key());
        else
            return Traits::read(handle_, buf, len, pos);
    }

private:
    libyal_source_c(QString path, uint64_t size, handle_t *h)
        : container_source_c(std::move(path), size), handle_(h) {}
    handle_t *handle_ = nullptr;
};

// The traits of a libyal library whose handle opens from one file name: every call is a template
// argument, so each library is one line (see qcow_source.cpp). No error records are asked for:
// each library carries its own copy of the error code, and records made by one copy and freed by
// another leak (or worse); the result codes say all the sources need.
template <typename Handle, typename Error, int (*Init)(Handle **, Error **),
          int (*Open)(Handle *, const char *, int, Error **), int (*Size)(Handle *, uint64_t *, Error **),
          ssize_t (*Read)(Handle *, void *, size_t, off64_t, Error **), int (*Close)(Handle *, Error **),
          int (*Free)(Handle **, Error **), int Read_flag, int (*Check)(const char *, Error **)>
struct libyal_file_traits_s {
    using handle_t = Handle;
    static int create(handle_t **h) { return Init(h, nullptr); }
    static int open(handle_t *h, const QString &path) { return Open(h, path.toUtf8().constData(), Read_flag, nullptr); }
    static int media_size(handle_t *h, uint64_t *size) { return Size(h, size, nullptr); }
    static int64_t read(handle_t *h, void *buf, size_t len, uint64_t pos)
    {
        return Read(h, buf, len, static_cast<off64_t>(pos), nullptr);
    }
    static void close(handle_t *h) { Close(h, nullptr); }
    static void destroy(handle_t **h) { Free(h, nullptr); }
    // 1 when the file's signature is the library's format.
    static int check(const QString &path) { return Check(path.toUtf8().constData(), nullptr) == 1; }
};
