#pragma once
// Read-only access to a byte range of a file, block device or memory buffer.
// Every engine reads its volume or drive through a source_c; nothing here can write.

#include <QString>
#include <QByteArray>
#include <cstdint>
#include <memory>

class source_c {
public:
    virtual ~source_c() = default;

    // Reads up to len bytes at pos (relative to the start of the range). Returns the number of
    // bytes read, which is short only at the end of the range, or -1 on an I/O error.
    virtual int64_t read_at(uint64_t pos, void *buf, size_t len) const = 0;

    // Length of the range in bytes.
    virtual uint64_t size() const = 0;

    // Human-readable origin, for messages ("/dev/sdb1", "disk.img").
    virtual QString description() const = 0;

    // Reads exactly len bytes; false on a short read or an error.
    bool read_exact(uint64_t pos, void *buf, size_t len) const;

    // Like read_at, and on an I/O error *good says how many bytes at pos were read before it (a
    // lower bound: 0 when the medium does not tell). The bad-sector handling starts its search there.
    virtual int64_t read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const
    {
        *good = 0;
        return read_at(pos, buf, len);
    }

    // The descriptor of the file or device read directly underneath (to probe the device it is
    // on), or -1 when the bytes come through a container format.
    virtual int native_fd() const { return -1; }

    // What the bytes are, whatever name led to them (platform_medium_key): the record of
    // unreadable areas and the rescued areas of a copy are kept under it, so that a file renamed,
    // replaced or reached by another name after it was opened is never confused with another.
    virtual QString medium_key() const { return description(); }
};

// The identity of the file or block device path leads to ("file DEV:INO", "block RDEV"), or path
// itself when it leads to nothing (an in-memory medium's name). Keys start with a control character,
// so no path is ever taken for one.
QString platform_medium_key(const QString &path);
// The same for an open descriptor; empty when it cannot be told.
QString platform_medium_key_fd(int fd);
// Whether text is a key made above rather than a name.
bool platform_is_medium_key(const QString &text);

// A file or block device opened O_RDONLY, limited to [offset, offset + length).
// length UINT64_MAX means "to the end of the file or device".
class file_source_c final : public source_c {
public:
    ~file_source_c() override;
    static std::unique_ptr<file_source_c> open(const QString &path, uint64_t offset = 0,
                                               uint64_t length = UINT64_MAX, int *error = nullptr);

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override;
    int64_t read_upto(uint64_t pos, void *buf, size_t len, size_t *good) const override;
    uint64_t size() const override { return length_; }
    QString description() const override { return path_; }
    uint64_t base_offset() const { return offset_; }
    int fd() const { return fd_; }
    int native_fd() const override { return fd_; }
    QString medium_key() const override { return key_; }

private:
    file_source_c() = default;
    int fd_ = -1;
    QString key_;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
    QString path_;
};

// An in-memory volume (fuzz targets, unit tests).
class memory_source_c final : public source_c {
public:
    explicit memory_source_c(QByteArray data, QString name = QStringLiteral("memory"))
        : data_(std::move(data)), name_(std::move(name)) {}
    explicit memory_source_c(const uint8_t *data, size_t len)
        : data_(reinterpret_cast<const char *>(data), static_cast<qsizetype>(len)),
          name_(QStringLiteral("memory")) {}

    int64_t read_at(uint64_t pos, void *buf, size_t len) const override;
    uint64_t size() const override { return static_cast<uint64_t>(data_.size()); }
    QString description() const override { return name_; }

private:
    QByteArray data_;
    QString name_;
};

// A source of its own over a shared one (for readers that own their source): every call goes to
// shared, which lives as long as either. Null for a null shared.
std::unique_ptr<source_c> platform_share_source(std::shared_ptr<source_c> shared);

// Size in bytes of an open file or block device; -1 when it cannot be told.
int64_t platform_fd_size(int fd);
