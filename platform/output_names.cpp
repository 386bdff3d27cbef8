#include "platform/output_names.h"

#include "platform/mounts.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// File systems that take any name.
constexpr uint32_t ext_magic = 0xEF53, xfs_magic = 0x58465342, btrfs_magic = 0x9123683E,
                   tmpfs_magic = 0x01021994, overlay_magic = 0x794C7630, zfs_magic = 0x2FC12FC1,
                   f2fs_magic = 0xF2F52010, nfs_magic = 0x6969, fuse_magic = 0x65735546;

// The length of the UTF-8 sequence starting at p (at most n bytes there), 0 when it is not one.
int utf8_length(const unsigned char *p, qsizetype n)
{
    const unsigned char c = p[0];
    int len = 0;
    uint32_t cp = 0;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void append_escape(QByteArray &out, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

// The full-width form of a character Windows refuses, as UTF-8.
const char *full_width(char c)
{
    switch (c) {
    case '"': return "\xEF\xBC\x82";
    case '*': return "\xEF\xBC\x8A";
    case ':': return "\xEF\xBC\x9A";
    case '<': return "\xEF\xBC\x9C";
    case '>': return "\xEF\xBC\x9E";
    case '?': return "\xEF\xBC\x9F";
    case '\\': return "\xEF\xBC\xBC";
    case '|': return "\xEF\xBD\x9C";
    default: return nullptr;
    }
}

// Whether a name of ours made with these bytes can be created in dir_fd (it is removed again).
bool takes(int dir_fd, const QByteArray &tail)
{
    static std::atomic<unsigned> counter{0};
    const QByteArray name = ".vornrecovery-" + QByteArray::number(qlonglong(::getpid())) + "-probe" +
                            QByteArray::number(counter.fetch_add(1)) + tail;
    const int fd = ::openat(dir_fd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlinkat(dir_fd, name.constData(), 0);
    return true;
}

// ntfs-3g takes every name, also those Windows cannot open on the same volume later: an NTFS volume
// behind a FUSE mount is told by its boot sector.
bool fuse_ntfs(int dir_fd)
{
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0)
        return false;
    for (const mount_entry_s &m : platform_mount_table()) {
        if (m.devno != st.st_dev || !m.fstype.startsWith(QLatin1String("fuse")))
            continue;
        const int fd = ::open(QFile::encodeName(m.source).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        char head[16] = {};
        const bool ntfs = ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head + 3, "NTFS    ", 8) == 0;
        ::close(fd);
        return ntfs;
    }
    return false;
}

} // namespace

QByteArray output_fit_name(const QByteArray &name, int rules, bool stream)
{
    if (rules == output_names_any)
        return name;
    QByteArray in = name;
    if (stream && (rules & output_names_windows)) {
        // A named stream goes beside its file: "invoice.pdf:Zone.Identifier".
        const qsizetype colon = in.lastIndexOf(':');
        if (colon > 0 && colon + 1 < in.size())
            in = in.left(colon) + " [" + in.mid(colon + 1) + ']';
    }
    QByteArray out;
    out.reserve(in.size());
    const auto *p = reinterpret_cast<const unsigned char *>(in.constData());
    for (qsizetype i = 0; i < in.size();) {
        const unsigned char c = p[i];
        if (c < 0x20 || c == 0x7F) {
            if (rules & output_names_windows) {
                append_escape(out, c);
                ++i;
                continue;
            }
        } else if (c < 0x80) {
            if (const char *wide = (rules & output_names_windows) ? full_width(char(c)) : nullptr)
                out += wide;
            else
                out += char(c);
            ++i;
            continue;
        }
        const int len = c < 0x80 ? 1 : utf8_length(p + i, in.size() - i);
        if (len == 0 && (rules & output_names_utf8)) {
            append_escape(out, c);
            ++i;
            continue;
        }
        const int take = len == 0 ? 1 : len;
        out.append(in.constData() + i, take);
        i += take;
    }
    // Windows drops a trailing dot or space, so that such a name would not open there.
    if ((rules & output_names_windows) && !out.isEmpty() && (out.endsWith('.') || out.endsWith(' ')) && out != "." &&
        out != "..") {
        const char last = out.back();
        out.chop(1);
        append_escape(out, static_cast<unsigned char>(last));
    }
    return out;
}

QByteArray output_fit_path(const QByteArray &relative, int rules)
{
    if (rules == output_names_any)
        return relative;
    QList<QByteArray> parts = relative.split('/');
    for (QByteArray &part : parts)
        part = output_fit_name(part, rules);
    return parts.join('/');
}

int output_name_rules_of(int dir_fd)
{
    struct statfs st {};
    if (dir_fd < 0 || ::fstatfs(dir_fd, &st) != 0)
        return output_names_any;
    switch (uint32_t(st.f_type)) {
    case ext_magic:
    case xfs_magic:
    case btrfs_magic:
    case tmpfs_magic:
    case overlay_magic:
    case zfs_magic:
    case f2fs_magic:
    case nfs_magic:
        return output_names_any;
    default:
        break;
    }
    // Anything else (vfat, exfat, ntfs3, FUSE drivers such as exfat-fuse and ntfs-3g, network
    // shares) is asked: a name with a character Windows refuses, and one that is not UTF-8.
    int rules = output_names_any;
    if (!takes(dir_fd, ":?") || (uint32_t(st.f_type) == fuse_magic && fuse_ntfs(dir_fd)))
        rules |= output_names_windows;
    if (!takes(dir_fd, "\xFF"))
        rules |= output_names_utf8;
    return rules;
}

QString output_name_text(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        const int len = utf8_length(p + i, bytes.size() - i);
        if (len == 0) {
            out += QChar(char16_t(0xDC00 + p[i]));
            ++i;
            continue;
        }
        out += QString::fromUtf8(bytes.constData() + i, len);
        i += len;
    }
    return out;
}

QByteArray output_name_bytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype from = 0; // start of the plain text not yet encoded
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool kept_byte = c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !text.at(i - 1).isHighSurrogate());
        if (!kept_byte)
            continue;
        out += text.mid(from, i - from).toUtf8();
        out += char(c - 0xDC00);
        from = i + 1;
    }
    out += text.mid(from).toUtf8();
    return out;
}
