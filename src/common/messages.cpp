// Warnings, errors and allocation failures on standard error, with the pending-newline rule of the
// progress dots.
#include "common/messages.h"

#include "common/atomic_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvik::common {

std::atomic<bool> gv_line_pending{false};

void flush_all() {
    std::fflush(nullptr);
}

namespace {

// Ends the run with status 1 after flushing every stream and removing the temporary files still open (the
// targets stay as they were). The static destructors are skipped: the end may come from one worker while the
// other still reads the shared tables.
[[noreturn]] void end_run() {
    flush_all();
    remove_temporary_files();
    std::_Exit(1);
}

} // namespace

void pending_newline() {
    if (gv_line_pending.exchange(false))
        std::fputc('\n', stderr);
}

namespace {
thread_local bool g_quiet = false;
thread_local int64_t g_withheld = 0;
} // namespace

void set_quiet(bool on) {
    g_quiet = on;
    g_withheld = 0;
}

bool quiet() {
    return g_quiet;
}

int64_t withheld_warnings() {
    return g_withheld;
}

void progress_dot() {
    if (g_quiet)
        return;
    std::fputc('.', stderr);
    std::fflush(stderr);
    gv_line_pending = true;
}

void warning(std::string_view text) {
    if (g_quiet) {
        ++g_withheld;
        return;
    }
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
