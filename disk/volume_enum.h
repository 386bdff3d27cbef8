#pragma once
// Builds volume_list: every scannable volume of the machine and of the registered disk images.

// Replaces the working list and volume_list (element 0 the header item).
void enumerate_volumes();
// Rebuilds volume_list from the sorted working list.
void publish_volume_list();

#include "disk/volume_item.h"

// Opens volume's bytes once, by its volume name, unless it carries them already (the one place a
// chosen volume is opened; engines, recovery and previews read through what it holds). 0, or -1
// when the volume cannot be opened.
int volume_attach_source(volume_item_s &volume);
