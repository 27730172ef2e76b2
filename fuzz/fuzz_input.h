// Shared by the fuzz targets: the log made quiet (every message is still
// formatted, none printed) and the input cut into NUL-terminated fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "liblog/log_conf.h"

inline void fuzz_quiet_log()
{
    log2_ioctl_int(nullptr, LOG2_IOC_CONSOLE_ON, 0);
    log2_ioctl_int(nullptr, LOG2_IOC_LEVEL, LOG2_VERB);
}

// The input split at NUL bytes into exactly n fields; missing ones are empty,
// NUL bytes inside the last are dropped.
inline std::vector<std::string> fuzz_fields(const uint8_t *data, size_t size, size_t n)
{
    std::vector<std::string> out(n);
    size_t f = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0 && f + 1 < n)
            f++;
        else if (data[i] != 0)
            out[f].push_back((char)data[i]);
    }
    return out;
}
