// The -o file: written to a temporary file beside the target and renamed over it only once the run has
// succeeded, so that an error or an interrupt (INT, TERM, HUP) leaves the target as it was. Also the guard
// that gives descriptors 0 to 2 a file before the run opens anything.
#include "driver/driver.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::driver {

namespace {

constexpr int handled_signals[3] = {SIGINT, SIGTERM, SIGHUP};
constexpr const char* signal_names[3] = {"SIGINT", "SIGTERM", "SIGHUP"};

// The temporary file while it may still be discarded (heap copy of its path); the signal handler reads it.
static_assert(std::atomic<char*>::is_always_lock_free);
std::atomic<char*> g_temp_path{nullptr};
std::string g_target;               // the path the temporary file is renamed to
std::string g_interrupt_message[3]; // per handled signal, built before the handler is installed
struct sigaction g_previous[3];     // dispositions before the handler, restored once the file is in place
bool g_installed[3] = {false, false, false};
std::atomic<bool> g_interrupted{false};

/* On INT, TERM or HUP while the temporary file exists: remove it, say so on standard error, then end the
 * process by the same signal with its default action, so that the caller sees how the run ended (a shell
 * reports 128 + the signal number). Only async-signal-safe calls: unlink, write, signal, raise. */
extern "C" void on_interrupt(int sig) {
    int k = 0;
    while (k < 2 && handled_signals[k] != sig)
        ++k;
    if (!g_interrupted.exchange(true)) {
        if (char* path = g_temp_path.exchange(nullptr))
            ::unlink(path);
        if (gv_line_pending.load()) {
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
        }
        const std::string& m = g_interrupt_message[k];
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, m.data(), m.size());
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void block_signals(sigset_t& previous) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : handled_signals)
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
}

void restore_mask(const sigset_t& previous) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Installs the handler for the signals that are not ignored (a run started with nohup keeps ignoring HUP).
void install_handlers(const std::string& target) {
    for (int k = 0; k < 3; ++k) {
        g_interrupt_message[k] = "* Error : \"run interrupted by " + std::string(signal_names[k]) +
                                 ": output file \"" + target + "\" is left as it was\" \n";
        struct sigaction old {};
        if (sigaction(handled_signals[k], nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        for (int s : handled_signals)
            sigaddset(&sa.sa_mask, s);
        if (sigaction(handled_signals[k], &sa, &g_previous[k]) == 0)
            g_installed[k] = true;
    }
}

void remove_handlers() {
    for (int k = 0; k < 3; ++k)
        if (g_installed[k]) {
            sigaction(handled_signals[k], &g_previous[k], nullptr);
            g_installed[k] = false;
        }
}

// The mode a file created by fopen would get: 0666 without the bits of the umask.
mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

FILE* open_in_place(const std::string& path) {
    return std::fopen(path.c_str(), "w");
}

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

bool open_output(const run_parameters& p, run_values& v, parse_error& err) {
    if (p.gp_output_path.empty()) {
        v.gp_output = stdout;
        return true;
    }
    const std::string& path = p.gp_output_path;
    auto cannot_create = [&err, &path] {
        err = {"Can't create output file \"", path, "\""};
        return false;
    };
    struct stat out_stat {};
    const bool exists = ::stat(path.c_str(), &out_stat) == 0;
    if (exists) {
        for (const std::string& name : p.gp_file_names) {
            struct stat in_stat {};
            if (::stat(name.c_str(), &in_stat) == 0 && in_stat.st_dev == out_stat.st_dev &&
                in_stat.st_ino == out_stat.st_ino) {
                err = {"Output file \"", path, "\" is an input file: it would be overwritten"};
                return false;
            }
        }
        if (S_ISDIR(out_stat.st_mode) || ::access(path.c_str(), W_OK) != 0)
            return cannot_create();
        if (!S_ISREG(out_stat.st_mode)) {
            // A device or a FIFO is written in place: it cannot be replaced, and it holds nothing to lose.
            FILE* f = open_in_place(path);
            if (!f)
                return cannot_create();
            v.gp_output = f;
            return true;
        }
    }

    // The temporary file goes into the directory of the file itself (a symbolic link is followed), so
    // that the final rename stays within one file system. Its name is hidden and bounded in length.
    std::string target = path;
    struct stat link_stat {};
    if (::lstat(path.c_str(), &link_stat) == 0 && S_ISLNK(link_stat.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "." + base.substr(0, 200) + ".XXXXXX";

    sigset_t mask;
    block_signals(mask);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        restore_mask(mask);
        // A writable file in a directory that takes no new file: written in place, as it always was.
        FILE* f = exists ? open_in_place(path) : nullptr;
        if (!f)
            return cannot_create();
        v.gp_output = f;
        return true;
    }
    // The file that replaces the target keeps the target's mode and owner (a new one: fopen's mode).
    if (exists) {
        ::fchmod(fd, out_stat.st_mode & 07777);
        [[maybe_unused]] const int owner = ::fchown(fd, out_stat.st_uid, out_stat.st_gid);
    } else {
        ::fchmod(fd, creation_mode());
    }
    FILE* f = ::fdopen(fd, "w");
    char* kept = f ? ::strdup(temp.c_str()) : nullptr;
    if (!kept) {
        if (f)
            std::fclose(f);
        else
            ::close(fd);
        ::unlink(temp.c_str());
        restore_mask(mask);
        return cannot_create();
    }
    g_target = target;
    g_temp_path = kept;
    install_handlers(path);
    static const bool registered = std::atexit(discard_output) == 0; // the exits through std::exit
    (void)registered;
    restore_mask(mask);
    v.gp_output = f;
    return true;
}

bool publish_output(std::string& reason) {
    sigset_t mask;
    block_signals(mask);
    bool ok = true;
    if (char* temp = g_temp_path.load()) {
        ok = ::rename(temp, g_target.c_str()) == 0;
        if (ok) {
            g_temp_path = nullptr;
            std::free(temp);
            remove_handlers();
        } else {
            reason = std::strerror(errno);
        }
    }
    restore_mask(mask);
    return ok;
}

void discard_output() {
    if (char* temp = g_temp_path.exchange(nullptr))
        ::unlink(temp);
}

} // namespace tarvik::driver
