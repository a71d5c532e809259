// Files written through a temporary file beside the target and renamed over it: the table of open
// temporaries, the handler of the signals that end the run, which removes them, and the commit of several
// files together.
#include "common/atomic_file.h"

#include "common/messages.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvik::common {

namespace {

// A signal of the run and its name in the interrupt message.
struct run_signal {
    int number;
    const char* name;
};

// Signals that come from outside the run's work (a user, a limit, a closed pipe): blocked on every thread
// but the main one, and on the main one while it puts the files in place.
constexpr run_signal async_signals[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"}, {SIGIO, "SIGIO"},
#if defined(SIGPWR)
    {SIGPWR, "SIGPWR"},
#endif
#if defined(SIGSTKFLT)
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
};

/* Signals the run raises on itself (a fault, abort after an uncaught exception), which a thread cannot
 * block. A sanitizer reports SEGV, BUS, FPE and ILL with its own handler, which stays in place. */
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARVIK_SANITIZER_SIGNALS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARVIK_SANITIZER_SIGNALS 1
#endif
constexpr run_signal fault_signals[] = {
    {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},
#if !defined(TARVIK_SANITIZER_SIGNALS)
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"},
#endif
};

constexpr int named_count = std::size(async_signals) + std::size(fault_signals);
constexpr int max_handled = named_count + 64; // the real-time signals beside the named ones

/* One open temporary file. `path` (a heap copy) is non-null while the file may still be removed; whoever
 * exchanges it for null owns it: the handler and the exits remove the file, commit and abandon also free the
 * copy. `label` and `target` are written before `path` is set and cleared only after it was taken, so the
 * handler reads `label` only while no one else touches it. Opened and released by the main thread alone,
 * with the run's signals blocked. */
struct temporary_slot {
    std::atomic<char*> path{nullptr};
    std::string label;  // the file in the interrupt message: `output file "r.txt"`
    std::string target; // the path the temporary file is renamed to (a symbolic link resolved)
};

static_assert(std::atomic<char*>::is_always_lock_free);
constexpr int slot_count = 8;
temporary_slot g_slots[slot_count];
int g_open_count = 0; // slots in use; the handler is installed while it is not 0
// The signals handled while a temporary file is open, with their dispositions before.
struct installed_handler {
    int number = 0;
    struct sigaction previous {};
};
installed_handler g_installed[max_handled];
int g_installed_count = 0;
std::atomic<bool> g_interrupted{false};

void write_text(const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, size);
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0) {
            text += n;
            size -= static_cast<size_t>(n);
        }
    }
}

void write_text(const char* text) {
    write_text(text, std::strlen(text));
}

// The signal's name: SIGINT, or SIGRTMIN+n for a real-time signal (written into `buffer`).
const char* signal_name(int sig, char (&buffer)[16]) {
    for (const run_signal& s : async_signals)
        if (s.number == sig)
            return s.name;
    for (const run_signal& s : fault_signals)
        if (s.number == sig)
            return s.name;
    std::memcpy(buffer, "SIGRTMIN+", 9);
    int n = sig - SIGRTMIN, at = 9;
    char digits[4];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < 3);
    while (count > 0)
        buffer[at++] = digits[--count];
    buffer[at] = '\0';
    return buffer;
}

/* On a signal of the run while a temporary file exists: remove each one, saying so on standard error, then
 * end the process by the same signal with its default action, so that the caller sees how the run ended (a
 * shell reports 128 + the signal number). Only async-signal-safe calls: unlink, write, strlen, memcpy,
 * signal, raise. */
extern "C" void on_interrupt(int sig) {
    const int saved_errno = errno;
    if (!g_interrupted.exchange(true)) {
        char buffer[16];
        const char* name = signal_name(sig, buffer);
        bool first = true;
        for (temporary_slot& s : g_slots) {
            char* path = s.path.exchange(nullptr);
            if (!path)
                continue;
            ::unlink(path);
            if (first && gv_line_pending.load())
                write_text("\n");
            first = false;
            write_text("* Error : \"run interrupted by ");
            write_text(name);
            write_text(": ");
            write_text(s.label.data(), s.label.size());
            write_text(" is left as it was\" \n");
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = saved_errno;
}

// The asynchronous signals of the run, the real-time ones included.
sigset_t async_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const run_signal& s : async_signals)
        sigaddset(&set, s.number);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&set, s);
    return set;
}

void block_signals(sigset_t& previous) {
    const sigset_t set = async_set();
    pthread_sigmask(SIG_BLOCK, &set, &previous);
}

