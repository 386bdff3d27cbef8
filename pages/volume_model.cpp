#include "pages/volume_model.h"

#include "pages/volume_delegate.h"

#include "app/settings.h"
#include "app/translations.h"

#include <mutex>

volume_model_c::volume_model_c(const QList<volume_item_s> *list, QObject *parent)
    : QAbstractListModel(parent), items(list)
{
    // Views and accessibility ask for a row's text; the record answers with its device.
    static std::once_flag registered;
    std::call_once(registered, [] {
        QMetaType::registerConverter<volume_item_s, QString>(
            [](const volume_item_s &item) { return item.device_name; });
    });
}

int volume_model_c::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !items)
        return 0;
    return int(items->size());
}

QVariant volume_model_c::data(const QModelIndex &index, int role) const
{
    // Rows outside the list answer nothing rather than reading past it.
    if (!index.isValid() || !items || index.row() >= items->size())
        return {};
    const volume_item_s &v = items->at(index.row());
    // The name in full, which a narrow column cuts in the middle; the title row has none.
    if (role == Qt::ToolTipRole && !v.mount_point.isEmpty()) {
        QString tip = v.device_name == v.mount_point ? volume_display_name(v)
                                                     : volume_display_name(v) + QLatin1Char('\n') + v.device_name;
        // More free space than size: the file system describes more than the image holds.
        if (v.free_bytes > v.total_bytes && v.total_bytes != 0)
            tip += QLatin1Char('\n') + text_for("volume_cut_short").arg(format_size(v.free_bytes), format_size(v.total_bytes));
        return tip;
    }
    if (role != Qt::DisplayRole)
        return {};
    return QVariant::fromValue(v);
}
