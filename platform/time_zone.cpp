/*
 * Points an unset TZ at /etc/localtime once, then reloads the zone.
 */
#include "platform/time_zone.h"

#include <cstdlib>
#include <ctime>

void platform_pin_time_zone()
{
    if (std::getenv("TZ") == nullptr) {
        ::setenv("TZ", ":/etc/localtime", 0);
        ::tzset();
    }
}
