// Program entry: runs the driver; no exception leaves main.
#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <malloc.h>
#include <new>

int main(int argc, char** argv) {
    /* Two malloc arenas for all the threads, unless the environment names a count. The threads allocate
     * little once their record pools are warm, and an arena per thread would keep what its thread frees
     * (grown work vectors, tables made again at another size) from every other thread, so the peak
     * resident memory grew with the thread count; two keep it as small as one does, with less waiting on
     * its lock. */
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
    try {
        return tarvik::driver::run(argc, argv);
    } catch (const std::bad_alloc&) {
        tarvik::driver::pending_newline();
        std::fputs("* Error : allocation failed \"memory\", function \"main()\"\n", stderr);
    } catch (const std::exception& e) {
        tarvik::driver::pending_newline();
        std::fprintf(stderr, "* Error : \"%s\" \n", e.what());
    } catch (...) {
        std::fputs("* Error : \"unexpected failure\" \n", stderr);
    }
    return 1;
}
