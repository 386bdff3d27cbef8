#include "engines/carve/raw_recovery.h"

#include "engines/format_check.h"
#include "engines/scan_file.h"
#include "platform/drives.h"
#include "platform/output_file.h"
#include "platform/source.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFile>
#include <algorithm>
#include <cstring>

namespace {

// 2^25 records; a deep scan of a large disk stays far below.
constexpr qint64 max_scan_file_bytes = qint64(1) << 30;

} // namespace

raw_recovery_c::raw_recovery_c(QObject *parent) : recovery_base_c(parent)
{
    reset();
}

raw_recovery_c::~raw_recovery_c()
{
    params_.stop.store(stop_discard);
    wait();
}

void raw_recovery_c::set_volume(const volume_item_s &volume)
{
    volume_ = volume;
    if (volume.source) {
        source_ = volume.source;
        // Records loaded from a scan file belong to the source as it was then.
        if (bound_ && (source_->size() != bound_size_ || scan_file_fingerprint(*source_) != bound_fingerprint_)) {
            source_.reset();
            error_ = QStringLiteral("%1 is no longer the source that was scanned").arg(volume.volume_name);
        }
    } else if (!bound_) {
        source_.reset();
    }
    device_path_ = volume.volume_name;
    if (device_path_.endsWith(QLatin1Char('\\')) || (device_path_.size() > 1 && device_path_.endsWith(QLatin1Char('/'))))
        device_path_.chop(1);
}

double raw_recovery_c::get_progress() { return params_.progress.load(); }
void raw_recovery_c::set_progress(double progress) { params_.progress.store(progress); }
void raw_recovery_c::set_stop(int32_t code) { params_.stop.store(code); }
int32_t raw_recovery_c::get_stop() { return params_.stop.load(); }
int32_t raw_recovery_c::get_pause() { return params_.pause.load(); }
void raw_recovery_c::set_pause(int32_t pause) { params_.pause.store(pause); }

void raw_recovery_c::reset()
{
    sc_clear_params(&params_);
    const std::lock_guard lock(live_mutex_);
    by_extension.clear();
    by_extension.max_load_factor(1.0f);
    by_extension.rehash(8);
    records.clear();
    partial.clear();
    gaps.clear();
    unreadable.clear();
    names_.clear();
    used_map_.clear();
    dropping_ = false;
    source_ = volume_.source; // the volume's handle stays; what a scan file brought goes
    bound_ = false;
    bound_fingerprint_.clear();
    found_ = 0;
    checkpoint_pos_ = 0;
    checkpoint_records_ = 0;
    stopped_early_ = false;
    resume_at_ = 0;
    resume_records_ = 0;
    resume_state_.clear();
    resume_ = false;
}

std::vector<raw_kind_count_s> raw_recovery_c::live_counts() const
{
    std::vector<raw_kind_count_s> counts;
    {
        const std::lock_guard lock(live_mutex_);
        counts.reserve(by_extension.size());
        for (const auto &[extension, ids] : by_extension)
            counts.push_back({extension, int64_t(ids.size())});
    }
    std::sort(counts.begin(), counts.end(),
              [](const raw_kind_count_s &a, const raw_kind_count_s &b) { return a.extension < b.extension; });
    return counts;
}

void raw_recovery_c::keep_records(size_t count)
{
    if (count >= records.size())
        return;
    const std::lock_guard lock(live_mutex_);
    records.resize(count);
    partial.resize(count);
    for (auto *stretches : {&gaps, &unreadable})
        std::erase_if(*stretches, [count](const auto &e) { return e.first < 0 || uint64_t(e.first) >= count; });
    for (auto it = by_extension.begin(); it != by_extension.end();) {
        std::erase_if(it->second, [count](int64_t index) { return index < 0 || uint64_t(index) >= count; });
        it = it->second.empty() ? by_extension.erase(it) : std::next(it);
    }
    names_.truncate(count);
    found_ = int64_t(count);
}

