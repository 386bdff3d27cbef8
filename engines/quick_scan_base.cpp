/*
 * Helpers shared by the quick-scan engines: the translated orphans-folder name with a built-in
 * fallback, and the volume's shared byte source.
 */
#include "engines/quick_scan_base.h"

#include "app/translations.h"

QString quick_scan_base_c::orphans_folder_name()
{
    const auto text = translations.find("recovery_orphans");
    return text != translations.end() && !text->second.isEmpty() ? text->second : QStringLiteral("Orphan files");
}

std::unique_ptr<source_c> quick_scan_base_c::open_volume(const volume_item_s &volume)
{
    return platform_share_source(volume.source);
}
