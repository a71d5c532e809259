// Warnings, errors and allocation failures on standard error, with the pending-newline rule of the
// progress dots; the quoting of texts taken from outside; the end of a run from any thread.
#include "common/messages.h"

#include "common/atomic_file.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <unistd.h>

namespace tarvik::common {

std::atomic<bool> gv_line_pending{false};

void flush_all() {
    std::fflush(nullptr);
}

namespace {

std::atomic<bool> g_ending{false}; // a thread is ending the run

// The first thread to end the run goes on to write its message; any other one waits here for the end, so
// that two threads failing at once give one message.
void claim_end() {
    if (g_ending.exchange(true))
        for (;;)
            ::pause();
}

// Ends the run with status 1 after flushing every stream and removing the temporary files still open (the
// targets stay as they were). The static destructors are skipped: the end may come from one thread while
// others still read the shared tables.
[[noreturn]] void end_run() {
    flush_all();
    remove_temporary_files();
    std::_Exit(1);
}

void put(FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// Calls emit(piece) for the pieces of `text` under the quoting rule (messages.h), in order.
template <class Emit> void quote(std::string_view text, Emit emit) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t plain = 0; // start of the bytes not yet emitted that stay as they are
    auto escape = [&](size_t at, size_t count) {
        static constexpr char digits[] = "0123456789ABCDEF";
        if (at > plain)
            emit(text.substr(plain, at - plain));
        for (size_t k = at; k < at + count; ++k) {
            const char code[4] = {'\\', 'x', digits[s[k] >> 4], digits[s[k] & 15]};
            emit(std::string_view(code, 4));
        }
        plain = at + count;
    };
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F)
                escape(i, 1);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence led by b and the range of its second byte.
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            len = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4)
            len = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        bool ok = len > 0 && i + len <= n && s[i + 1] >= lo && s[i + 1] <= hi;
        for (size_t k = 2; ok && k < len; ++k)
            ok = s[i + k] >= 0x80 && s[i + k] <= 0xBF;
        if (!ok) {
            escape(i, 1);
            ++i;
        } else {
            if (b == 0xC2 && s[i + 1] <= 0x9F) // a C1 control
                escape(i, 2);
            i += len;
        }
    }
    if (plain < n)
        emit(text.substr(plain));
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    quote(text, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

void write_printable(FILE* out, std::string_view text) {
    quote(text, [out](std::string_view piece) { put(out, piece); });
}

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

// The message pieces are written under the stream's lock, so that no other thread's output cuts into them.
void warning(std::string_view text) {
    if (g_quiet) {
        ++g_withheld;
        return;
    }
    flockfile(stderr);
    pending_newline();
    put(stderr, "* Warning : \"");
    write_printable(stderr, text);
    put(stderr, "\" \n");
    funlockfile(stderr);
    flush_all();
    gv_line_pending = false;
}

void error(std::string_view text) {
    claim_end();
    flockfile(stderr);
    pending_newline();
    put(stderr, "* Error : \"");
    write_printable(stderr, text);
    put(stderr, "\" \n");
    funlockfile(stderr);
    end_run();
}

void allocation_failed(std::string_view object, std::string_view function) {
    claim_end();
    flockfile(stderr);
    pending_newline();
    put(stderr, "* Error : allocation failed \"");
    put(stderr, object);
    put(stderr, "\", function \"");
    put(stderr, function);
    put(stderr, "()\"\n");
    funlockfile(stderr);
    end_run();
}

namespace {

thread_local const char* g_thread_work = "main";

[[noreturn]] void on_terminate() noexcept {
    if (!std::current_exception())
        error("unexpected failure");
    try {
        throw;
    } catch (const std::bad_alloc&) {
        allocation_failed("memory", g_thread_work);
    } catch (const std::exception& e) {
        error(e.what());
    } catch (...) {
        error("unexpected failure");
    }
}

} // namespace

void report_uncaught_exceptions() {
    std::set_terminate(on_terminate);
}

void set_thread_work(const char* function) {
    g_thread_work = function;
}

} // namespace tarvik::common
