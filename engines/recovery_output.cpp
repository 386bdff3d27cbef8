#include "engines/recovery_output.h"

#include "engines/recovery_base.h"
#include "platform/output_file.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace {

// Enough for any real folder; bounded so that a folder full of copies cannot keep us trying.
constexpr int max_numbered = 100000;

QByteArray bytes_of(const QString &path) { return QFile::encodeName(path); }

} // namespace

recovery_output_c::recovery_output_c(const QString &destination, recovery_output_options_s options)
    : destination_(destination), options_(options), file_(std::make_unique<output_file_c>())
{
    const qsizetype slash = destination.lastIndexOf(QLatin1Char('/'));
    folder_ = bytes_of(QFileInfo(destination).path());
    leaf_ = destination.mid(slash + 1);
}

recovery_output_c::recovery_output_c(const output_dir_c &root, const QString &relative,
                                     recovery_output_options_s options)
    : root_(&root), options_(options), file_(std::make_unique<output_file_c>())
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    folder_ = slash > 0 ? bytes_of(relative.left(slash)) : QByteArray();
    leaf_ = relative.mid(slash + 1);
    destination_ = QString::fromLocal8Bit(root.path_of(bytes_of(relative)));
}

recovery_output_c::~recovery_output_c() = default;

bool recovery_output_c::stop_asked() const
{
    return options_.stop && options_.stop->load(std::memory_order_relaxed);
}

int recovery_output_c::open()
{
    if (options_.memory || file_->is_open())
        return 0;
    int dir = -1;
    QByteArray shown = folder_;
    if (root_) {
        dir = root_->folder_fd(folder_, true);
        shown = root_->path_of(folder_);
    } else {
        if (!own_) {
            own_ = std::make_unique<output_dir_c>();
            if (const int r = own_->open_existing(folder_); r != 0) {
                own_.reset();
                dir = r;
            }
        }
        if (own_)
            dir = own_->fd();
    }
    if (dir < 0) {
        error_ = QStringLiteral("cannot create its folder %1: %2").arg(QString::fromLocal8Bit(shown), output_error_text(dir));
        write_error_ = dir;
        return -1;
    }
    if (const int r = file_->create_at(dir, shown); r != 0) {
        error_ = QStringLiteral("cannot create a file in %1: %2").arg(QString::fromLocal8Bit(shown), output_error_text(r));
        write_error_ = r;
        return -1;
    }
    return 0;
}

bool recovery_output_c::write(const void *data, uint64_t n)
{
    if (write_error_ || stopped_)
        return false;
    if (stop_asked()) {
        stopped_ = true;
        return false;
    }
    if (options_.memory) {
        // The head only: once the limit is reached the engine is told to end its copy.
        const uint64_t held = uint64_t(options_.memory->size());
        const uint64_t room = options_.memory_limit > held ? options_.memory_limit - held : 0;
        const uint64_t take = n < room ? n : room;
        options_.memory->append(static_cast<const char *>(data), qsizetype(take));
        written_ += take;
        if (take < n || written_ >= options_.memory_limit) {
            limit_reached_ = true;
            return false;
        }
        return true;
    }
    if (!file_->is_open() && open() != 0)
        return false;
    if (!nonzero_) {
        const char *p = static_cast<const char *>(data);
        for (uint64_t i = 0; i < n && !nonzero_; ++i)
            nonzero_ = p[i] != 0;
    }
    if (const int r = file_->write(data, n); r != 0) {
        write_error_ = r;
        error_ = output_error_text(r);
        return false;
    }
    written_ += n;
    if (options_.written)
        options_.written->fetch_add(n, std::memory_order_relaxed);
    return true;
}

bool recovery_output_c::zeros(uint64_t n)
{
    static const char zero[65536] = {};
    while (n > 0) {
        const uint64_t k = n < sizeof zero ? n : sizeof zero;
        if (!write(zero, k))
            return false;
        n -= k;
    }
    return true;
}

int32_t recovery_output_c::finish(int32_t result)
{
    if (finished_)
        return -1;
    finished_ = true;
    if (!stopped_ && stop_asked())
        stopped_ = true;
    if (stopped_) {
        file_->discard();
        error_ = QStringLiteral("stopped by the user");
        return -1;
    }
    if (options_.memory) {
        // The engine ended its copy at the limit: the head it delivered is the answer.
        if (limit_reached_)
            return 0;
        if (result < 0 && result != recover_partial && error_.isEmpty())
            error_ = QStringLiteral("its data could not be read");
        return result;
    }
    if (write_error_ != 0) {
        file_->discard();
        return -1;
    }
    if (result < 0 && result != recover_partial) {
        file_->discard();
        if (error_.isEmpty())
            error_ = QStringLiteral("its data could not be read");
        return result;
    }
    if (result == recover_partial && written_ == 0) {
        file_->discard(); // a part of nothing is no file
        error_ = QStringLiteral("none of its data could be read");
        return -1;
    }
    // An engine that had nothing to write (an empty file) still leaves a file.
    if (!file_->is_open() && open() != 0)
        return -1;
    // A time the file cannot take is no reason to lose it.
    if (modified_time_ > 0)
        file_->set_modified_time(modified_time_);
    for (int n = 1; n <= max_numbered; ++n) {
        const QString name = n == 1 ? leaf_ : recovery_numbered_path(leaf_, n);
        const int r = file_->publish(bytes_of(name), options_.overwrite);
        if (r == 0) {
            final_path_ = n == 1 ? destination_ : recovery_numbered_path(destination_, n);
            return result;
        }
        if (r != -EEXIST || options_.overwrite) {
            file_->discard();
            write_error_ = r;
            error_ = output_error_text(r);
            return -1;
        }
    }
    file_->discard();
    error_ = QStringLiteral("every numbered name of %1 is taken").arg(destination_);
    return -1;
}

int32_t recovery_base_c::recover_file(int64_t id, const QString &destination)
{
    recovery_output_c out(destination, {true, nullptr});
    return out.finish(write_file(id, out));
}

QString recovery_numbered_path(const QString &path, int n)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    // The extension stays last; a leading dot (".profile") is part of the name.
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        dot = name.size();
    return folder + name.left(dot) + QStringLiteral(" (%1)").arg(n) + name.mid(dot);
}

int64_t recovery_free_bytes(const QString &folder) { return output_free_bytes(bytes_of(folder)); }

QString recovery_make_folder(const QString &folder)
{
    const int r = output_make_folder(bytes_of(folder));
    return r == 0 ? QString() : output_error_text(r);
}

QString recovery_check_folder(const QString &folder)
{
    const int r = output_prepare_folder(bytes_of(folder));
    return r == 0 ? QString() : output_error_text(r);
}
