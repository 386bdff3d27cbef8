#pragma once
// Which found files are shown (and, on the command line, listed or written): a name that contains
// a text or matches a wildcard pattern, file kinds by extension, size and date ranges, deleted
// files only. Shared by the results page and the command line, so it needs no widgets.

#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <limits>

enum file_kind_e : uint32_t {
    file_kind_picture = 1,
    file_kind_document = 2,
    file_kind_audio = 4,
    file_kind_video = 8,
    file_kind_archive = 16,
    file_kind_other = 32,
};
constexpr uint32_t file_kind_all = 63;

// The kind of a file by its name's extension (case-insensitive); file_kind_other when unknown.
file_kind_e file_kind_of(const QString &name);

struct item_filter_s {
    uint32_t kinds = file_kind_all;
    uint64_t min_size = 0;
    uint64_t max_size = std::numeric_limits<uint64_t>::max();
    int64_t since = 0; // modified at or after, seconds since 1970; 0: no lower bound
    int64_t until = 0; // modified at or before; 0: no upper bound
    // A bound of 0 or before 1970 (a negative time) is one all the same when set here.
    bool has_since = false;
    bool has_until = false;
    bool deleted_only = false;

    // Text the name must contain (case-insensitive), or a pattern with * ? [...] the whole name
    // must match.
    void set_name(const QString &text);
    // One more name a file may match instead (names given together combine as "or").
    void add_name(const QString &text);
    const QString &name() const { return name_; }

    // True when some condition is set.
    bool active() const;
    // The same conditions (the same files pass).
    bool operator==(const item_filter_s &other) const
    {
        return kinds == other.kinds && min_size == other.min_size && max_size == other.max_size &&
               since == other.since && until == other.until && deleted_only == other.deleted_only &&
               name_ == other.name_;
    }
    // A file with an unknown date (0) fails any date bound.
    bool matches(const QString &file_name, uint64_t size, int64_t modified, bool deleted) const;

private:
    bool name_matches(const QString &text, const QRegularExpression &pattern, const QString &file_name) const;
    bool lower_bound() const { return has_since || since != 0; }
    bool upper_bound() const { return has_until || until != 0; }
    QString name_;
    QRegularExpression pattern_; // valid only when name_ is a pattern
    QList<std::pair<QString, QRegularExpression>> more_names_;
};

// Parsers for typed-in values; each returns 0, or -1 leaving the output unchanged.
// "pictures,documents" (singular and plural, case-insensitive) into a mask.
int parse_file_kinds(const QString &text, uint32_t &kinds);
// "1500", "10K", "1.5M", "2G" (1024-based, an optional trailing "B").
int parse_size_text(const QString &text, uint64_t &bytes);
// "2024-05-01" in local time: its first second, or with end_of_day its last; "2024-05-01 14:30"
// or "2024-05-01T14:30:15" that moment. Anything else, trailing text included, is refused.
int parse_date_text(const QString &text, bool end_of_day, int64_t &seconds);