void raw_recovery_c::on_checkpoint(void *user, uint64_t pos, const uint8_t *state, size_t state_bytes)
{
    auto *engine = static_cast<raw_recovery_c *>(user);
    if (!state) {
        if (engine->first_checkpoint_ && pos < engine->carried_from_)
            engine->keep_records(0);
        engine->first_checkpoint_ = false;
        engine->checkpoint_pos_ = pos;
        engine->checkpoint_records_ = engine->records.size();
        return;
    }
    engine->stopped_early_ = true;
    engine->resume_at_ = pos;
    engine->resume_records_ = pos == engine->checkpoint_pos_ ? engine->checkpoint_records_ : 0;
    engine->resume_state_ = QByteArray(reinterpret_cast<const char *>(state), qsizetype(state_bytes));
}

void raw_recovery_c::on_paused(void *user, uint64_t pos, const uint8_t *state, size_t state_bytes)
{
    auto *engine = static_cast<raw_recovery_c *>(user);
    engine->pause_at_ = pos;
    engine->pause_records_ = pos == engine->checkpoint_pos_ ? engine->checkpoint_records_ : 0;
    engine->pause_state_ = QByteArray(reinterpret_cast<const char *>(state), qsizetype(state_bytes));
    // Names are settled before the page browses the paused results.
    const std::lock_guard lock(engine->live_mutex_);
    engine->names_.prepare(engine->records, engine->by_extension);
}

const source_c *raw_recovery_c::device() { return source_.get(); }

void raw_recovery_c::run()
{
    // Carried on: what was found before the resume point stays, with the source it is bound to.
    const bool carry_on = resume_ && stopped_early_;
    const QByteArray state = carry_on ? resume_state_ : QByteArray();
    const uint64_t start = carry_on ? resume_at_ : 0;
    // A pause or stop asked for as the thread started is not lost with the cleared results.
    const int32_t pause = params_.pause.load(), stop = params_.stop.load();
    if (carry_on) {
        keep_records(resume_records_);
        sc_clear_params(&params_);
        stopped_early_ = false;
        resume_ = false;
        params_.start = start;
        params_.resume_state = reinterpret_cast<const uint8_t *>(state.constData());
        params_.resume_state_bytes = size_t(state.size());
        first_checkpoint_ = true;
        carried_from_ = start;
    } else {
        reset();
    }
    params_.pause.store(pause);
    params_.stop.store(stop);
    // A scan carried on keeps to the map it began with.
    if (!carry_on || used_map_.empty()) {
        used_map_.clear();
        if (free_only_ && source_)
            used_map_.read(volume_.file_system, source_);
    }
    dropping_ = false;
    params_.checkpoint_callback = &raw_recovery_c::on_checkpoint;
    params_.pause_callback = &raw_recovery_c::on_paused;
    params_.user = this;
    params_.callback = &raw_recovery_c::on_found;
    params_.partial_callback = &raw_recovery_c::on_partial;
    params_.gap_callback = &raw_recovery_c::on_gap;
    params_.unreadable_callback = &raw_recovery_c::on_unreadable;
    params_.name_callback = &raw_recovery_c::on_name;
    params_.date_callback = &raw_recovery_c::on_date;
    // The scan's source stays open for recovering what it finds.
    const source_c *source = device();
    scan_result_ = source && sc_scan_source(&params_, *source) == 0 ? 0 : -1;
    // Names are settled here, on the engine thread, before the page and the recovery read them.
    const std::lock_guard lock(live_mutex_);
    names_.prepare(records, by_extension);
}

void raw_recovery_c::on_name(void *user, const char *name)
{
    auto *engine = static_cast<raw_recovery_c *>(user);
    if (engine->dropping())
        return;
    const std::lock_guard lock(engine->live_mutex_);
    if (!engine->records.empty() && name)
        engine->names_.set_stem(engine->records.back().index, QString::fromUtf8(name));
}

void raw_recovery_c::on_date(void *user, int64_t date)
{
    auto *engine = static_cast<raw_recovery_c *>(user);
    if (engine->dropping())
        return;
    const std::lock_guard lock(engine->live_mutex_);
    if (!engine->records.empty())
        engine->names_.set_date(engine->records.back().index, date);
}

