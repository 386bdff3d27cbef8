/*
 * Keeps, for each record, the name stem and date that its own metadata gave it, and turns them
 * into unique file names. Stems and dates arrive through the setters or through load(), which
 * parses the side file; truncate() cuts them back. A change to the stems clears ready_, and name()
 * then rebuilds the whole names_ vector through prepare() before it answers. prepare() works one
 * extension group at a time and appends " (n)" when the case-folded name is already taken in that
 * group. encode() writes stems and dates back in the line format that load() reads.
 */
#include "engines/raw_names.h"

#include "engines/carve/names/name_text.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>

namespace {

// The dot is part of the format, so index 42 with "jpg" gives "00000042.jpg". Indices wider than
// eight digits are not cut, only left unpadded.
QString number_name(const raw_entry_s &entry, const QString &extension)
{
    return QString::asprintf("%08llu.", static_cast<unsigned long long>(entry.index)) + extension;
}

// "stem (n).ext", or "stem (n)" without an extension.
QString numbered(const QString &name, const QString &extension, int n)
{
    // name must end with ".extension" when there is one: ("IMG.jpg", "jpg", 2) drops the
    // four-character tail and gives "IMG (2).jpg".
    const QString tail = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    return name.left(name.size() - tail.size()) + QStringLiteral(" (%1)").arg(n) + tail;
}

// The key under which names that differ only in case collide. Carved names are nearly always
// ASCII, whose lower case is its case folding; anything else goes through the full folding.
QString folded_name(const QString &name)
{
    // Fills a buffer of the same length, lowering only A-Z. At the first unit at or above 0x80,
    // the partial buffer is dropped and the whole name is case-folded instead.
    const auto *p = reinterpret_cast<const char16_t *>(name.constData());
    QString out(name.size(), Qt::Uninitialized);
    auto *o = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = p[i];
        if (c >= 0x80)
            return name.toCaseFolded();
        o[i] = c >= 'A' && c <= 'Z' ? char16_t(c + ('a' - 'A')) : c;
    }
    return out;
}

} // namespace

void raw_names_c::clear()
{
    stems_.clear();
    dates_.clear();
    names_.clear();
    ready_ = false;
}

void raw_names_c::truncate(size_t count)
{
    // Keeps only indices in [0, count): with count 100, records 0 to 99 survive. The computed
    // names are dropped so that name() rebuilds them.
    std::erase_if(stems_, [count](const auto &e) { return e.first < 0 || uint64_t(e.first) >= count; });
    std::erase_if(dates_, [count](const auto &e) { return e.first < 0 || uint64_t(e.first) >= count; });
    names_.clear();
    ready_ = false;
}

void raw_names_c::set_stem(int64_t index, const QString &stem)
{
    // An empty stem is ignored, so the record keeps its number name.
    if (stem.isEmpty())
        return;
    stems_[index] = stem;
    ready_ = false;
}

void raw_names_c::set_date(int64_t index, int64_t date)
{
    // Only positive dates are kept, which lets date() use 0 for none. ready_ is untouched because
    // dates take no part in names.
    if (date > 0)
        dates_[index] = date;
}

int64_t raw_names_c::date(int64_t index) const
{
    const auto it = dates_.find(index);
    return it == dates_.end() ? 0 : it->second;
}

