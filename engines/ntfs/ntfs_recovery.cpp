#include "engines/ntfs/ntfs_recovery.h"

#include "app/translations.h"

#include "engines/format_check.h"

#include <unordered_map>
#include "engines/found_index.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

int32_t context_int32(const ntfs_scan_context &ctx, int offset)
{
    int32_t v;
    std::memcpy(&v, ctx.bytes + offset, sizeof v);
    return v;
}

int64_t context_total(const ntfs_scan_context &ctx)
{
    int64_t v;
    std::memcpy(&v, ctx.bytes + ntfs_ctx_total_offset, sizeof v);
    return v;
}

int64_t parent_of(const ntfs_entry_s &e) { return e.parent_record; }

} // namespace

ntfs_recovery_c::ntfs_recovery_c(QObject *parent) : quick_scan_base_c(parent) {}

ntfs_recovery_c::~ntfs_recovery_c()
{
    set_stop(stop_discard);
    wait();
    if (context_int32(context_, ntfs_ctx_open_offset) != 0)
        ntfs_scan_shutdown(&context_);
}

void ntfs_recovery_c::set_volume(const volume_item_s &volume)
{
    volume_ = volume;
    // Read here, on the caller's thread: the scan thread must not touch the texts.
    orphans_name_ = orphans_folder_name();
}

namespace {

// A parent reference holds when its sequence number is the parent record's, or one below it for
// a deleted parent (freeing a record raises its number). 0 is written by old systems: no check.
bool parent_holds(const ntfs_entry_s &child, const ntfs_entry_s &parent)
{
    if (!(parent.flags & ntfs_flag_directory))
        return false;
    if (child.parent_sequence == 0 || child.parent_sequence == parent.sequence)
        return true;
    return (parent.flags & ntfs_flag_deleted) && uint16_t(child.parent_sequence + 1) == parent.sequence;
}

} // namespace

// Deleted entries whose parent record is gone, or now holds another file or folder, move to the
// orphans folder in the root instead of showing inside an unrelated folder.
void ntfs_recovery_c::adopt_orphans()
{
    bool any = false;
    for (auto it = index_.begin(); it != index_.end(); ++it) {
        ntfs_entry_s &e = it.value();
        if (!(e.flags & ntfs_flag_deleted) || e.record_number <= ntfs_last_system_record)
            continue;
        const auto parent = index_.constFind(e.parent_record);
        if (parent != index_.constEnd() && parent_holds(e, parent.value()))
            continue;
        e.parent_record = ntfs_orphans_record;
        any = true;
    }
    if (!any)
        return;
    ntfs_entry_s folder;
    folder.record_number = ntfs_orphans_record;
    folder.parent_record = ntfs_root_record;
    folder.flags = ntfs_flag_directory;
    const QString name = orphans_name_.left(259);
    std::copy(name.utf16(), name.utf16() + name.size(), folder.name);
    index_.insert(ntfs_orphans_record, folder);
}

void ntfs_recovery_c::reset()
{
    reset_counters();
    index_.clear();
    live_.clear();
    reasons_.clear();
    // The volume read by the last scan is closed; a scan opens it again.
    if (context_int32(context_, ntfs_ctx_open_offset) != 0) {
        ntfs_scan_shutdown(&context_);
        std::memset(context_.bytes, 0, sizeof context_.bytes);
    }
}


