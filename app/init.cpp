#include "app/init.h"

#include "disk/drive_enum.h"
#include "disk/volume_enum.h"

std::atomic<int> init_done{0};

void init_c::run()
{
    enumerate_volumes();
    enumerate_drives();
    // No drive is held open while the window waits: a scan opens its volume when it starts and
    // the results page lets go of it when they are left, so that a user can detach a loop device
    // or eject a stick between scans.
    init_done = 1;
    Q_EMIT init_finished();
}