void raw_names_c::prepare(const std::vector<raw_entry_s> &records,
                          const std::unordered_map<std::string, std::vector<int64_t>> &groups)
{
    // Every slot starts empty, so a record left out of every group can be recognised by the final
    // loop.
    names_.assign(records.size(), QString());
    for (const auto &group : groups) {
        // taken is per group, so one name may repeat across different extensions.
        QSet<QString> taken;
        taken.reserve(qsizetype(group.second.size()));
        QHash<QString, int> next; // the next number to try for a repeated name
        for (int64_t index : group.second) {
            if (index < 0 || size_t(index) >= records.size())
                continue;
            const raw_entry_s &entry = records[size_t(index)];
            const QString extension = entry.extension_text();
            const auto stem = stems_.find(index);
            QString name = stem == stems_.end() ? number_name(entry, extension)
                                                : extension.isEmpty() ? stem->second
                                                                      : stem->second + QLatin1Char('.') + extension;
            QString chosen = name;
            const QString folded = folded_name(name);
            // next keeps, per folded name, the number after the last one used. For three "A.jpg"
            // in a group: the first stays "A.jpg", the second starts at 2 and gets "A (2).jpg",
            // and the third starts at 3. The loop still steps past a genuine "A (2).jpg" that was
            // already taken.
            if (taken.contains(folded)) {
                // Many files of one name (a camera without a clock) must not cost a search each.
                int &n = next[folded];
                n = std::max(n, 2);
                do
                    chosen = numbered(name, extension, n++);
                while (taken.contains(folded_name(chosen)));
            }
            // A numbered name is always longer than its base, so an equal length means chosen is
            // name and its folding can be reused.
            taken.insert(chosen.size() == name.size() ? folded : folded_name(chosen));
            names_[size_t(index)] = chosen;
        }
    }
    // Records outside every group (dropped from a damaged scan file) keep their number.
    for (size_t i = 0; i < records.size(); ++i)
        if (names_[i].isEmpty())
            names_[i] = number_name(records[i], records[i].extension_text());
    ready_ = true;
}

const QString &raw_names_c::name(const std::vector<raw_entry_s> &records,
                                 const std::unordered_map<std::string, std::vector<int64_t>> &groups, int64_t index)
{
    static const QString none;
    // The names are rebuilt when a change cleared ready_ or when the record count differs from the
    // last build. An index out of range gets the static empty string.
    if (!ready_ || names_.size() != records.size())
        prepare(records, groups);
    return index >= 0 && size_t(index) < names_.size() ? names_[size_t(index)] : none;
}

QByteArray raw_names_c::encode() const
{
    if (stems_.empty() && dates_.empty())
        return {};
    // Each index appears once: every stem, plus each date whose record has no stem. Sorting makes
    // the lines ascend by index.
    std::vector<int64_t> order;
    order.reserve(stems_.size() + dates_.size());
    for (const auto &stem : stems_)
        order.push_back(stem.first);
    for (const auto &date : dates_)
        if (!stems_.count(date.first))
            order.push_back(date.first);
    std::sort(order.begin(), order.end());
    QByteArray text;
    for (int64_t index : order) {
        const auto stem = stems_.find(index);
        // Each line is "INDEX<TAB>STEM[<TAB>DATE]". A date-only record writes an empty stem
        // between the two tabs.
        text += QByteArray::number(qlonglong(index)) + '\t' + (stem == stems_.end() ? QByteArray() : stem->second.toUtf8());
        if (const int64_t when = date(index))
            text += '\t' + QByteArray::number(qlonglong(when));
        text += '\n';
    }
    return text;
}

void raw_names_c::load(const QString &scan_file, size_t count)
{
    // Everything is cleared first, so a missing or unreadable file leaves no names from an earlier
    // load.
    clear();
    QFile side(path_of(scan_file));
    if (!side.open(QIODevice::ReadOnly))
        return;
    // At most 64 MiB is read; anything after that is ignored.
    const QList<QByteArray> lines = side.read(64 * 1024 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype tab = line.indexOf('\t');
        bool ok = false;
        // tab > 0 demands at least one character before the tab. Unparsable indices and indices at
        // or beyond count are skipped.
        const qulonglong index = tab > 0 ? line.left(tab).toULongLong(&ok) : 0;
        if (!ok || index >= count)
            continue;
        // The file is read like any other: its names are made safe again. A name holds no tab,
        // so one after it starts the date.
        QByteArray stem = line.mid(tab + 1);
        // A date that fails to parse is dropped, but the stem is still cut at the second tab.
        if (const qsizetype second = stem.indexOf('\t'); second >= 0) {
            bool dated = false;
            const qlonglong when = stem.mid(second + 1).trimmed().toLongLong(&dated);
            if (dated)
                set_date(int64_t(index), when);
            stem.truncate(second);
        }
        // After cleaning, an empty stem (such as a date-only line's) is ignored by set_stem.
        set_stem(int64_t(index), QString::fromStdString(name_clean({stem.constData(), size_t(stem.size())})));
    }
}
