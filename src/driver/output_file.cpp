// The -o file, written through the atomic-file facility of common/ so that an error or an interrupt (INT,
// TERM, HUP) leaves the target as it was; the check that keeps the files the run writes off its inputs; and
// the guard that gives descriptors 0 to 2 a file before the run opens anything.
#include "common/atomic_file.h"
#include "driver/driver.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::driver {

namespace {

common::atomic_file g_output; // the -o file while it is written

} // namespace

void reserve_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int n = ::open("/dev/null", O_RDWR); // the lowest free descriptor: fd itself
        if (n >= 0 && n != fd) {
            ::dup2(n, fd);
            ::close(n);
        }
    }
}

bool is_input_file(const run_parameters& p, const std::string& path) {
    for (const std::string& name : p.gp_file_names)
        if (::access(path.c_str(), F_OK) == 0 && same_file(path, name))
            return true;
    return false;
}

bool open_output(const run_parameters& p, run_values& v, parse_error& err) {
    if (p.gp_output_path.empty()) {
        v.gp_output = stdout;
        return true;
    }
    const std::string& path = p.gp_output_path;
    if (is_input_file(p, path)) {
        err = {"Output file \"", path, "\" is an input file: it would be overwritten"};
        return false;
    }
    if (common::open_file(path, "output file \"" + path + "\"", common::in_place_rule::write_in_place,
                          g_output) != 0) {
        err = {"Can't create output file \"", path, "\""};
        return false;
    }
    v.gp_output = g_output.stream;
    return true;
}

common::commit_status publish_output(run_values& v, int& code) {
    code = 0;
    if (!g_output.stream)
        return common::commit_status::committed;
    v.gp_output = nullptr;
    return common::commit_file(g_output, code);
}

} // namespace tarvik::driver
