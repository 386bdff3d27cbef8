#pragma once
// An engine-neutral listing of a finished scan for the command line and tests.

#include <QList>
#include <QString>
#include <cstdint>

// How far a found file's data can be trusted, beyond deleted or not.
enum found_condition_e : uint8_t {
    condition_ok = 0,          // nothing known against it
    condition_overwritten = 1, // a cluster of its data now belongs to a live file
    condition_doubtful = 2,    // its metadata failed a check (a checksum) but is consistent
    condition_partial = 3,     // its data is known not to be whole (a fragment, unreadable sectors)
    condition_name_incomplete = 4, // its name is what survived of it, or made up where nothing did
};

struct found_row_s {
    int64_t id = 0;        // what recover_file / get_file_path take
    int64_t parent_id = -1; // -1 for top-level rows
    QString name;          // as indexed (a FAT 8.3 name has "#" for a first character lost)
    QString path;          // names from the top row down, joined with "/", starting with "/"
    uint64_t size = 0;
    int64_t modified_time = 0;
    int64_t created_time = 0;
    int64_t accessed_time = 0; // 0 where the engine does not keep it
    int64_t changed_time = 0;  // when its metadata last changed (ext: the inode's ctime)
    bool directory = false;
    bool deleted = false;
    QString extension;     // deep scan: the category
    found_condition_e condition = condition_ok;
    QString reason;        // why the condition is what it is, where the engine can tell
};
