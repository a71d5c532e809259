// The processor clock of the calling thread, which the scan and the workers charge their phases to: each
// worker's figures are its own thread's time, not the whole process's.
#pragma once

#include <cstdint>
#include <time.h>

namespace tarvik::common {

// Processor time of the calling thread in microseconds.
inline int64_t cpu_clock_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace tarvik::common
