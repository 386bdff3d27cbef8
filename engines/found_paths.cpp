#include "engines/found_paths.h"

#include "engines/safe_name.h"


namespace {

// "name~id.ext" for a name already taken in its folder.
QString unique_variant(const QString &name, int64_t id)
{
    const QString tag = QStringLiteral("~%1").arg(id);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        return name.left(dot) + tag + name.mid(dot);
    return name + tag;
}

} // namespace

QHash<int64_t, QString> found_row_paths(const QList<found_row_s> &rows)
{
    QHash<int64_t, QString> paths;
    QHash<int64_t, QSet<QString>> used; // by parent id; compared without case for FAT targets
    for (const found_row_s &row : rows) {
        const QString fallback = QStringLiteral("id%1").arg(row.id);
        QString name = safe_name_component(row.name, fallback);
        QSet<QString> &taken = used[row.parent_id];
        if (taken.contains(name.toCaseFolded()))
            name = safe_name_component(unique_variant(name, row.id), fallback);
        taken.insert(name.toCaseFolded());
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
