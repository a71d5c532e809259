// Messages on standard error: warnings, errors, allocation failures, and the pending-line flag of the
// progress texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tarvik::common {

// Set while a progress text without its final newline stands on standard error.
extern std::atomic<bool> gv_line_pending;

// Messages (standard error). Each writes the pending newline first.
void warning(std::string_view text);            // "* Warning : \"text\" \n", then flush
[[noreturn]] void error(std::string_view text); // "* Error : \"text\" \n", exit 1 (temporary files removed)
[[noreturn]] void allocation_failed(std::string_view object, std::string_view function);
void pending_newline(); // writes "\n" when gv_line_pending is set and clears it
// One progress dot, flushed; sets gv_line_pending. Nothing while the calling thread is quiet.
void progress_dot();
// Quiet mode of the calling thread, for work whose results may yet be discarded: warnings and dots are
// withheld, and the warnings counted, so the caller can tell whether the run wrote anything but dots.
void set_quiet(bool on);
bool quiet();
int64_t withheld_warnings(); // warnings withheld on this thread since set_quiet(true)
void flush_all();            // flushes every output stream

} // namespace tarvik::common