namespace {

// Adds [from, to) to the stretches of the record just reported, which stay in order.
void add_stretch(raw_recovery_c &engine, std::mutex &mutex,
                 std::unordered_map<int64_t, std::vector<std::pair<int64_t, int64_t>>> &to_record, int64_t from, int64_t to)
{
    if (engine.records.empty() || engine.dropping() || from < 0 || to <= from)
        return;
    const std::lock_guard lock(mutex);
    auto &pieces = to_record[engine.records.back().index];
    if (pieces.empty() || from >= pieces.back().second)
        pieces.emplace_back(from, to);
}

} // namespace

void raw_recovery_c::on_gap(void *user, int64_t from, int64_t to)
{
    // The file goes on at to, which lies behind from for a gap of foreign data and anywhere on
    // the source for a file in pieces out of order; each piece is at least a byte.
    auto *engine = static_cast<raw_recovery_c *>(user);
    if (engine->records.empty() || engine->dropping() || to == from ||
        engine->records.back().offset / 512 * 512 + to < 0)
        return;
    const std::lock_guard lock(engine->live_mutex_);
    auto &pieces = engine->gaps[engine->records.back().index];
    if (pieces.empty() ? from > 0 : from >= pieces.back().second)
        pieces.emplace_back(from, to);
}

void raw_recovery_c::on_unreadable(void *user, int64_t from, int64_t to)
{
    auto *engine = static_cast<raw_recovery_c *>(user);
    add_stretch(*engine, engine->live_mutex_, engine->unreadable, from, to);
}

void raw_recovery_c::on_partial(void *user)
{
    auto *engine = static_cast<raw_recovery_c *>(user);
    if (engine->dropping())
        return;
    const std::lock_guard lock(engine->live_mutex_);
    if (!engine->partial.empty())
        engine->partial.back() = true;
}

void raw_recovery_c::on_found(void *user, const char *extension, int64_t offset, int64_t size)
{
    static_cast<raw_recovery_c *>(user)->add_record(extension ? extension : "", offset, size);
}

void raw_recovery_c::add_record(const char *extension, int64_t offset, int64_t size)
{
    dropping_ = offset >= 0 && used_map_.in_use(uint64_t(offset));
    if (dropping_)
        return;
    raw_entry_s entry;
    entry.index = int64_t(records.size());
    entry.offset = offset;
    entry.size = size;
    const size_t n = strnlen(extension, sizeof entry.extension);
    std::memcpy(entry.extension, extension, n);
    const std::lock_guard lock(live_mutex_);
    records.push_back(entry);
    partial.push_back(false);
    by_extension[extension].push_back(entry.index);
    found_.store(int64_t(records.size()), std::memory_order_relaxed);
}

std::string raw_recovery_c::extension_of(const raw_entry_s &entry)
{
    const char *end = static_cast<const char *>(std::memchr(entry.extension, 0, sizeof entry.extension));
    return std::string(entry.extension, end ? size_t(end - entry.extension) : sizeof entry.extension);
}

QString raw_recovery_c::file_name_of(const raw_entry_s &entry)
{
    return QString::asprintf("%08llu.", static_cast<unsigned long long>(entry.index)) +
           QString::fromLatin1(extension_of(entry));
}

