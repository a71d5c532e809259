// The run report: the parameter header (input files, seeds, costs, matrix, rates) and the statistics
// summary (Karlin-Altschul parameters, seed-model bounds, counters and cpu times of both strands).
#include "driver/driver.h"
#include "driver/strand.h"
#include "input/input.h"
#include "seed/seed.h"
#include "stats/stats.h"

#include <cinttypes>
#include <cstdio>

namespace tarvik::driver {

namespace {

// GC content in percent of file 0 (first) or 1 (second), from the run's letter frequencies.
double gc_percent(const run_values& v, int file) {
    // Each file has four consecutive entries, so file 1 reads indices 5 and 6; 0.20 and 0.25 there
    // give 45 percent.
    return 100.0 * (v.gv_letter_freq[4 * file + 1] + v.gv_letter_freq[4 * file + 2]);
}

// The total is summed here from the two strands. Callers pad their labels to one width to keep the
// columns aligned; a number of more than ten digits is printed whole and only shifts its row.
void counter_line(FILE* out, const char* label, int64_t f, int64_t r) {
    std::fprintf(out, "  %s =   f:%10" PRId64 "   r:%10" PRId64 "   total:%10" PRId64 " \n", label, f, r,
                 f + r);
}

} // namespace

// Reads values that run() settles in stages (letter frequencies, the matrix, the costs), so it is
// called once they are final; run() does so after the output files are in place.
void print_parameter_header(FILE* out, const run_parameters& p, const run_values& v,
                            const input::file_pair& files) {
    const input::dnafile& first = *files.first;
    const input::dnafile& second = *files.second;
    // In a one-file run files.second points to the first file's record, so the count of names, not
    // the pair, tells whether there is a second file to print.
    const bool two_files = p.gp_file_names.size() >= 2;
    const int64_t s = p.gp_selected_chunk;

    std::fputs("\n", out);
    std::fputs("-------------------------------------------------------------------------------\n", out);
    std::fputs(two_files ? "  first DNA file : " : "  DNA file : ", out);
    if (s != 0) {
        // The selected chunk is counted from 1 and 0 stands for all of them: chunk 3 reads
        // chunksize[2]. A number past the last chunk prints size 0 instead of reading beyond the
        // vector. The GC figure stays that of the file, as in the other branch.
        const int64_t size =
            s - 1 < static_cast<int64_t>(first.chunksize.size()) ? first.chunksize[s - 1] : 0;
        std::fprintf(out,
                     "\"%s\", %" PRId64 " chunk(s), selected chunk: %" PRId64 " (size : %" PRId64
                     " bp, GC: %2.2f%%)\n",
                     printable(first.filename).c_str(), first.nbchunks, s, size, gc_percent(v, 0));
    } else {
        std::fprintf(out, "\"%s\", %" PRId64 " chunk(s), (overall size : %" PRId64 " bp, GC: %2.2f%%)\n",
                     printable(first.filename).c_str(), first.nbchunks, first.size, gc_percent(v, 0));
    }
    if (two_files) {
        std::fputs("  second DNA file : ", out);
        std::fprintf(out, "\"%s\"  %" PRId64 " chunk(s), (overall size : %" PRId64 " bp,  GC: %2.2f%%)\n\n",
                     printable(second.filename).c_str(), second.nbchunks, second.size, gc_percent(v, 1));
    }
    std::fputs("* Parameters\n", out);
    // The result of find_preset is dereferenced as it comes, so gp_presets must hold only names it
    // knows.
    for (const std::string& name : p.gp_presets)
        std::fprintf(out, "  preset %s = %s\n", name.c_str(), preset_options(*find_preset(name)).c_str());
    // gv_motif_count bounds the loop, so the patterns, weights and spans must each have at least
    // that many entries, in the same seed order.
    for (int64_t i = 0; i < p.gv_motif_count; ++i)
        std::fprintf(out,
                     "  seed[%" PRId64 "]: pattern = \"%s\", weight = %" PRId64 " bits, span = %" PRId64
                     " bases\n",
                     i, printable(p.gp_motif[i]).c_str(), p.gv_bitweight[i], p.gv_span[i]);
    // These are the costs held in the parameters. The matrix printed next comes from the run
    // values and may differ, since run() can adjust it to the composition of the sequences when
    // none was given.
    std::fprintf(out,
                 " original substitution costs (match,mismatch,transition,other) = %" PRId64 ",%" PRId64
                 ",%" PRId64 ",%" PRId64 "\n",
                 p.gp_costs[0], p.gp_costs[1], p.gp_costs[2], p.gp_costs[3]);
    const std::string block = stats::matrix_block(v);
    std::fputs(block.c_str(), out);
    std::fprintf(out, "  gap costs (open,extend) = %" PRId64 ",%" PRId64 "\n", p.gp_gap_open,
                 p.gp_gap_extend);
    std::fprintf(out, "  x-drop cost = %" PRId64 "\n", p.gp_xdrop);
    // The rates are the whole percentages of the parameters; derive_distance_bounds keeps them as
    // fractions, 15 becoming 0.15.
    std::fprintf(out, "  mutation rate = %" PRId64 "%%\n", p.gp_mutation);
    std::fprintf(out, "  indels rate = %" PRId64 "%%\n", p.gp_indel);
    std::fprintf(out, "  tolerance  = %" PRId64 "%%\n", p.gp_alpha);
}

// With several slots, the two records must already hold the sums of the others: run() calls
// add_counters for each further slot first, or their work would be missing here. real_time is in
// seconds, unlike the processor times.
void print_statistics_summary(FILE* out, const run_parameters& p, const run_values& v, const strand& forward,
                              const strand& reverse, int64_t real_time) {
    const search::hits& fw = forward.hits;
    const search::hits& rv = reverse.hits;
    const group::state& fg = forward.grouping;
    const group::state& rg = reverse.grouping;
    std::fputs("* Statistical parameters\n", out);
    std::fprintf(out, "  lambda = %g\n", p.gp_lambda);
    std::fprintf(out, "  K      = %g\n", p.gp_k);
    // Both bounds come from derive_distance_bounds: rho from half the bit weight of the first
    // seed, the mutation rate and the tolerance, then delta from rho and the indel rate.
    std::fprintf(out, "  rho    = %" PRId64 "\n", v.gv_rho);
    std::fprintf(out, "  delta  = %" PRId64 "\n", v.gv_delta);

    // When neither strand had a single hit, the counters and processor times are left out; the
    // parameters above and the real time below are still printed.
    if (fw.nb_single_hit + rv.nb_single_hit != 0) {
        std::fputs("  ----\n", out);
        counter_line(out, "# keys removed    ", forward.keys.nb_keys_removed, reverse.keys.nb_keys_removed);
        std::fputs("  -\n", out);
        counter_line(out, "# single hit      ", fw.nb_single_hit, rv.nb_single_hit);
        if (p.gp_hit_criterion == 1) {
            counter_line(out, "# single hit tests", fw.nb_single_hit_tests, rv.nb_single_hit_tests);
            counter_line(out, "# single hit ext.s", fw.nb_single_hit_ext, rv.nb_single_hit_ext);
        }
        counter_line(out, "# chains built    ", fw.nb_chains_built, rv.nb_chains_built);
        counter_line(out, "# align. detected ", fw.nb_align_detected, rv.nb_align_detected);
        std::fputs("  -\n", out);
        counter_line(out, "# grouping tests  ", fg.nb_grouping_tests, rg.nb_grouping_tests);
        counter_line(out, "# align. linked   ", fg.nb_align_linked, rg.nb_align_linked);
        counter_line(out, "# align. postpros ", fg.nb_align_postpros, rg.nb_align_postpros);
        std::fputs("  ----\n", out);

        // Ticks are microseconds of processor time; each share is truncated toward zero. A strand's chain
        // assembly is its own thread's time plus that of the helpers that assembled its chains.
        const int64_t fw_align = fw.cputime_align + fw.cputime_helpers;
        const int64_t rv_align = rv.cputime_align + rv.cputime_helpers;
        // The small term keeps the divisor above zero when every time is 0, so the shares then
        // come out as 0.
        const double all =
            static_cast<double>(fw.cputime_preproc + fw.cputime_chain + fw_align + forward.cputime_postpro +
                                rv.cputime_preproc + rv.cputime_chain + rv_align + reverse.cputime_postpro) +
            1e-6;
        // Takes microseconds and prints seconds: f = 1500000 and r = 500000 out of 6000000 in all
        // print 1.50, 0.50 and 2.00 with a share of 33%. Because of the truncation the four shares
        // may add up to less than 100.
        auto cpu_line = [out, all](const char* label, int64_t f, int64_t r) {
            const int64_t share = static_cast<int64_t>(100.0 * static_cast<double>(f + r) / all);
            std::fprintf(out, "  %s cpu-time =   f:%9.2fs   r:%9.2fs   total:%9.2fs [%" PRId64 "%%]\n", label,
                         static_cast<double>(f) / 1e6, static_cast<double>(r) / 1e6,
                         static_cast<double>(f + r) / 1e6, share);
        };
        cpu_line("pre-proc.", fw.cputime_preproc, rv.cputime_preproc);
        // Only the label depends on the hit criterion; both forms are nine characters wide, like
        // the other labels, so the columns stay aligned.
        cpu_line(p.gp_hit_criterion == 1 ? "ch./hit. " : "chain.   ", fw.cputime_chain, rv.cputime_chain);
        cpu_line("align.   ", fw_align, rv_align);
        cpu_line("post-pro.", forward.cputime_postpro, reverse.cputime_postpro);
    }
    std::fputs("  ----\n", out);
    // Whole seconds, from two std::time readings in run(): the first is taken after the inputs are
    // read and the statistics computed, the second after the written files are in place. The cast
    // matches the %d of the format.
    std::fprintf(out, "     real-time spent = %ds\n", static_cast<int32_t>(real_time));
}

} // namespace tarvik::driver
