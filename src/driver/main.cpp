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
    /* Blocks of 128 KiB and more mapped on their own, whatever was freed before: by default the first
     * free of such a block raises the threshold (up to 32 MiB), after which the work vectors of the
     * classification and the tables of a chunk come from the arenas, which keep what is freed in their
     * middle: the strand that runs next, or the next chunk, then finds it cut up (2 to 5 MB of the peak on
     * the bench pairs). */
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_"))
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    tarvik::common::report_uncaught_exceptions();
    return tarvik::driver::run(argc, argv);
}
