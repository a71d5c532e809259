// Messages on standard error: warnings, errors, allocation failures, the pending-line flag of the progress
// texts, the quoting of texts taken from outside, and the guard every thread besides the main one runs in.
#pragma once

#include "common/atomic_file.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tarvik::common {

// Set while a progress text without its final newline stands on standard error.
extern std::atomic<bool> gv_line_pending;

// Messages (standard error). Each writes the pending newline first. An error or an allocation failure ends
// the run with status 1 after removing the temporary files; when several threads fail at once, the first
// one writes its message and the others wait for the end. Neither allocates, so they work when memory is
// exhausted; the text of a warning or an error is written through the quoting rule below.
void warning(std::string_view text);            // "* Warning : \"text\" \n", then flush
[[noreturn]] void error(std::string_view text); // "* Error : \"text\" \n", exit 1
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

/* The one quoting rule for names and texts taken from outside (file names, arguments, record names) that a
 * message, the report or the output echoes: every byte that could act on a terminal or break a line is
 * written as \xHH (two upper-case hex digits): the control bytes 0x00-0x1F, DEL, the C1 controls
 * (U+0080-U+009F) and any byte that is not part of well-formed UTF-8. Everything else, accented letters
 * included, stays as it is, so a plain name is echoed unchanged. */
std::string printable(std::string_view text);
void write_printable(FILE* out, std::string_view text); // the same, written to `out` without allocating

/* An exception that no handler takes (std::bad_alloc out of a thread's work) ends the run with one report:
 * the allocation failure of "memory" in the calling thread's work, or the error of the exception's text.
 * No handler means no stack is unwound before the report: a thread that unwound its work would free what
 * the threads helping it still use (a helper's block of hits on the strand's stack) while they run on.
 * main installs the report as the terminate handler, before the run starts. */
void report_uncaught_exceptions();
// Names the calling thread's work in that report ("main" until a thread sets it).
void set_thread_work(const char* function);

/* The body of a thread that the run starts besides the main one. The signals that end the run are blocked
 * on it, so that they reach the main thread; an exception that leaves the body is reported as a failure of
 * `function`, the work it helps with, so the message is the same whatever thread ran out of memory. The
 * body is called with no handler around it (see report_uncaught_exceptions). */
template <class Body> void guarded_thread_body(const char* function, Body&& body) {
    block_run_signals();
    set_thread_work(function);
    body();
}

} // namespace tarvik::common
