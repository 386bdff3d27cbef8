#include "engines/found_paths.h"

#include "engines/safe_name.h"

#include <QPair>

#include <algorithm>


namespace {

// "name (older 2).ext": the variant of a name for the n-th row behind the one that keeps it in a
// folder (n from 1); a live one ("name (2).ext") where two live rows clash, as two names that
// differ in case only do on a destination that ignores case.
QString variant_of(const QString &name, int n, bool older)
{
    QString tag = older ? QStringLiteral(" (older") : QStringLiteral(" (");
    if (!older || n > 1)
        tag += older ? QStringLiteral(" %1").arg(n) : QString::number(n + 1);
    tag += QLatin1Char(')');
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // A name at the length limit gives up the end of its stem, not the tag or the extension.
    const qsizetype room = 255 - (tag + extension).toUtf8().size();
    while (!stem.isEmpty() && stem.toUtf8().size() > room)
        stem.chop(stem.size() > 1 && stem.back().isLowSurrogate() ? 2 : 1);
    return stem + tag + extension;
}

} // namespace

QHash<int64_t, QString> found_row_paths(const QList<found_row_s> &rows)
{
    // Rows of one folder under one name (compared without case for FAT targets) are versions of
    // it: a file removed and made again, a folder removed and made again. The live one keeps the
    // name, else the newest; the others are "older", newest first. Ids tell rows apart only.
    QHash<int64_t, QString> names; // by row id
    QHash<QPair<int64_t, QString>, QList<qsizetype>> by_name;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const found_row_s &row = rows[i];
        const QString name = safe_name_component(row.name, QStringLiteral("id%1").arg(row.id));
        names.insert(row.id, name);
        by_name[{row.parent_id, name.toCaseFolded()}].append(i);
    }
    QHash<int64_t, QSet<QString>> used; // by parent id
    for (auto it = by_name.begin(); it != by_name.end(); ++it)
        used[it.key().first].insert(it.key().second);
    for (auto it = by_name.begin(); it != by_name.end(); ++it) {
        QList<qsizetype> &group = it.value();
        if (group.size() < 2)
            continue;
        std::stable_sort(group.begin(), group.end(), [&rows](qsizetype a, qsizetype b) {
            const found_row_s &x = rows[a], &y = rows[b];
            if (x.deleted != y.deleted)
                return !x.deleted;
            if (x.modified_time != y.modified_time)
                return x.modified_time > y.modified_time;
            return x.id < y.id;
        });
        QSet<QString> &taken = used[it.key().first];
        int older = 0, live = 0;
        for (qsizetype k = 1; k < group.size(); ++k) {
            const found_row_s &row = rows[group[k]];
            const QString plain = names.value(row.id);
            int &n = row.deleted ? older : live;
            QString name;
            do // a name the folder holds already ("a (older).txt" of its own) is passed over
                name = safe_name_component(variant_of(plain, ++n, row.deleted), QString());
            while ((name.isEmpty() || taken.contains(name.toCaseFolded())) && n < int(group.size()) + 1000);
            if (name.isEmpty() || taken.contains(name.toCaseFolded()))
                name = QStringLiteral("id%1").arg(row.id);
            taken.insert(name.toCaseFolded());
            names.insert(row.id, name);
        }
    }
    QHash<int64_t, QString> paths;
    for (const found_row_s &row : rows) {
        const QString &name = names[row.id];
        const QString parent = row.parent_id < 0 ? QString() : paths.value(row.parent_id);
        paths.insert(row.id, parent.isEmpty() ? name : parent + QLatin1Char('/') + name);
    }
    return paths;
}

QHash<int64_t, QString> carved_row_paths(const QList<found_row_s> &rows)
{
    QHash<int64_t, QString> paths;
    for (const found_row_s &row : rows) {
        const QString fallback = QStringLiteral("id%1").arg(row.id);
        const QString folder = safe_name_component(row.extension, QStringLiteral("unknown"));
        paths.insert(row.id, folder + QLatin1Char('/') + safe_name_component(row.name, fallback));
    }
    return paths;
}

QList<found_row_s> rows_with_parents(const QList<found_row_s> &rows, QSet<int64_t> keep)
{
    QHash<int64_t, int64_t> parent_of;
    for (const found_row_s &row : rows)
        parent_of.insert(row.id, row.parent_id);
    const QList<int64_t> wanted(keep.cbegin(), keep.cend());
    for (int64_t id : wanted) {
        // A damaged index cannot loop: each step adds a new id or stops.
        for (int64_t p = parent_of.value(id, -1); p >= 0 && !keep.contains(p); p = parent_of.value(p, -1))
            keep.insert(p);
    }
    QList<found_row_s> out;
    for (const found_row_s &row : rows)
        if (keep.contains(row.id))
            out.append(row);
    return out;
}
