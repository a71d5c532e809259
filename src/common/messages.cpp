// Warnings, errors and allocation failures on standard error, with the pending-newline rule of the
// progress dots.
#include "common/messages.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvik::common {

std::atomic<bool> gv_line_pending{false};

void flush_all() {
    std::fflush(nullptr);
}

namespace {

std::atomic<void (*)()> g_exit_cleanup{nullptr};

// Ends the run with status 1 after flushing every stream and running the driver's cleanup (which removes
// the temporary -o file). The static destructors are skipped: the end may come from one worker while the
// other still reads the shared tables.
[[noreturn]] void end_run() {
    flush_all();
    if (void (*cleanup)() = g_exit_cleanup.load())
        cleanup();
    std::_Exit(1);
}

} // namespace

void set_exit_cleanup(void (*cleanup)()) {
    g_exit_cleanup = cleanup;
}

void pending_newline() {
    if (gv_line_pending.exchange(false))
        std::fputc('\n', stderr);
}

void warning(std::string_view text) {
    pending_newline();
    std::string line = "* Warning : \"";
    line.append(text);
    line += "\" \n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    flush_all();
    gv_line_pending = false;
}

void error(std::string_view text) {
    pending_newline();
    std::string line = "* Error : \"";
    line.append(text);
    line += "\" \n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    end_run();
}

void allocation_failed(std::string_view object, std::string_view function) {
    pending_newline();
    std::string line = "* Error : allocation failed \"";
    line.append(object);
    line += "\", function \"";
    line.append(function);
    line += "()\"\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    end_run();
}

} // namespace tarvik::common
