// The processor clock of the process, which the scan and the workers charge their phases to.
#pragma once

#include <cstdint>
#include <time.h>

namespace tarvik::common {

// Process processor time in microseconds.
inline int64_t cpu_clock_us() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace tarvik::common