void ntfs_recovery_c::log_startup_failure(int32_t result)
{
    const QString folder = platform_state_dir();
    QDir().mkpath(folder);
    const QByteArray log_path = QFile::encodeName(folder + QStringLiteral("/Quillon.log"));
    if (FILE *log = std::fopen(log_path.constData(), "a")) {
        const std::time_t now = std::time(nullptr);
        char stamp[64] = {};
        if (const char *text = std::ctime(&now))
            std::snprintf(stamp, sizeof stamp, "%s", text);
        stamp[std::strcspn(stamp, "\r\n")] = 0;
        std::fprintf(log, "%s  ", stamp);
        std::fprintf(log, "[%s:%d] ", "ntfs_recovery.cpp", 105);
        std::fprintf(log, "ntfs_scan_startup failed with return value (%d)", result);
        std::fprintf(log, "\n");
        std::fclose(log);
    }
    std::fprintf(stderr, "ERROR: ");
    std::fprintf(stderr, "[%s:%d] ", "ntfs_recovery.cpp", 105);
    std::fprintf(stderr, "ntfs_scan_startup failed with return value (%d)", result);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

void ntfs_recovery_c::run()
{
    reset();
    if (context_int32(context_, ntfs_ctx_open_offset) != 0) {
        ntfs_scan_shutdown(&context_);
        std::memset(context_.bytes, 0, sizeof context_.bytes);
    }
    // Live files are read only when they are wanted (recovery of a whole unmounted volume).
    const int32_t options = keep_live_ ? ntfs_option_every_record : 0;
    std::memcpy(context_.bytes + ntfs_ctx_options_offset, &options, sizeof options);
    // The volume's bytes come through the handle its caller opened, never by its name again.
    // A volume that could not be opened is one the library does not know.
    const int32_t r = volume_.source ? ntfs_scan_startup_source(open_volume(volume_), &context_) : ntfs_err_no_volume;
    if (r < 0) {
        log_startup_failure(r);
        return;
    }
    const int64_t total = context_total(context_);
    ntfs_record_s record;
    while (stop_.load() == 0) {
        if (!wait_while_paused())
            break;
        std::memset(static_cast<void *>(&record), 0, sizeof record);
        if (ntfs_scan_next(&context_, &record) == 0)
            break;
        const int32_t position = (context_int32(context_, ntfs_ctx_position_a_offset)
                                  + context_int32(context_, ntfs_ctx_position_b_offset)) * 8
            + context_int32(context_, ntfs_ctx_position_c_offset);
        if (total > 0)
            progress_.store(double(position) / double(total));
        if (!ntfs_is_stream_key(record.record_number) && !ntfs_is_link_key(record.record_number))
            scanned_.fetch_add(1); // a named stream or further name is part of the record already counted
        if ((record.flags & ntfs_flag_deleted) || !(record.flags & ntfs_flag_file)) {
            found_.fetch_add(1);
            ntfs_entry_s entry;
            static_cast<ntfs_record_s &>(entry) = record;
            index_.insert(record.record_number, entry);
        } else if (keep_live_) {
            live_.insert(record.record_number, record);
        }
    }
    // Files listed under a made-up name whose name survives in a freed extension record (the
    // scan sees those records after the file's own): their name and folder, their streams' too.
    std::unordered_map<int64_t, QString> named;
    for (auto it = index_.begin(); it != index_.end(); ++it)
        if ((it->flags & ntfs_flag_name_made_up) && !ntfs_is_stream_key(it.key()) && !ntfs_is_link_key(it.key()) &&
            ntfs_scan_lost_name(&context_, &*it))
            named.emplace(it.key(), it->name_text());
    for (auto it = index_.begin(); it != index_.end() && !named.empty(); ++it) {
        const auto base = ntfs_is_stream_key(it.key()) ? named.find(ntfs_key_record(it.key())) : named.end();
        if (base == named.end() || !(it->flags & ntfs_flag_name_made_up))
            continue;
        const QString old = it->name_text();
        const QString renamed = base->second + old.mid(old.indexOf(QLatin1Char(':')));
        const std::u16string units = renamed.left(259).toStdU16String();
        std::fill(std::begin(it->name), std::end(it->name), char16_t(0));
        std::copy(units.begin(), units.end(), it->name);
        const ntfs_entry_s &file = index_[base->first];
        it->parent_record = file.parent_record;
        it->parent_sequence = file.parent_sequence;
        it->flags &= ~ntfs_flag_name_made_up;
    }
    // Deleted data that live files took since: judged once the scan has seen the whole volume.
    // Then bytes whose structure fails what their kind promises (another file's, written there
    // and gone again) are doubtful.
    for (auto it = index_.begin(); it != index_.end(); ++it) {
        if (!(it->flags & ntfs_flag_deleted) || !(it->flags & ntfs_flag_file))
            continue;
        it->condition = uint8_t(ntfs_scan_condition(&context_, it.key()));
        if (it->condition == condition_ok && (it->flags & ntfs_flag_name_made_up))
            it->condition = condition_name_incomplete; // its data may be whole, its name is made up
        else if (it->condition == condition_ok && ntfs_scan_format(&context_, it.key(), it->name) == format_broken) {
            it->condition = condition_doubtful;
            if (const carve_format_c *format = format_for_name(it->name_text()))
                reasons_.insert(it.key(), format_broken_reason(*format));
        }
    }
    adopt_orphans();
    link_children(index_, parent_of, [](int64_t, const ntfs_entry_s &) { return false; });
    mark_has_files(index_, parent_of, [](const ntfs_entry_s &e) { return (e.flags & ntfs_flag_file) != 0; });
}

int32_t ntfs_recovery_c::write_file(int64_t id, recovery_output_c &out)
{
    if (ntfs_is_stream_key(id))
        out.set_named_stream();
    return ntfs_extract_to(&context_, id, out);
}

int32_t ntfs_recovery_c::get_file_path(int64_t id, QString &path)
{
    auto name_of = [](const ntfs_entry_s &e) { return e.name_text(); };
    const auto live = live_.constFind(id);
    // A live file's named stream has no path of its own to be copied from.
    if (live != live_.constEnd() && ntfs_is_stream_key(id))
        return -1;
    if (live == live_.constEnd() || index_.contains(id))
        return found_entry_path(index_, id, ntfs_root_record, volume_.mount_point, parent_of, name_of, path);
    // A live file: its folder's path, then its name.
    QString folder = volume_.mount_point;
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    if (live->parent_record != ntfs_root_record
        && found_entry_path(index_, live->parent_record, ntfs_root_record, volume_.mount_point, parent_of, name_of,
                            folder) != 0)
        return -1;
    path = folder + QLatin1Char('/') + QString::fromUtf16(live->name);
    return 0;
}

QList<found_row_s> ntfs_recovery_c::found_rows()
{
    QList<found_row_s> rows;
    auto root = index_.constFind(ntfs_root_record);
    if (root == index_.constEnd())
        return rows;
    // Children of each directory: the linked index entries plus the kept live files.
    QHash<int64_t, QList<const ntfs_record_s *>> children;
    for (auto it = index_.cbegin(); it != index_.cend(); ++it)
        for (const ntfs_entry_s *child : it->children)
            children[it.key()].append(child);
    for (auto it = live_.cbegin(); it != live_.cend(); ++it)
        if (index_.contains(it->parent_record))
            children[it->parent_record].append(&it.value());
    for (auto &list : children) {
        std::sort(list.begin(), list.end(), [](const ntfs_record_s *a, const ntfs_record_s *b) {
            const int c = QStringView(a->name).compare(QStringView(b->name), Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a->record_number < b->record_number;
        });
    }
    // Depth first with an explicit stack; every record is visited once, so neither the root's
    // self-loop nor a damaged parent chain can recurse.
    struct frame_s {
        const ntfs_record_s *entry;
        int64_t parent_id;
        QString path;
    };
    QSet<int64_t> visited{ntfs_root_record};
    QList<frame_s> stack;
    auto push_children = [&](int64_t dir, int64_t parent_id, const QString &path) {
        const QList<const ntfs_record_s *> list = children.value(dir);
        for (qsizetype i = list.size() - 1; i >= 0; --i) {
            const ntfs_record_s *child = list[i];
            // The volume's own records are not user files, nor are their streams ($BadClus:$Bad
            // is a sparse stream as long as the volume).
            const int64_t base = ntfs_is_stream_key(child->record_number) || ntfs_is_link_key(child->record_number)
                ? ntfs_key_record(child->record_number)
                : child->record_number;
            if (base <= ntfs_last_system_record || visited.contains(child->record_number))
                continue;
            visited.insert(child->record_number);
            stack.append({child, parent_id, path});
        }
    };
    push_children(ntfs_root_record, -1, QString());
    while (!stack.isEmpty()) {
        const frame_s f = stack.takeLast();
        const ntfs_record_s &e = *f.entry;
        found_row_s row;
        row.id = e.record_number;
        row.parent_id = f.parent_id;
        row.name = QString::fromUtf16(e.name);
        row.path = f.path + QLatin1Char('/') + row.name;
        row.size = e.size > 0 ? uint64_t(e.size) : 0;
        row.modified_time = e.modified_time;
        row.created_time = e.created_time;
        row.directory = (e.flags & ntfs_flag_directory) != 0;
        row.deleted = (e.flags & ntfs_flag_deleted) != 0;
        if (const auto found = index_.constFind(e.record_number); found != index_.constEnd())
            row.condition = found_condition_e(found->condition);
        row.reason = reasons_.value(e.record_number);
        rows.append(row);
        if (row.directory)
            push_children(row.id, row.id, row.path);
    }
    return rows;
}