void restore_mask(const sigset_t& previous) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Installs the handler for one signal unless it is ignored (a run started with nohup keeps ignoring HUP).
void install_handler(int sig, const sigset_t& mask) {
    struct sigaction old {};
    if (g_installed_count == max_handled || sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sa.sa_mask = mask;
    installed_handler& h = g_installed[g_installed_count];
    if (sigaction(sig, &sa, &h.previous) == 0) {
        h.number = sig;
        ++g_installed_count;
    }
}

void install_handlers() {
    sigset_t mask = async_set();
    for (const run_signal& s : fault_signals)
        sigaddset(&mask, s.number);
    for (const run_signal& s : async_signals)
        install_handler(s.number, mask);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        install_handler(s, mask);
    for (const run_signal& s : fault_signals)
        install_handler(s.number, mask);
}

void remove_handlers() {
    for (int k = 0; k < g_installed_count; ++k)
        sigaction(g_installed[k].number, &g_installed[k].previous, nullptr);
    g_installed_count = 0;
}

// The mode a file created by fopen would get: 0666 without the bits of the umask.
mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The file a write to `path` replaces: the target of a symbolic link, so that the link itself stays.
std::string resolved_target(const std::string& path) {
    struct stat link_stat {};
    if (::lstat(path.c_str(), &link_stat) == 0 && S_ISLNK(link_stat.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string target = real;
            std::free(real);
            return target;
        }
    }
    return path;
}

// The temporary file's name pattern: in the target's directory, so that the rename stays within one file
// system; hidden and bounded in length.
std::string temporary_pattern(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return dir + "." + base.substr(0, 200) + ".XXXXXX";
}

} // namespace

/* The descriptor under a stream of open_file, and the errno value of its first failed write: stdio keeps
 * only an error flag, and the reason (the file size limit, a full disk) is what the user needs to hear. */
struct file_sink {
    int fd = -1;
    int first_error = 0;
};

namespace {

ssize_t sink_write(void* cookie, const char* data, size_t size) {
    auto* s = static_cast<file_sink*>(cookie);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(s->fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (s->first_error == 0)
                s->first_error = n < 0 ? errno : EIO;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

int sink_close(void* cookie) {
    auto* s = static_cast<file_sink*>(cookie);
    const int r = ::close(s->fd);
    delete s;
    return r;
}

// A buffered stream that writes to fd (closed with the stream); null when it cannot be made.
FILE* open_sink(int fd, file_sink*& sink) {
    sink = new (std::nothrow) file_sink{fd, 0};
    FILE* s = sink ? ::fopencookie(sink, "w", {nullptr, sink_write, nullptr, sink_close}) : nullptr;
    if (!s) {
        delete sink;
        sink = nullptr;
    }
    return s;
}

int open_in_place(const std::string& path, atomic_file& f) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    f.stream = open_sink(fd, f.sink);
    if (!f.stream) {
        ::close(fd);
        return ENOMEM;
    }
    f.slot = -1;
    return 0;
}

// Takes a free slot for the temporary file `temp` (signals blocked); -1 when every slot is in use.
int take_slot(const std::string& temp, const std::string& label, const std::string& target) {
    for (int k = 0; k < slot_count; ++k) {
        temporary_slot& s = g_slots[k];
        if (s.path.load() || !s.label.empty())
            continue;
        char* kept = ::strdup(temp.c_str());
        if (!kept)
            return -1;
        s.label = label.empty() ? "file" : label;
        s.target = target;
        s.path = kept;
        if (g_open_count++ == 0)
            install_handlers();
        static const bool registered = std::atexit(remove_temporary_files) == 0; // exits through std::exit
        (void)registered;
        return k;
    }
    return -1;
}

// Gives the slot back, removing its temporary file when `remove` is set (signals blocked). A slot whose path
// an exit or the handler has taken stays as it is: the process is ending.
void release_slot(int k, bool remove) {
    temporary_slot& s = g_slots[k];
    char* path = s.path.exchange(nullptr);
    if (!path)
        return;
    if (remove)
        ::unlink(path);
    std::free(path);
    s.label.clear();
    s.target.clear();
    if (--g_open_count == 0)
        remove_handlers();
}

} // namespace

int open_file(const std::string& path, const std::string& label, in_place_rule rule, atomic_file& f) {
    f = {};
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const bool in_place = rule == in_place_rule::write_in_place;
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (::access(path.c_str(), W_OK) != 0)
            return errno != 0 ? errno : EACCES;
        // A device or a FIFO is written in place: it cannot be replaced, and it holds nothing to lose.
        if (!S_ISREG(st.st_mode))
            return in_place ? open_in_place(path, f) : EINVAL;
    }
    const std::string target = resolved_target(path);
    std::string temp = temporary_pattern(target);

