// Program entry: runs the driver; an exception that leaves it ends the run with its report.
#include "driver/driver.h"

#include <cstdlib>
#include <malloc.h>

int main(int argc, char** argv) {
    /* Two malloc arenas for all the threads, unless the environment names a count. The threads allocate
     * little once their record pools are warm, and an arena per thread would keep what its thread frees
     * (grown work vectors, tables made again at another size) from every other thread, so the peak
     * resident memory grew with the thread count; two keep it as small as one does, with less waiting on
     * its lock. */
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
    tarvik::common::report_uncaught_exceptions();
    return tarvik::driver::run(argc, argv);
}
