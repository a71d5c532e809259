// Fuzz target of the command-line parser: the input split at NUL bytes is the argument vector after the
// program name. Unless the parser refused the vector, the parameters (a 16-value matrix included) must stay
// within the ranges the rest of the program relies on; whatever the outcome, the usage text (printed with
// every error) must be writable with them.
#include "driver/driver.h"
#include "fuzz_support.h"
#include "stats/stats.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using tarvik::driver::run_parameters;
using tarvik::driver::run_values;

// A matrix given as 16 values stays in the 32-bit range, so that no score sum leaves 64 bits; so do the four
// costs of the short form, which are counted by their low 32 bits.
void check_matrix(const run_parameters& p, const run_values& v) {
    if (p.gp_matrix_given == 0) {
        for (const int64_t c : p.gp_costs)
            fuzz::check(c >= INT32_MIN && c <= INT32_MAX, "the four costs within 32 bits");
        fuzz::check(p.gp_costs[0] >= 0, "a positive match");
        return;
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            fuzz::check(v.gv_matrix[i][j] >= INT32_MIN && v.gv_matrix[i][j] <= INT32_MAX,
                        "16 matrix values within 32 bits");
    fuzz::check(v.gv_max_cost <= int64_t{1} << 31, "largest cost within 32 bits");
}

void check_parameters(const run_parameters& p) {
    fuzz::check(p.gp_display >= 0 && p.gp_display <= 5, "layout 0..5");
    fuzz::check(p.gp_reverse >= 0 && p.gp_reverse <= 2, "strand choice 0..2");
    fuzz::check(p.gp_sort >= 0 && p.gp_sort <= 88 && p.gp_sort % 10 != 9, "sort number 0..88, no 9 units");
    fuzz::check(p.gp_sort_group == p.gp_sort / 10 && p.gp_sort_key == p.gp_sort % 10,
                "sort group and key are the digits of the sort number");
    fuzz::check(p.gv_motif_count >= 1 && p.gv_motif_count <= tarvik::driver::max_seeds, "1 to 32 seeds");
    for (int64_t s = 0; s < p.gv_motif_count; ++s) {
        // A seed without weight symbol passes when another seed of the list has one (reported).
        fuzz::check(p.gv_bitweight[s] >= 0 && p.gv_bitweight[s] <= tarvik::driver::max_seed_weight,
                    "seed weights 0..30 bits");
        // An empty piece between two commas is kept as a seed of span 0 (reported).
        fuzz::check(p.gv_span[s] == static_cast<int64_t>(p.gp_motif[s].size()),
                    "a seed's span is its length");
        fuzz::check(s == 0 || p.gv_span[s - 1] <= p.gv_span[s], "seeds sorted by span");
    }
    fuzz::check(p.gv_span_min == p.gv_span[0] && p.gv_span_max == p.gv_span[p.gv_motif_count - 1],
                "smallest and largest span");
    fuzz::check(p.gp_file_names.size() <= 2, "at most two files");
    fuzz::check(p.gp_selected_chunk >= 0, "chunk selection is 1-based or 0");
    for (const std::string& name : p.gp_presets) // the report prints their options
        fuzz::check(tarvik::driver::find_preset(name) != nullptr, "presets that exist");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* const sink = std::fopen("/dev/null", "w");
    if (size > 4096)
        return 0; // long vectors only repeat options

    std::vector<std::string> args{"tarvik"};
    std::string current;
    for (size_t k = 0; k < size; ++k) {
        if (data[k] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[k]);
        }
    }
    args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    run_parameters p;
    const auto v = std::make_unique<run_values>();
    tarvik::stats::build_matrix_from_costs(p.gp_costs, *v);
    const tarvik::driver::parse_result r =
        tarvik::driver::parse_command_line(static_cast<int>(args.size()), argv.data(), p, *v);
    if (r.outcome == tarvik::driver::parse_outcome::run)
        fuzz::check(!p.gp_file_names.empty(), "a run has a file");
    // After an error the values may stand half applied (a seed list cut at its 32nd seed); they only fill
    // the usage text of the error frame.
    if (r.outcome != tarvik::driver::parse_outcome::error) {
        check_parameters(p);
        check_matrix(p, *v);
    }
    tarvik::driver::write_usage(sink, p);
    return 0;
}
