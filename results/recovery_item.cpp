/*
 * Turns each engine's found entry (FAT, NTFS, exFAT, ext, or a deep scan's raw record) into the
 * one recovery_item_s that the results page lists, and gathers a folder's files or a deep-scan
 * category's records into lists of them. The item_from overloads copy the name, size, both dates,
 * the id the engine recovers by, the attributes, the deleted mark and the condition. The items_of
 * overloads choose which children count as files and pass each one to item_from. For a category,
 * the engine set's own name and date for each record replace what item_from set.
 */
#include "results/recovery_item.h"

void register_recovery_item_type()
{
    // The static local's initializer runs only once, so the model constructor and the window
    // constructor can both call this and the type and converter are registered a single time.
    static const bool done = [] {
        qRegisterMetaType<recovery_item_s>("recovery_item_s");
        // With this converter, a QVariant holding an item converts to a QString that is the item's
        // name.
        QMetaType::registerConverter<recovery_item_s, QString>([](const recovery_item_s &i) { return i.name; });
        return true;
    }();
    Q_UNUSED(done);
}

recovery_item_s item_from(const fat_entry_s &e)
{
    recovery_item_s item;
    item.name = e.name_text();
    item.size = e.size;
    item.date1 = e.modified_time;
    item.date2 = e.created_time;
    item.file_id = e.first_cluster;
    item.attributes = e.attributes;
    // A file inside a deleted folder is as deleted as the folder, whatever its own entry says.
    item.deleted = (e.attributes & fat_attr_deleted) || e.in_deleted_dir;
    item.condition = e.condition;
    return item;
}

recovery_item_s item_from(const ntfs_entry_s &e)
{
    recovery_item_s item;
    item.name = e.name_text();
    // A negative size becomes 0 instead of wrapping to a huge unsigned value.
    item.size = e.size < 0 ? 0 : uint64_t(e.size);
    item.date1 = e.modified_time;
    item.date2 = e.created_time;
    item.file_id = e.record_number;
    item.attributes = e.flags;
    item.deleted = e.flags & ntfs_flag_deleted;
    item.condition = e.condition;
    return item;
}

recovery_item_s item_from(const raw_entry_s &e)
{
    // Raw records have no dates, attributes, deleted mark or condition, so those keep their
    // defaults of 0 and false.
    recovery_item_s item;
    // The name is built from the record's index, zero-padded to eight digits: index 42 gives
    // "00000042." followed by the extension text.
    item.name = QString::asprintf("%08llu.", static_cast<unsigned long long>(e.index)) + e.extension_text();
    item.size = e.size < 0 ? 0 : uint64_t(e.size);
    item.file_id = e.index;
    return item;
}

recovery_item_s item_from(const exfat_entry_s &e)
{
    recovery_item_s item;
    item.name = e.name_text();
    item.size = e.size;
    item.date1 = e.modified_time;
    item.date2 = e.created_time;
    item.file_id = e.id;
    item.attributes = e.attributes;
    item.deleted = e.flags & exfat_entry_deleted;
    // exFAT takes its condition from the entry's flags, not from a stored field.
    item.condition = exfat_condition(e.flags);
    return item;
}

QList<recovery_item_s> items_of(const exfat_entry_s &directory)
{
    // Null children are skipped, and any non-directory is kept whatever its first cluster.
    QList<recovery_item_s> items;
    for (const exfat_entry_s *child : directory.children)
        if (child && !child->is_directory())
            items.append(item_from(*child));
    return items;
}

recovery_item_s item_from(const ext_entry_s &e)
{
    recovery_item_s item;
    item.name = e.name_text();
    item.size = e.size;
    item.date1 = e.modified_time;
    item.date2 = e.created_time;
    item.file_id = e.id;
    item.attributes = e.mode;
    item.deleted = e.flags & ext_entry_deleted; // set below a deleted folder too
    item.condition = e.condition;
    return item;
}

QList<recovery_item_s> items_of(const ext_entry_s &directory)
{
    QList<recovery_item_s> items;
    // Links, devices, pipes and sockets hold no data to recover; a name whose inode is lost has
    // no type (0) and is listed.
    for (const ext_entry_s *child : directory.children)
        if (child && (child->is_regular() || (child->mode & 0xF000) == 0) && child->id != ext_orphans_id)
            items.append(item_from(*child));
    return items;
}

QList<recovery_item_s> items_of(const fat_entry_s &directory)
{
    QList<recovery_item_s> items;
    // A first cluster of 0 means the entry has no data chain, so such entries are dropped along
    // with directories.
    for (const fat_entry_s *child : directory.children)
        if (child && !(child->attributes & fat_attr_directory) && child->first_cluster != 0)
            items.append(item_from(*child));
    return items;
}

QList<recovery_item_s> items_of(const ntfs_entry_s &directory)
{
    QList<recovery_item_s> items;
    // Entries at or below ntfs_last_system_record are dropped even when flagged as files.
    for (const ntfs_entry_s *child : directory.children)
        if (child && (child->flags & ntfs_flag_file) && child->record_number > ntfs_last_system_record)
            items.append(item_from(*child));
    return items;
}

QList<recovery_item_s> items_of(engine_set_c &engines, const void *category)
{
    QList<recovery_item_s> items;
    // A null category yields an empty list.
    if (!category)
        return items;
    const auto ids = engines.category_ids(category);
    // Space is reserved for every id, but ids with no raw record are skipped, so the list can end
    // up shorter.
    items.reserve(qsizetype(ids.size()));
    for (int64_t id : ids)
        if (const raw_entry_s *record = engines.raw_record(id)) {
            items.append(item_from(*record));
            items.last().file_id = id; // recover_file takes the list's value
            // When the engine has no name for the id, the index-based name from item_from stays.
            if (QString name = engines.raw_name(id); !name.isEmpty())
                items.last().name = std::move(name);
            // A raw record carries one date, so it fills both date columns and sorts the same
            // under either.
            items.last().date1 = items.last().date2 = engines.raw_date(id);
        }
    return items;
}
