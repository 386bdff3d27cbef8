#pragma once
// Local times of many found files: the C library looks at /etc/localtime again for every
// conversion unless TZ is set, and a listing of 100,000 files spent most of its time there.

// When TZ is not set, sets it to the system's zone file, the zone the conversions used anyway.
void platform_pin_time_zone();
