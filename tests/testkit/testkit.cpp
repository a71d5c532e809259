// Test helpers: process spawning, temporary files and sequence generators.
#include "testkit/testkit.h"

#include "common/params.h"
#include "stats/scoring.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs programs for the tests with their output caught in files, and builds the files, sequences
// and expected texts those tests compare against. The process runners all end in one spawn
// routine, which keeps its captures in a temporary directory and hands them back as strings with
// the exit status. The sequence generators draw from a caller-owned generator, so the same seed
// and the same order of calls give the same letters. Adding or dropping a single draw changes
// everything generated after it.
extern char** environ;

namespace testkit {

namespace {

// Runs argv[0] with the arguments; standard input, output and error as run_tarvik describes them.
run_result spawn(std::vector<std::string> all, int stdin_fd, const std::string& out_path) {
    // Holds the captured output, so it must outlive the read_file calls below; its destructor
    // deletes the files on every return path.
    temp_dir tmp;
    const std::string out = out_path.empty() ? tmp.path() + "/stdout" : out_path;
    const std::string err = tmp.path() + "/stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pointers refer to the strings in all, which must not be changed or resized until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    run_result r;
    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] must be a path. If it reports an error, the
    // result keeps status -1 and empty texts.
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0)
        return r;
    int st = 0;
    waitpid(pid, &st, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (out_path.empty())
        r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

} // namespace

run_result run_tarvik(const std::vector<std::string>& args, int stdin_fd, const std::string& out_path) {
    std::vector<std::string> all{TARVIK_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return spawn(all, stdin_fd, out_path);
}

run_result run_shell(const std::string& command) {
    return spawn({"/bin/sh", "-c", command}, -1, "");
}

// The list is pasted between single quotes in a shell command, so it must not contain one. A
// candidate that is missing makes the shell exit with a nonzero status, just like a failed import,
// and the next is tried.
std::string python_with(const std::string& modules) {
    for (const char* candidate : {"/usr/bin/python3", "python3"})
        if (run_shell(std::string(candidate) + " -c 'import " + modules + "'").status == 0)
            return candidate;
    return "";
}

temp_dir::temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvik-test-XXXXXX").string();
    // mkdtemp replaces the X letters in place, so tmpl holds the real name only after this call.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

temp_dir::~temp_dir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    // The stream is closed when the function returns, so the caller can open the file at once.
    std::ofstream f(p, std::ios::binary);
    f << content;
    return p;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> dir_entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string n = e->d_name; n != "." && n != "..")
                names.push_back(n);
        ::closedir(d);
    }
    // readdir gives no fixed order, and sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned file_mode(const std::string& path) {
    // Zeroed so that a failed stat yields mode 0.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string data_path(const std::string& name) {
    return std::string(TARVIK_TEST_DATA) + "/" + name;
}

// Empty pieces inside are kept: ",a," gives "" and "a", while an empty string gives no pieces.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> v;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep))
        v.push_back(item);
    return v;
}

std::string usage_text() {
    return read_file(data_path("usage.txt")) + read_file(data_path("usage_extensions.txt"));
}

std::string frame(const std::string& inner) {
    return "* Error : \" " + inner + " \"\n";
}

// Unlike frame, this puts no spaces inside the quotes but one before the newline.
std::string driver_error(const std::string& text) {
    return "* Error : \"" + text + "\" \n";
}

std::string random_dna(rng& r, size_t n) {
    static const char acgt[] = "ACGT";
    std::string s(n, 'A');
    for (auto& c : s)
        c = acgt[r.below(4)];
    return s;
}

std::string reverse_complement(const std::string& s) {
    std::string o(s.rbegin(), s.rend());
    for (auto& c : o) {
        switch (c) {
        case 'A':
            c = 'T';
            break;
        case 'C':
            c = 'G';
            break;
        case 'G':
            c = 'C';
            break;
        case 'T':
            c = 'A';
            break;
        case 'a':
            c = 't';
            break;
        case 'c':
            c = 'g';
            break;
        case 'g':
            c = 'c';
            break;
        case 't':
            c = 'a';
            break;
        // Other letters, such as N, stay as they are.
        default:
            break;
        }
    }
    return o;
}

std::string mutate(rng& r, const std::string& s, double sub, double indel) {
    static const char acgt[] = "ACGT";
    std::string o;
    o.reserve(s.size() + s.size() / 8);
    for (size_t i = 0; i < s.size(); ++i) {
        if (r.unit() < indel) {
            size_t len = 1;
            while (r.unit() < 0.5)
                ++len;
            if (r.below(2)) {
                for (size_t k = 0; k < len; ++k)
                    o += acgt[r.below(4)];
            } else {
                // Together with the loop's ++i this skips len letters: at i = 10 with len = 3,
                // letters 10 to 12 are dropped. An insertion instead falls through, so the letter
                // at i still follows the new ones.
                i += len - 1;
                continue;
            }
        }
        char c = s[i];
        if (r.unit() < sub) {
            // With this numbering, flipping bit 1 is a transition (A 0 to G 2) and flipping bit 0
            // a transversion (A to C 1, or T 3 with bit 1 flipped too), so the letter always
            // changes. Anything but A, C or G counts as T.
            int code = c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3;
            // transitions (A<->G, C<->T) twice as often as each of the two transversions taken together
            if (r.below(3) < 2)
                code ^= 2;
            else
                code = (code ^ 1) ^ (r.below(2) ? 2 : 0);
            c = acgt[code];
        }
        o += c;
    }
    return o;
}

std::string fasta(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string o;
    for (auto& [name, seq] : records) {
        o += ">" + name + "\n";
        for (size_t i = 0; i < seq.size(); i += 60)
            o += seq.substr(i, 60) + "\n";
    }
    return o;
}

const tarvik::stats::scoring& current_scoring() {
    static tarvik::stats::scoring s;
    // Assigning to the one static record keeps its address but changes what earlier references
    // see.
    s = tarvik::stats::make_scoring(tarvik::gp(), tarvik::gv());
    return s;
}

std::string report_counters(const std::string& err) {
    // The last occurrence counts; without one the result is empty.
    const size_t at = err.rfind("* Statistical parameters");
    std::istringstream in(at == std::string::npos ? std::string() : err.substr(at));
    std::string kept, line;
    while (std::getline(in, line))
        if (line.find("cpu-time") == std::string::npos && line.find("real-time") == std::string::npos)
            kept += line + "\n";
    return kept;
}

} // namespace testkit