int32_t raw_recovery_c::write_file(int64_t id, recovery_output_c &out)
{
    const auto position = uint32_t(uint64_t(id) & 0xFFFFFFFFu);
    if (position >= records.size())
        return -1;
    const raw_entry_s entry = records[position];
    if (entry.offset < 0 || entry.size < 0)
        return -1;
    const uint64_t start = uint64_t(entry.offset) / 512 * 512;
    const source_c *source = device();
    if (!source) {
        out.set_error(error_.isEmpty() ? QStringLiteral("%1 cannot be read").arg(device_path_) : error_);
        return -1;
    }
    // Loaded from a scan file, a file whose structure the scan proved is walked again where it lies
    // now: the source may have changed inside it since (its fingerprint samples a few sectors
    // only), and bytes that are no longer the file are not written as if they were.
    if (bound_ && !is_partial(entry.index) && gaps.find(entry.index) == gaps.end())
        if (const carve_format_c *format = format_for_name(QStringLiteral("x.") + QString::fromLatin1(extension_of(entry)));
            format && format_check_pieces(*format, *source, {{start, uint64_t(entry.size)}}, uint64_t(entry.size)) ==
                          format_broken) {
            out.set_error(QStringLiteral("%1; the source changed where it lies since the scan")
                              .arg(format_broken_reason(*format)));
            return -1;
        }
    if (out.open() != 0)
        return -1;
    bool write_failed = false;
    int64_t remaining = entry.size;
    // The pieces in order: up to the first stretch that is not the file's, from behind it up to
    // the next, and so on.
    int64_t from = 0;
    bool cut = false; // a piece came back short: the source ended
    const auto gap = gaps.find(entry.index);
    if (gap != gaps.end())
        for (const auto &[skip_from, skip_to] : gap->second) {
            const int64_t piece = std::min(remaining, skip_from - from);
            if (piece < 0)
                break;
            const int64_t copied = piece ? copy_range(*source, start + uint64_t(from), piece, out, write_failed) : 0;
            remaining -= copied;
            if (copied != piece || write_failed) {
                cut = true;
                break;
            }
            from = skip_to;
        }
    if (remaining > 0 && !write_failed && !cut)
        remaining -= copy_range(*source, start + uint64_t(from), remaining, out, write_failed);
    // The file carries the date its own metadata gives it, as a file system would have kept it.
    if (const int64_t date = names_.date(entry.index); date > 0)
        out.set_modified_time(date);
    if (write_failed)
        return remaining == entry.size ? -1 : recover_partial;
    // A device that ended early leaves a shorter file: kept, but not reported as recovered.
    return remaining > 0 ? recover_partial : 0;
}

int64_t raw_recovery_c::copy_range(const source_c &source, uint64_t pos, int64_t size, recovery_output_c &out,
                                  bool &write_failed)
{
    if (copy_buffer_.empty())
        copy_buffer_.resize(1024 * 1024);
    int64_t copied = 0;
    while (copied < size && pos < source.size()) {
        const size_t want = size_t(std::min<int64_t>(size - copied, int64_t(copy_buffer_.size())));
        const int64_t got = source.read_at(pos, copy_buffer_.data(), want);
        if (got <= 0)
            break;
        if (!out.write(copy_buffer_.data(), uint64_t(got))) {
            write_failed = true;
            break;
        }
        copied += got;
        pos += uint64_t(got);
    }
    return copied;
}

QList<found_row_s> raw_recovery_c::found_rows()
{
    std::vector<std::string> keys;
    keys.reserve(by_extension.size());
    for (const auto &group : by_extension)
        keys.push_back(group.first);
    std::sort(keys.begin(), keys.end());
    QList<found_row_s> rows;
    for (const std::string &key : keys) {
        const QString extension = QString::fromLatin1(key); // shared by the group's rows
        for (int64_t index : by_extension[key]) {
            if (index < 0 || uint64_t(index) >= records.size())
                continue;
            const raw_entry_s &entry = records[size_t(index)];
            found_row_s row;
            row.id = entry.index;
            row.name = display_name(entry.index);
            row.extension = extension;
            row.path = QLatin1Char('/') + row.extension + QLatin1Char('/') + row.name;
            row.size = uint64_t(std::max<int64_t>(entry.size, 0));
            if (is_partial(entry.index))
                row.condition = condition_partial;
            row.modified_time = row.created_time = names_.date(entry.index);
            rows.append(row);
        }
    }
    return rows;
}

