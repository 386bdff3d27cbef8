#include "engines/quick_scan_base.h"

#include "app/translations.h"
#include "platform/drives.h"

QString quick_scan_base_c::orphans_folder_name()
{
    const auto text = translations.find("recovery_orphans");
    return text != translations.end() && !text->second.isEmpty() ? text->second : QStringLiteral("Orphan files");
}

std::unique_ptr<source_c> quick_scan_base_c::open_volume(const volume_item_s &volume)
{
    QString name = volume.volume_name;
    if (name.endsWith(QLatin1Char('\\')))
        name.chop(1);
    return platform_open_volume(name);
}
