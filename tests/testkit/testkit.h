// Test helpers: run the built binary, write temporary files, generate related sequences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::stats {
struct scoring;
}

namespace testkit {

// The scoring record of the process's current run parameters and values, rebuilt at every call. It is one
// record for the whole test program, so records that hold its address follow what a test sets afterwards
// once it is called again.
const tarvik::stats::scoring& current_scoring();

// Result of one run of the tarvik binary.
struct run_result {
    int status = -1; // exit status, or -1 when the process did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the built binary with the given arguments (no shell involved). Standard input is `stdin_fd` when
// it is 0 or more, else /dev/null; standard output goes to `out_path` when given (then `out` stays empty),
// else it is captured.
run_result run_tarvik(const std::vector<std::string>& args, int stdin_fd = -1,
                      const std::string& out_path = "");

// Runs `command` with /bin/sh -c, standard input /dev/null, standard output and error captured.
run_result run_shell(const std::string& command);
// The first python3 that imports `modules` (a comma-separated list): the system's first, since another
// python3 on the PATH may lack the Debian packages' modules; "" when none does.
std::string python_with(const std::string& modules);

// A fresh temporary directory, removed with its contents when the object goes away.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `content` to a file of this directory and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

std::string read_file(const std::string& path);
std::vector<std::string> dir_entries(const std::string& dir); // the names in dir but "." and "..", sorted
unsigned file_mode(const std::string& path);                  // permission bits (07777) of the file
std::string data_path(const std::string& name);               // a file of tests/data
// The pieces of `s` between the separators (a trailing separator ends the last piece).
std::vector<std::string> split(const std::string& s, char sep);

// Texts the binary prints on standard error: the whole -h text (the classic usage, then the block of
// extension options), the command-line error frame around `inner`, and the run's error line.
std::string usage_text();
std::string frame(const std::string& inner);
std::string driver_error(const std::string& text);

// Deterministic sequence generation (xorshift, seeded).
class rng {
  public:
    explicit rng(uint64_t seed) : s_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    uint64_t below(uint64_t n) { return next() % n; }
    double unit() { return (next() >> 11) * (1.0 / 9007199254740992.0); }

  private:
    uint64_t s_;
};

std::string random_dna(rng& r, size_t n);
std::string reverse_complement(const std::string& s);
// Copy of s with substitutions at rate `sub` (transition:transversion 2:1) and indels at rate `indel`
// (lengths geometric with mean 2, insertions and deletions alike).
std::string mutate(rng& r, const std::string& s, double sub, double indel);
// FASTA text of named records, 60 letters a line.
std::string fasta(const std::vector<std::pair<std::string, std::string>>& records);

// The run report of a standard error text from its separator line on, without the lines of processor and
// real time: the counters that must not depend on threads or kernels.
std::string report_counters(const std::string& err);

} // namespace testkit
