// Messages on standard error: warnings, errors, allocation failures, and the pending-line flag of the
// progress texts.
#pragma once

#include <atomic>
#include <string_view>

namespace tarvik::common {

// Set while a progress text without its final newline stands on standard error.
extern std::atomic<bool> gv_line_pending;

// Messages (standard error). Each writes the pending newline first.
void warning(std::string_view text);            // "* Warning : \"text\" \n", then flush
[[noreturn]] void error(std::string_view text); // "* Error : \"text\" \n", exit 1 (temporary files removed)
[[noreturn]] void allocation_failed(std::string_view object, std::string_view function);
void pending_newline(); // writes "\n" when gv_line_pending is set and clears it
void flush_all();       // flushes every output stream

} // namespace tarvik::common
