#include "engines/ext/ext_free_space.h"

int ext_free_bytes(const source_c &source, uint64_t &free_bytes)
{
    (void)source;
    free_bytes = 0;
    return -1;
}
