#include "engines/raw_names.h"

#include "engines/carve/names/name_text.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>

namespace {

QString number_name(const raw_entry_s &entry, const QString &extension)
{
    return QString::asprintf("%08llu.", static_cast<unsigned long long>(entry.index)) + extension;
}

// "stem (n).ext", or "stem (n)" without an extension.
QString numbered(const QString &name, const QString &extension, int n)
{
    const QString tail = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    return name.left(name.size() - tail.size()) + QStringLiteral(" (%1)").arg(n) + tail;
}

} // namespace

void raw_names_c::clear()
{
    stems_.clear();
    names_.clear();
    ready_ = false;
}

void raw_names_c::set_stem(int64_t index, const QString &stem)
{
    if (stem.isEmpty())
        return;
    stems_[index] = stem;
    ready_ = false;
}

void raw_names_c::prepare(const std::vector<raw_entry_s> &records,
                          const std::unordered_map<std::string, std::vector<int64_t>> &groups)
{
    names_.assign(records.size(), QString());
    for (const auto &group : groups) {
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
            const QString folded = name.toCaseFolded();
            if (taken.contains(folded)) {
                // Many files of one name (a camera without a clock) must not cost a search each.
                int &n = next[folded];
                n = std::max(n, 2);
                do
                    chosen = numbered(name, extension, n++);
                while (taken.contains(chosen.toCaseFolded()));
            }
            taken.insert(chosen.size() == name.size() ? folded : chosen.toCaseFolded());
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
    if (!ready_ || names_.size() != records.size())
        prepare(records, groups);
    return index >= 0 && size_t(index) < names_.size() ? names_[size_t(index)] : none;
}

bool raw_names_c::save(const QString &scan_file) const
{
    QFile side(path_of(scan_file));
    if (stems_.empty()) {
        side.remove();
        return true;
    }
    std::vector<int64_t> order;
    order.reserve(stems_.size());
    for (const auto &stem : stems_)
        order.push_back(stem.first);
    std::sort(order.begin(), order.end());
    QByteArray text;
    for (int64_t index : order)
        text += QByteArray::number(qlonglong(index)) + '\t' + stems_.at(index).toUtf8() + '\n';
    if (side.open(QIODevice::WriteOnly | QIODevice::Truncate) && side.write(text) == text.size())
        return true;
    side.remove(); // the records stand without it, under their numbers
    return false;
}

void raw_names_c::load(const QString &scan_file, size_t count)
{
    clear();
    QFile side(path_of(scan_file));
    if (!side.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = side.read(64 * 1024 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype tab = line.indexOf('\t');
        bool ok = false;
        const qulonglong index = tab > 0 ? line.left(tab).toULongLong(&ok) : 0;
        if (!ok || index >= count)
            continue;
        // The file is read like any other: its names are made safe again.
        const QByteArray stem = line.mid(tab + 1);
        set_stem(int64_t(index), QString::fromStdString(name_clean({stem.constData(), size_t(stem.size())})));
    }
}
