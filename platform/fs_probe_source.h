#pragma once
// libblkid's view of a byte range of any source: the file system there, its label and version.

#include "platform/partitions.h"
#include "platform/source.h"

// Probes [offset, offset + length) of source. A file or device is probed in place (through the
// copy below when an unreadable sector fails the probe there); any other source (an image format
// read through a library, memory) through a copy of the range's first bytes, so structures further
// in are not seen: *complete tells which. 0 when a file system was
// recognised, 1 when none was, -1 when the range cannot be probed.
int platform_probe_source_filesystem(const source_c &source, uint64_t offset, uint64_t length,
                                     filesystem_info_s &out, bool *complete);
