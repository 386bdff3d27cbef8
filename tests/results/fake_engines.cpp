/*
 * Implements the engines that tests drive by hand. run() idles while hold is set and then calls
 * the publish callback, which the set's constructor installs to copy a prepared *_result into the
 * live index. Each callback then runs the same finishing pass as the index builders below. reset()
 * zeroes the counters and calls clear, so a rescan starts from an empty index. write_file() serves
 * bytes from contents, and a test can make it wait or cut a file short.
 */
#include "fake_engines.h"

#include "engines/found_index.h"

#include <QFile>
#include <QMutexLocker>
#include <cstring>

void fake_engine_c::reset()
{
    progress = 0.0;
    stop = 0;
    pause = 0;
    scanned = 0;
    found = 0;
    // Only resets survives a reset, so a test can count how many there were.
    ++resets;
    // clear is unset on a bare fake_engine_c, hence the check before calling it.
    if (clear)
        clear();
}

void fake_engine_c::run()
{
    ++runs;
    // The wait ends as soon as stop is set, even while hold is still on. scanned grows only while
    // pause is zero, so a test can see a pause freeze the count.
    while (hold && !stop) {
        msleep(2);
        if (!pause)
            ++scanned;
    }
    // publish runs after a stop as well, so a stopped scan still shows what was prepared.
    if (publish)
        publish();
}

int32_t fake_engine_c::write_file(int64_t id, recovery_output_c &out)
{
    {
        // The destination is recorded before the stall and the open, so it is listed even when the
        // write later fails.
        QMutexLocker hold(&destinations_lock);
        destinations << out.destination();
    }
    // A source that has not answered yet: the read waits until the test lets it go.
    in_read = true;
    while (stall_reads)
        QThread::msleep(10);
    in_read = false;
    // An unknown id or a failed open gives -1 without writing anything.
    if (!contents.contains(id) || out.open() != 0)
        return -1;
    QByteArray bytes = contents.value(id);
    // Ids in partial_ids get half their bytes: 10 prepared bytes write 5 and return
    // recover_partial.
    if (partial_ids.contains(id)) {
        bytes.truncate(bytes.size() / 2);
        return out.write(bytes.constData(), uint64_t(bytes.size())) ? recover_partial : -1;
    }
    return out.write(bytes.constData(), uint64_t(bytes.size())) ? 0 : -1;
}

int32_t fake_engine_c::get_file_path(int64_t id, QString &path)
{
    if (!live_paths.contains(id))
        return -1;
    path = live_paths.value(id);
    return 0;
}

fake_engine_set_c::fake_engine_set_c()
{
    fat.publish = [this] {
        fat_index = fat_result;
        finish_fat(fat_index);
        // The root that finish_fat adds at key 0 is not counted: a root plus two files gives found
        // 2.
        fat.found = fat_index.size() - 1;
    };
    fat.clear = [this] { fat_index.clear(); };
    ntfs.publish = [this] {
        ntfs_index = ntfs_result;
        finish_ntfs(ntfs_index);
        // finish_ntfs adds no entry, so every record counts.
        ntfs.found = ntfs_index.size();
    };
    ntfs.clear = [this] { ntfs_index.clear(); };
    raw.publish = [this] {
        records = raw_result;
        by_extension.clear();
        // The key is the extension up to its first NUL and at most 8 bytes, so "jpg" and an
        // unterminated 8-byte extension both work.
        for (const raw_entry_s &r : std::as_const(records))
            by_extension[QByteArray(r.extension, qsizetype(qstrnlen(r.extension, 8)))].append(r.index);
    };
    raw.clear = [this] {
        records.clear();
        by_extension.clear();
    };
}

recovery_base_c *fake_engine_set_c::engine(engine_kind_e kind)
{
    switch (kind) {
    case engine_fat: return &fat;
    case engine_ntfs: return &ntfs;
    case engine_deep: return &raw;
    default: return nullptr;
    }
}

const fat_entry_s *fake_engine_set_c::fat_root()
{
    auto it = fat_index.find(0);
    return it == fat_index.end() ? nullptr : &it.value();
}

const ntfs_entry_s *fake_engine_set_c::ntfs_root()
{
    auto it = ntfs_index.find(ntfs_root_record);
    return it == ntfs_index.end() ? nullptr : &it.value();
}

