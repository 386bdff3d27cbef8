#pragma once
// What the ext2/3/4 quick scan leaves behind: every folder (live or deleted) and every file it
// found, keyed by id. Files and folders whose inode is known have their inode number as id;
// names found without a usable inode (an entry in a journal copy of a folder block whose inode
// was reused) get ids from ext_nameonly_base up, and every further name of a file with several
// (hard links) an id from ext_link_base up. The root is inode 2.

#include "platform/output_names.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

struct ext_entry_s {
    int64_t id = 0;         // equals the key
    int64_t parent_id = 0;  // the folder it is listed in (ext_orphans_id when not known)
    uint32_t inode = 0;     // 0 when the name is known but no inode could be used
    uint16_t mode = 0;      // i_mode: type in the top four bits
    uint8_t flags = 0;      // ext_entry_*
    uint8_t condition = 0;  // found_condition_e
    uint8_t has_files = 0;  // a folder with something below it worth listing
    uint16_t links = 0;     // names its inode counted in its last state in use
    int64_t link_of = 0;    // a further name of the file of that entry: its bytes are read through it
    uint64_t size = 0;
    int64_t modified_time = 0; // seconds since 1970 UTC; 0 when unknown
    int64_t created_time = 0;  // crtime where the inode has one, else 0
    int64_t accessed_time = 0;
    int64_t changed_time = 0;  // ctime: the inode's last change (for a deleted file, its deletion)
    int64_t deleted_time = 0;
    QByteArray name;        // the bytes of the folder entry (no terminator, up to 255)
    QList<ext_entry_s *> children;

    // Bytes that are not UTF-8 are kept (as lone surrogates), so they are written back as they were.
    QString name_text() const { return output_name_text(name); }
    bool is_directory() const { return (mode & 0xF000) == 0x4000; }
    bool is_regular() const { return (mode & 0xF000) == 0x8000; }
};

// Its members move by their bytes (QByteArray and QList do): the index grows its storage with
// a copy of memory instead of a move per entry.
Q_DECLARE_TYPEINFO(ext_entry_s, Q_RELOCATABLE_TYPE);

constexpr uint8_t ext_entry_deleted = 0x01;        // unlinked, or below a deleted folder
constexpr uint8_t ext_entry_in_deleted_dir = 0x02;
constexpr uint8_t ext_entry_from_journal = 0x04;   // size and blocks come from a journal copy of its inode
constexpr uint8_t ext_entry_checksum_bad = 0x08;   // its inode or folder block failed its checksum

constexpr int64_t ext_root_id = 2;
// Deleted entries whose folder cannot be told are listed in this folder below the root.
constexpr int64_t ext_orphans_id = int64_t(1) << 40;
constexpr int64_t ext_nameonly_base = (int64_t(1) << 40) + 1;
constexpr int64_t ext_link_base = int64_t(1) << 44;