int32_t raw_recovery_c::save_results(const QString &path)
{
    error_.clear();
    output_dir_c folder;
    const QFileInfo info(path);
    if (const int r = folder.open_existing(QFile::encodeName(info.path())); r != 0) {
        error_ = QStringLiteral("cannot open the folder %1: %2").arg(info.path(), output_error_text(r));
        return -1;
    }
    return save_results(folder, info.fileName(), true);
}

int32_t raw_recovery_c::save_results(const output_dir_c &folder, const QString &name, bool overwrite)
{
    error_.clear();
    // A stopped scan is kept even without finds: it records how far it came.
    if (records.empty() && !stopped_early_ && !pause_confirmed()) {
        error_ = QStringLiteral("nothing was found");
        return -1;
    }
    if (const QString problem = scan_file_target_problem(folder, name, overwrite); !problem.isEmpty()) {
        error_ = problem;
        return -1;
    }
    scan_file_s file;
    file.source = device_path_;
    file.records = records;
    file.stopped = stopped_early_;
    file.resume_at = resume_at_;
    file.resume_records = resume_records_;
    file.resume_state = resume_state_;
    if (pause_confirmed()) {
        // Saved during a pause: a scan stopped where it could last be taken up again.
        file.stopped = true;
        file.resume_at = pause_at_;
        file.resume_records = pause_records_;
        file.resume_state = pause_state_;
    }
    if (bound_) {
        file.source_size = bound_size_;
        file.fingerprint = bound_fingerprint_;
    } else if (const source_c *source = device()) {
        file.source_size = source->size();
        file.fingerprint = scan_file_fingerprint(*source);
    } else {
        error_ = QStringLiteral("%1 cannot be read, so the scan file could not be tied to it").arg(device_path_);
        return -1;
    }
    QByteArray flags;
    for (size_t i = 0; i < partial.size(); ++i)
        if (partial[i])
            flags += QByteArray::number(qulonglong(i)) + '\n';
    for (const auto &[kind, stretches] : {std::pair{"gap", &gaps}, std::pair{"unreadable", &unreadable}})
        for (const auto &[index, pieces] : *stretches)
            for (const auto &[from, to] : pieces)
                flags += QByteArray::number(qlonglong(index)) + ' ' + (to < from ? "jump" : kind) + ' ' +
                         QByteArray::number(qlonglong(from)) + ' ' + QByteArray::number(qlonglong(to)) + '\n';
    // The side files first, the scan file last: a scan file that stands has the side files it
    // was saved with. A side file without content is removed (a stale one would describe other
    // records); without it the records are listed under their numbers, or as whole.
    const QStringList names = scan_file_names(name);
    const QByteArray contents[3] = {scan_file_encode(file), names_.encode(), flags};
    for (int i : {1, 2, 0}) {
        const QByteArray leaf = QFile::encodeName(names[i]);
        if (contents[i].isEmpty()) {
            folder.remove_name(leaf);
            continue;
        }
        output_file_c out;
        int r = out.create_in(folder);
        if (r == 0)
            r = out.write(contents[i].constData(), uint64_t(contents[i].size()));
        if (r == 0)
            r = out.publish(leaf, true);
        if (r != 0) {
            out.discard();
            if (i == 0) {
                error_ = output_error_text(r); // a file that could not be written whole is no scan file
                return -1;
            }
            folder.remove_name(leaf);
        }
    }
    folder.sync();
    return 0;
}

