// The files a run writes (-o, --dotplot, --merge-keys, --write-composition): checked against the inputs and
// against one another and opened under temporary names before the inputs are read, written during the run,
// and put in place together at its end (the atomic-file facility of common/); and the guard that gives
// descriptors 0 to 2 a file before the run opens anything.
#include "common/atomic_file.h"
#include "driver/driver.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvik::driver {

namespace {

// One file the run may write. The entries are checked, opened, named in messages and put in place in the
// order of the table.
struct written_target {
    written_file kind;
    const char* label;   // in messages: "dot plot file"
    const char* capital; // at the start of a refusal: "Dot plot file"
    std::string run_parameters::*path;
    common::in_place_rule rule; // a device or FIFO: written in place, or refused (a picture goes to a file)
    common::atomic_file file;
};

// clang-format off
std::array<written_target, 4> g_targets = {{
    {written_file::output,      "output file",      "Output file",      &run_parameters::gp_output_path,       common::in_place_rule::write_in_place, {}},
    {written_file::dotplot,     "dot plot file",    "Dot plot file",    &run_parameters::gp_dotplot_path,      common::in_place_rule::refuse,         {}},
    {written_file::merge_keys,  "merge-keys file",  "Merge-keys file",  &run_parameters::merge_keys_path,      common::in_place_rule::write_in_place, {}},
    {written_file::composition, "composition file", "Composition file", &run_parameters::composition_out_path, common::in_place_rule::write_in_place, {}},
}};
// clang-format on

bool g_stdout_closed = false; // descriptor 1 was closed when the run started

std::string quoted(const std::string& path) {
    std::string out = "\"";
    out += printable(path);
    out += '"';
    return out;
}

/* Whether an existing regular file holds sequence data: gzip data, or a first byte that is not blank and is
 * '>' or '@' (FASTA, FASTQ). A device or FIFO is not read. */
bool holds_sequence_data(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool sequence = false;
    const int b0 = std::fgetc(f);
    if (b0 == 0x1F) {
        sequence = std::fgetc(f) == 0x8B;
    } else {
        int b = b0;
        while (b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\v' || b == '\f')
            b = std::fgetc(f);
        sequence = b == '>' || b == '@';
    }
    std::fclose(f);
    return sequence;
}

// Two targets that are one file clash, unless it is a character device (/dev/null), which takes both.
bool clash(const std::string& a, const std::string& b) {
    struct stat st {};
    return common::same_file(a, b) && !(::stat(a.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
}

// Why the target cannot be written, checked before any file is made; false with the refusal in err.
bool check_target(const run_parameters& p, const written_target& t, size_t index, parse_error& err) {
    const std::string& path = p.*t.path;
    std::vector<std::string> inputs = p.gp_file_names;
    if (!p.composition_in_path.empty())
        inputs.push_back(p.composition_in_path);
    for (const std::string& in : inputs)
        if (common::same_file(path, in)) {
            err = {t.capital + std::string(" \""), printable(path),
                   "\" is an input file: it would be overwritten"};
            return false;
        }
    for (size_t k = 0; k < index; ++k) {
        const std::string& other = p.*g_targets[k].path;
        if (!other.empty() && clash(path, other)) {
            err = {t.capital + std::string(" \""), printable(path),
                   "\" is also the " + std::string(g_targets[k].label)};
            return false;
        }
    }
    if (holds_sequence_data(path)) {
        err = {t.capital + std::string(" \""), printable(path),
               "\" holds sequence data: it would be overwritten (remove it or name another file)"};
        return false;
    }
    return true;
}

// The refusal of a target that cannot be created; -o keeps the classic text, without the reason.
parse_error cannot_create(const written_target& t, const std::string& path, int code) {
    if (t.kind == written_file::output)
        return {"Can't create output file \"", printable(path), "\""};
    const char* reason = code == EINVAL ? "not a regular file" : std::strerror(code);
    return {"Can't create " + std::string(t.label) + " \"", printable(path), "\": " + std::string(reason)};
}

} // namespace

void reserve_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (fd == 1)
            g_stdout_closed = true;
        const int n = ::open("/dev/null", O_RDWR); // the lowest free descriptor: fd itself
        if (n >= 0 && n != fd) {
            ::dup2(n, fd);
            ::close(n);
        }
    }
}

bool open_written_files(const run_parameters& p, run_values& v, parse_error& err) {
    for (size_t k = 0; k < g_targets.size(); ++k) {
        const written_target& t = g_targets[k];
        if (!(p.*t.path).empty() && !check_target(p, t, k, err))
            return false;
    }
    // A composition run stops before the search: it has no alignments to draw or to give keys of.
    if (!p.composition_out_path.empty()) {
        const char* option = !p.gp_dotplot_path.empty()   ? "--dotplot"
                             : !p.merge_keys_path.empty() ? "--merge-keys"
                                                          : nullptr;
        if (option) {
            err = {"\"", option, "\" cannot go with --write-composition, which stops before the search"};
            return false;
        }
    }
    for (written_target& t : g_targets) {
        const std::string& path = p.*t.path;
        if (path.empty())
            continue;
        if (const int code =
                common::open_file(path, std::string(t.label) + " " + quoted(path), t.rule, t.file);
            code != 0) {
            err = cannot_create(t, path, code);
            for (written_target& opened : g_targets)
                if (opened.file.stream)
                    common::abandon_file(opened.file);
            return false;
        }
    }
    v.gp_output = p.gp_output_path.empty() ? stdout : g_targets[0].file.stream;
    // Standard output takes the alignments: closed, they would be lost (a composition run writes none).
    if (v.gp_output == stdout && g_stdout_closed && p.composition_out_path.empty())
        error("standard output is closed: the alignments would be lost (-o names a file for them)");
    return true;
}

FILE* written_stream(written_file kind) {
    for (const written_target& t : g_targets)
        if (t.kind == kind)
            return t.file.stream;
    return nullptr;
}

void commit_written_files(const run_parameters& p, run_values& v) {
    if (v.gp_output == stdout) {
        const bool failed = std::ferror(stdout) != 0;
        if (std::fflush(stdout) != 0 || failed)
            error("write error on standard output: the alignments are incomplete");
    }
    v.gp_output = nullptr;
    std::vector<common::atomic_file*> files;
    std::vector<const written_target*> named;
    for (written_target& t : g_targets)
        if (t.file.stream) {
            files.push_back(&t.file);
            named.push_back(&t);
        }
    // From the first rename on, the run finishes: its signals wait until the process ends.
    const common::commit_result r = common::commit_files(files, true);
    if (r.status == common::commit_status::committed)
        return;
    const written_target& t = *named[r.file];
    const std::string where = std::string(t.label) + " " + quoted(p.*t.path);
    if (r.status == common::commit_status::write_failed)
        error("write error on " + where + ": " + std::strerror(r.code) + "; no file of the run was replaced");
    std::string done;
    for (size_t k = 0; k < r.file; ++k)
        done += (k ? ", " : "; replaced before: ") + std::string(named[k]->label) + " " +
                quoted(p.*named[k]->path);
    error("can't replace " + where + ": " + std::strerror(r.code) + done);
}

} // namespace tarvik::driver