QList<raw_category_s> fake_engine_set_c::raw_categories()
{
    QList<raw_category_s> out;
    // std::map yields the categories in byte order of extension. Each ids pointer points into
    // by_extension and stays valid only until the next publish or clear.
    for (const auto &[ext, ids] : by_extension)
        out.append({ext, &ids});
    return out;
}

const raw_entry_s *fake_engine_set_c::raw_record(int64_t position)
{
    return position >= 0 && position < records.size() ? &records[position] : nullptr;
}

std::span<const int64_t> fake_engine_set_c::category_ids(const void *ids)
{
    // category_ids turns back the pointer handed out by raw_categories; a null pointer gives an
    // empty span.
    if (!ids)
        return {};
    const auto &list = *static_cast<const QList<int64_t> *>(ids);
    return {list.constData(), size_t(list.size())};
}

int32_t fake_engine_set_c::save_results(const QString &path)
{
    // The path is recorded even when the save fails, which happens only when there are no records.
    saved_paths.append(path);
    return records.isEmpty() ? -1 : 0;
}

QString fake_engine_set_c::load_results(const QString &)
{
    // With no prepared result, loading republishes the records already shown.
    raw_result = raw_result.isEmpty() ? records : raw_result;
    raw.publish();
    return load_answer;
}

static void set_name(QString &dest, const QString &name) { dest = name.left(259); }

static void set_name(char16_t (&dest)[260], const QString &name)
{
    const qsizetype n = std::min<qsizetype>(name.size(), 259);
    std::memcpy(dest, name.utf16(), size_t(n) * sizeof(char16_t));
    // At most 259 units are copied, so the terminator always fits in the 260 slots.
    dest[n] = 0;
}

fat_entry_s fat_dir(uint32_t cluster, uint32_t parent, const QString &name, bool deleted)
{
    fat_entry_s e;
    e.first_cluster = cluster;
    e.parent_cluster = parent;
    e.attributes = fat_attr_directory | (deleted ? fat_attr_deleted : 0);
    set_name(e.name, name);
    return e;
}

fat_entry_s fat_file(uint32_t cluster, uint32_t parent, const QString &name, uint32_t size)
{
    fat_entry_s e;
    e.first_cluster = cluster;
    e.parent_cluster = parent;
    e.size = size;
    // Every built file is deleted. The times are offset by cluster so entries differ: cluster 5
    // gives modified_time 1700000005.
    e.attributes = 0x20 | fat_attr_deleted;
    e.modified_time = 1700000000 + cluster;
    e.created_time = 1600000000 + cluster;
    set_name(e.name, name);
    return e;
}

void finish_fat(QHash<uint32_t, fat_entry_s> &index)
{
    // A root with parent 0 is added only when the test did not supply one.
    if (!index.contains(0))
        index.insert(0, fat_dir(0, 0, QString()));
    link_children(index, [](const fat_entry_s &e) { return e.parent_cluster; },
                  [](uint32_t key, const fat_entry_s &e) { return key == 0 && e.parent_cluster == 0; });
    mark_has_files(index, [](const fat_entry_s &e) { return e.parent_cluster; },
                   [](const fat_entry_s &e) { return !(e.attributes & fat_attr_directory); });
}

ntfs_entry_s ntfs_entry(int64_t record, int64_t parent, const QString &name, uint32_t flags, int64_t size)
{
    ntfs_entry_s e;
    e.record_number = record;
    e.parent_record = parent;
    e.flags = flags;
    e.size = size;
    e.modified_time = 1700000000;
    set_name(e.name, name);
    return e;
}

void finish_ntfs(QHash<int64_t, ntfs_entry_s> &index)
{
    link_children(index, [](const ntfs_entry_s &e) { return e.parent_record; },
                  [](int64_t, const ntfs_entry_s &) { return false; });
    mark_has_files(index, [](const ntfs_entry_s &e) { return e.parent_record; },
                   [](const ntfs_entry_s &e) { return (e.flags & ntfs_flag_file) != 0; });
}

raw_entry_s raw_entry(int64_t index, const char *extension, int64_t size)
{
    raw_entry_s r;
    r.index = index;
    r.size = size;
    // An extension longer than the field is cut to the field's size.
    std::memcpy(r.extension, extension, std::min(sizeof r.extension, std::strlen(extension)));
    return r;
}
