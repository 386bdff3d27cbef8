#include "engines/recovery_output.h"

#include "engines/recovery_base.h"
#include "platform/output_file.h"
#include "platform/output_names.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace {

// Enough for any real folder; bounded so that a folder full of copies cannot keep us trying.
constexpr int max_numbered = 100000;
// The longest target a link may have (PATH_MAX); a longer one stays a file.
constexpr uint64_t max_link_target = 4096;

// Names keep bytes that are not UTF-8 (output_names.h).
QByteArray bytes_of(const QString &path) { return output_name_bytes(path); }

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
    destination_ = output_name_text(root.path_of(bytes_of(relative)));
}

recovery_output_c::~recovery_output_c() = default;

bool recovery_output_c::stop_asked() const
{
    return options_.stop && options_.stop->load(std::memory_order_relaxed);
}

int recovery_output_c::open()
{
    if (options_.memory || (file_ && file_->is_open()))
        return 0;
    if (finished_ || !file_)
        return -1;
    int dir = -1;
    QByteArray shown = folder_;
    if (root_) {
        // Folder names the destination refuses are fitted to it, like the file's own name.
        rules_ = root_->name_rules();
        fitted_folder_ = output_fit_path(folder_, rules_);
        dir = root_->folder_fd(fitted_folder_, true);
        shown = root_->path_of(fitted_folder_);
    } else {
        if (!own_) {
            own_ = std::make_unique<output_dir_c>();
            if (const int r = own_->open_existing(folder_); r != 0) {
                own_.reset();
                dir = r;
            }
        }
        if (own_) {
            dir = own_->fd();
            rules_ = own_->name_rules();
        }
        fitted_folder_ = folder_;
    }
    shown_folder_ = shown;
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
    if (write_error_ || stopped_ || finished_)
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
    if (symlink_ && uint64_t(link_target_.size()) + n <= max_link_target)
        link_target_.append(static_cast<const char *>(data), qsizetype(n));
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
    const QByteArray leaf = output_fit_name(bytes_of(leaf_), rules_, stream_);
    name_changed_ = leaf != bytes_of(leaf_) || fitted_folder_ != folder_;
    // The final path as the caller gave the folder: a plain destination keeps its own spelling.
    const QString prefix = root_ ? output_name_text(shown_folder_.endsWith('/') ? shown_folder_ : shown_folder_ + '/')
                                 : destination_.left(destination_.lastIndexOf(QLatin1Char('/')) + 1);
    const auto final_of = [&](const QByteArray &name) { return prefix + output_name_text(name); };
    // A whole link with a target becomes a link where the destination takes one.
    const bool as_link = symlink_ && result == 0 && !link_target_.isEmpty() && uint64_t(link_target_.size()) == written_;
    for (int n = 1; n <= max_numbered; ++n) {
        const QByteArray name = n == 1 ? leaf : output_numbered_name(leaf, n);
        if (as_link && !link_as_file_) {
            const int r = file_->publish_as_link(link_target_, name, options_.overwrite);
            if (r == 0) {
                final_path_ = final_of(name);
                return result;
            }
            if (r == -EEXIST && !options_.overwrite)
                continue;
            // No links here (FAT, exFAT): the target is kept as the file's bytes, and said so.
            link_as_file_ = true;
        }
        if (batch_) {
            // The name is promised now and taken when the batch has the bytes on disk.
            const int r = batch_->reserve(*file_, name, options_.overwrite);
            if (r == 0) {
                final_path_ = final_of(name);
                batch_->add(std::move(file_), name, options_.overwrite, written_, tag_);
                return result;
            }
            if (r != -EEXIST || options_.overwrite) {
                file_->discard();
                write_error_ = r;
                error_ = output_error_text(r);
                return -1;
            }
            continue;
        }
        const int r = file_->publish(name, options_.overwrite);
        if (r == 0) {
            final_path_ = final_of(name);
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
    return path.left(slash + 1) + output_name_text(output_numbered_name(bytes_of(path.mid(slash + 1)), n));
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