    sigset_t mask;
    block_signals(mask);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        restore_mask(mask);
        // A writable file in a directory that takes no new file.
        return exists && in_place ? open_in_place(path, f) : code;
    }
    // The file that replaces the target keeps the target's mode and owner (a new one: fopen's mode).
    if (exists) {
        ::fchmod(fd, st.st_mode & 07777);
        [[maybe_unused]] const int owner = ::fchown(fd, st.st_uid, st.st_gid);
    } else {
        ::fchmod(fd, creation_mode());
    }
    file_sink* sink = nullptr;
    FILE* s = open_sink(fd, sink);
    const int slot = s ? take_slot(temp, label, target) : -1;
    if (slot < 0) {
        if (s)
            std::fclose(s);
        else
            ::close(fd);
        ::unlink(temp.c_str());
        restore_mask(mask);
        return ENOMEM;
    }
    restore_mask(mask);
    f.stream = s;
    f.slot = slot;
    f.sink = sink;
    return 0;
}

namespace {

// Flushes, syncs (a temporary file reaches the disk before it replaces the target) and closes the stream;
// f.stream and f.sink become null and f.slot stays. 0, or the errno value of the first failure.
int complete_file(atomic_file& f) {
    FILE* s = f.stream;
    file_sink* const sink = f.sink;
    f.stream = nullptr;
    f.sink = nullptr;
    int code = std::fflush(s) != 0 || std::ferror(s) ? EIO : 0;
    if (sink && sink->first_error != 0)
        code = sink->first_error;
    if (code == 0 && f.slot >= 0 && sink && ::fsync(sink->fd) != 0)
        code = errno;
    if (std::fclose(s) != 0 && code == 0)
        code = errno != 0 ? errno : EIO;
    return code;
}

// Renames a completed temporary file over its target and gives its slot back (signals blocked); 0 or the
// errno value (EINTR when an exit took the file meanwhile).
int rename_completed(atomic_file& f) {
    const int slot = f.slot;
    f = {};
    if (slot < 0)
        return 0;
    const char* temp = g_slots[slot].path.load();
    int code = 0;
    if (!temp)
        code = EINTR;
    else if (::rename(temp, g_slots[slot].target.c_str()) != 0)
        code = errno;
    release_slot(slot, code != 0);
    return code;
}

} // namespace

commit_status commit_file(atomic_file& f, int& code) {
    atomic_file* const one[1] = {&f};
    const commit_result r = commit_files(one, false);
    code = r.code;
    return r.status;
}

commit_result commit_files(std::span<atomic_file* const> files, bool hold_signals) {
    commit_result r;
    for (size_t k = 0; k < files.size(); ++k) {
        if (!files[k]->stream)
            continue;
        if (const int code = complete_file(*files[k]); code != 0 && r.code == 0) {
            r = {commit_status::write_failed, k, code};
        }
    }
    if (r.status == commit_status::write_failed) {
        for (atomic_file* f : files)
            abandon_file(*f); // the completed ones have no stream left, only their temporary file
        return r;
    }
    sigset_t mask;
    block_signals(mask);
    for (size_t k = 0; k < files.size(); ++k) {
        if (r.status == commit_status::committed) {
            if (const int code = rename_completed(*files[k]); code != 0)
                r = {commit_status::rename_failed, k, code};
        } else {
            if (files[k]->slot >= 0)
                release_slot(files[k]->slot, true);
            *files[k] = {};
        }
    }
    if (!hold_signals)
        restore_mask(mask);
    return r;
}

void abandon_file(atomic_file& f) {
    if (f.stream)
        std::fclose(f.stream);
    if (f.slot >= 0) {
        sigset_t mask;
        block_signals(mask);
        release_slot(f.slot, true);
        restore_mask(mask);
    }
    f = {};
}

void prepare_signals() {
    struct sigaction old {};
    if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
        ::signal(SIGXFSZ, SIG_IGN);
}

void block_run_signals() {
    sigset_t previous;
    block_signals(previous);
}

void remove_temporary_files() {
    for (temporary_slot& s : g_slots)
        if (char* path = s.path.exchange(nullptr))
            ::unlink(path);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    const bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
    if (ea || eb)
        return ea && eb && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Directory and last name of a path.
    auto split = [](const std::string& p) {
        const size_t slash = p.find_last_of('/');
        if (slash == std::string::npos)
            return std::pair<std::string, std::string>(".", p);
        return std::pair<std::string, std::string>(slash == 0 ? "/" : p.substr(0, slash),
                                                   p.substr(slash + 1));
    };
    const auto [dir_a, name_a] = split(a);
    const auto [dir_b, name_b] = split(b);
    struct stat da {
    }, db{};
    return name_a == name_b && ::stat(dir_a.c_str(), &da) == 0 && ::stat(dir_b.c_str(), &db) == 0 &&
           da.st_dev == db.st_dev && da.st_ino == db.st_ino;
}

} // namespace tarvik::common