QString raw_recovery_c::load_results(const QString &path)
{
    error_.clear();
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        error_ = in.errorString();
        return {};
    }
    if (in.size() > max_scan_file_bytes) {
        error_ = QStringLiteral("it is far larger than any scan file");
        return {};
    }
    scan_file_s file;
    if (scan_file_decode(in.readAll(), file, &error_) != 0)
        return {};
    if (file.source.isEmpty()) {
        error_ = QStringLiteral("it names no source");
        return {};
    }
    // A source that opens must be the one that was scanned; one that is not there now is checked
    // when it is first read.
    // The source is opened here once, by the name the file gives it, and kept: every later read
    // goes through this handle.
    std::shared_ptr<source_c> now = platform_open_volume(file.source);
    if (now && (now->size() != file.source_size || scan_file_fingerprint(*now) != file.fingerprint)) {
        error_ = QStringLiteral("its source %1 is no longer the one that was scanned (its size or content "
                                "changed); scan it again")
                     .arg(file.source);
        return {};
    }
    device_path_ = file.source;
    stopped_early_ = file.stopped;
    resume_at_ = file.resume_at;
    resume_records_ = size_t(file.resume_records);
    resume_state_ = file.resume_state;
    resume_ = false;
    bound_ = true;
    bound_size_ = file.source_size;
    bound_fingerprint_ = file.fingerprint;
    const qint64 count = qint64(file.records.size());

    // Records are checked against the volume when it can be opened: those that start outside it
    // or have a negative size are dropped, those that run past its end are clipped.
    source_ = std::move(now);
    int64_t volume_size = -1;
    if (const source_c *source = device())
        volume_size = int64_t(source->size());
    records.clear();
    records.reserve(size_t(count));
    for (qint64 i = 0; i < count; ++i) {
        raw_entry_s entry = file.records[size_t(i)];
        if (entry.offset < 0 || entry.size < 0 || (volume_size >= 0 && entry.offset >= volume_size))
            entry.size = -1;
        else if (volume_size >= 0 && entry.size > volume_size - entry.offset)
            entry.size = volume_size - entry.offset;
        records.push_back(entry);
    }
    // Dropped records keep their place (indices stay those of the file) but are left out of the
    // groups; so are records whose index is not their own place, which only a damaged file has
    // (rows and recovery look records up by that index).
    by_extension.clear();
    by_extension.max_load_factor(1.0f);
    by_extension.rehash(8);
    for (size_t i = 0; i < records.size(); ++i) {
        const raw_entry_s &entry = records[i];
        if (entry.size < 0 || entry.index != int64_t(i))
            continue;
        by_extension[extension_of(entry)].push_back(entry.index);
    }
    partial.assign(records.size(), false);
    gaps.clear();
    unreadable.clear();
    found_ = int64_t(records.size());
    QFile side(partial_path(path));
    if (side.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = side.read(64 * 1024 * 1024).split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            bool ok = false;
            const qulonglong index = fields[0].toULongLong(&ok);
            if (!ok || index >= partial.size())
                continue;
            if (fields.size() == 1) {
                partial[size_t(index)] = true;
                continue;
            }
            bool from_ok = false, to_ok = false;
            const bool lost = fields.size() == 4 && fields[1] == "unreadable";
            const bool jump = fields.size() == 4 && fields[1] == "jump";
            const qlonglong from = fields.size() == 4 && (fields[1] == "gap" || lost || jump) ? fields[2].toLongLong(&from_ok) : 0;
            const qlonglong to = from_ok ? fields[3].toLongLong(&to_ok) : 0;
            if (lost) {
                // Unreadable stretches lie inside the file's extent, in order.
                auto &pieces = unreadable[int64_t(index)];
                if (to_ok && from >= 0 && to > from && (pieces.empty() || from >= pieces.back().second))
                    pieces.emplace_back(from, to);
                else if (pieces.empty())
                    unreadable.erase(int64_t(index));
                continue;
            }
            // A gap (or a jump back to the file's next piece) comes after its first byte and behind
            // the one before it, before its last byte; a jump leads to a place on the source.
            if (!to_ok || (jump ? to >= from || records[size_t(index)].offset / 512 * 512 + to < 0 : to <= from))
                continue;
            auto &pieces = gaps[int64_t(index)];
            int64_t skipped = 0;
            for (const auto &[a, b] : pieces)
                skipped += b - a;
            if ((pieces.empty() ? from > 0 : from >= pieces.back().second) && from - skipped < records[size_t(index)].size)
                pieces.emplace_back(from, to);
            else if (pieces.empty())
                gaps.erase(int64_t(index));
        }
    }
    names_.load(path, records.size());
    names_.prepare(records, by_extension);
    return device_path_;
}
