// Files written through a temporary file beside the target and renamed over it: the table of open
// temporaries, the handler of INT, TERM and HUP that removes them, and the exits that do the same.
#include "common/atomic_file.h"

#include "common/messages.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvik::common {

namespace {

constexpr int handled_signals[3] = {SIGINT, SIGTERM, SIGHUP};
constexpr const char* signal_names[3] = {"SIGINT", "SIGTERM", "SIGHUP"};

/* One open temporary file. `path` (a heap copy) is non-null while the file may still be removed; whoever
 * exchanges it for null owns it: the handler and the exits remove the file, commit and abandon also free the
 * copy. `label` and `target` are written before `path` is set and cleared only after it was taken, so the
 * handler reads `label` only while no one else touches it. Opened and released by the main thread alone,
 * while no worker thread exists, with the handled signals blocked. */
struct temporary_slot {
    std::atomic<char*> path{nullptr};
    std::string label;  // the file in the interrupt message: `output file "r.txt"`
    std::string target; // the path the temporary file is renamed to (a symbolic link resolved)
};

static_assert(std::atomic<char*>::is_always_lock_free);
constexpr int slot_count = 8;
temporary_slot g_slots[slot_count];
int g_open_count = 0;           // slots in use; the handler is installed while it is not 0
struct sigaction g_previous[3]; // dispositions before the handler, restored once no temporary file is open
bool g_installed[3] = {false, false, false};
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

/* On INT, TERM or HUP while a temporary file exists: remove each one, saying so on standard error, then end
 * the process by the same signal with its default action, so that the caller sees how the run ended (a shell
 * reports 128 + the signal number). Only async-signal-safe calls: unlink, write, strlen, signal, raise. */
extern "C" void on_interrupt(int sig) {
    int k = 0;
    while (k < 2 && handled_signals[k] != sig)
        ++k;
    if (!g_interrupted.exchange(true)) {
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
            write_text(signal_names[k]);
            write_text(": ");
            write_text(s.label.data(), s.label.size());
            write_text(" is left as it was\" \n");
        }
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
void install_handlers() {
    for (int k = 0; k < 3; ++k) {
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

int open_in_place(const std::string& path, atomic_file& f) {
    errno = 0;
    FILE* s = std::fopen(path.c_str(), "w");
    if (!s)
        return errno != 0 ? errno : EIO;
    f.stream = s;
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
    FILE* s = ::fdopen(fd, "w");
    const int code = s ? 0 : errno;
    const int slot = s ? take_slot(temp, label, target) : -1;
    if (slot < 0) {
        if (s)
            std::fclose(s);
        else
            ::close(fd);
        ::unlink(temp.c_str());
        restore_mask(mask);
        return code != 0 ? code : ENOMEM;
    }
    restore_mask(mask);
    f.stream = s;
    f.slot = slot;
    return 0;
}

commit_status commit_file(atomic_file& f, int& code) {
    FILE* s = f.stream;
    const int slot = f.slot;
    f = {};
    code = 0;
    bool failed = std::ferror(s) != 0;
    if (!failed && std::fflush(s) != 0) {
        failed = true;
        code = errno;
    }
    // A temporary file reaches the disk before it replaces the target.
    if (!failed && slot >= 0 && ::fsync(::fileno(s)) != 0) {
        failed = true;
        code = errno;
    }
    if (std::fclose(s) != 0 && !failed) {
        failed = true;
        code = errno;
    }
    if (failed && code == 0)
        code = EIO;
    if (slot < 0)
        return failed ? commit_status::write_failed : commit_status::committed;

    sigset_t mask;
    block_signals(mask);
    commit_status status = commit_status::write_failed;
    if (!failed) {
        const char* temp = g_slots[slot].path.load();
        if (temp && ::rename(temp, g_slots[slot].target.c_str()) == 0) {
            status = commit_status::committed;
        } else {
            status = commit_status::rename_failed;
            code = temp ? errno : EINTR;
        }
    }
    release_slot(slot, status != commit_status::committed);
    restore_mask(mask);
    return status;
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
