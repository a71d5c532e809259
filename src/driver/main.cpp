// Program entry: runs the driver; no exception leaves main.
#include "driver/driver.h"

#include <cstdio>
#include <exception>
#include <new>

int main(int argc, char** argv) {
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
