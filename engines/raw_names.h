#pragma once
// File names of carved files. A file whose metadata named it ("2020-08-27 23-16-12 Canon EOS")
// is shown and written under that name with its extension; every other file under its record
// number ("00000042.jpg"). Names are unique within an extension's folder, compared without case
// (recovery targets may be FAT or NTFS): a repeated name gets " (2)", " (3)", ... before the
// extension, in record order. The scan file's records do not hold these names: they are kept
// beside it, in FILE.names, one "INDEX<TAB>NAME" line per named record, with "<TAB>DATE" (seconds
// since 1970, UTC) when the file's metadata also dates it.

#include "engines/found_entries.h"

#include <QString>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class raw_names_c {
public:
    void clear();
    // Forgets what records from count on were named and dated (a scan carried on from there).
    void truncate(size_t count);
    // The name record index's own metadata gave it (without extension).
    void set_stem(int64_t index, const QString &stem);
    bool empty() const { return stems_.empty(); }
    // The date record index's own metadata gives it (seconds since 1970, UTC); 0 for none.
    void set_date(int64_t index, int64_t date);
    int64_t date(int64_t index) const;
    // The file name of records[index]; groups: extension -> record indices (the engine's map).
    // Computed for all records on the first call after a change.
    const QString &name(const std::vector<raw_entry_s> &records,
                        const std::unordered_map<std::string, std::vector<int64_t>> &groups, int64_t index);
    void prepare(const std::vector<raw_entry_s> &records,
                 const std::unordered_map<std::string, std::vector<int64_t>> &groups);

    // The file kept beside a scan file (see path_of): empty when there are no names to keep.
    QByteArray encode() const;
    // Reads it for count records; lines that do not parse, name no record or leave no usable name
    // are skipped. A missing file leaves every record under its number.
    void load(const QString &scan_file, size_t count);
    static QString path_of(const QString &scan_file) { return scan_file + QStringLiteral(".names"); }

private:
    std::unordered_map<int64_t, QString> stems_;
    std::unordered_map<int64_t, int64_t> dates_;
    std::vector<QString> names_; // by record position; empty when not computed
    bool ready_ = false;
};
