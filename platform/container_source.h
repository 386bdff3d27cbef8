#pragma once
// Sources over the libyal container libraries. Each library handle is used by one reader at a
// time (a lock in the source), since several threads may share a source.

#include "platform/source.h"

#include <QString>
#include <cstdint>
#include <sys/types.h>
#include <memory>
#include <mutex>

// Base of the container sources: clips reads to the media size and serialises them.
class container_source_c : public source_c {
public:
    int64_t read_at(uint64_t pos, void *buf, size_t len) const final;
    uint64_t size() const final { return size_; }
    QString description() const final { return path_; }

protected:
    container_source_c(QString path, uint64_t size) : path_(std::move(path)), size_(size) {}
    // Reads up to len bytes at pos (inside the media); bytes read, or -1.
    virtual int64_t read_media(uint64_t pos, void *buf, size_t len) const = 0;

private:
    QString path_;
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

// A split raw image: the pieces in order, each a plain file.
std::unique_ptr<source_c> open_split_source(const QStringList &pieces);

// One libyal library as the container sources use it. Traits gives handle_t and the static calls
// create (new handle), open, media_size, read, close, destroy and check (the signature), each
// returning the library's result (1 success) and freeing the library's error records itself.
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
        return Traits::read(handle_, buf, len, pos);
    }

private:
    libyal_source_c(QString path, uint64_t size, handle_t *h)
        : container_source_c(std::move(path), size), handle_(h) {}
    handle_t *handle_ = nullptr;
};

// The traits of a libyal library whose handle opens from one file name: every call is a template
// argument, so each library is one line (see qcow_source.cpp).
template <typename Handle, typename Error, int (*Init)(Handle **, Error **),
          int (*Open)(Handle *, const char *, int, Error **), int (*Size)(Handle *, uint64_t *, Error **),
          ssize_t (*Read)(Handle *, void *, size_t, off64_t, Error **), int (*Close)(Handle *, Error **),
          int (*Free)(Handle **, Error **), void (*Free_error)(Error **), int Read_flag,
          int (*Check)(const char *, Error **)>
struct libyal_file_traits_s {
    using handle_t = Handle;
    static int done(int r, Error *error)
    {
        Free_error(&error);
        return r;
    }
    static int create(handle_t **h)
    {
        Error *e = nullptr;
        return done(Init(h, &e), e);
    }
    static int open(handle_t *h, const QString &path)
    {
        Error *e = nullptr;
        return done(Open(h, path.toUtf8().constData(), Read_flag, &e), e);
    }
    static int media_size(handle_t *h, uint64_t *size)
    {
        Error *e = nullptr;
        return done(Size(h, size, &e), e);
    }
    static int64_t read(handle_t *h, void *buf, size_t len, uint64_t pos)
    {
        Error *e = nullptr;
        const ssize_t n = Read(h, buf, len, static_cast<off64_t>(pos), &e);
        Free_error(&e);
        return n;
    }
    static void close(handle_t *h) { Close(h, nullptr); }
    static void destroy(handle_t **h) { Free(h, nullptr); }
    // 1 when the file's signature is the library's format.
    static int check(const QString &path)
    {
        Error *e = nullptr;
        return done(Check(path.toUtf8().constData(), &e), e) == 1;
    }
};
