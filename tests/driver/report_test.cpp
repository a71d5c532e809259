// Run report: the parameter header and the statistics summary, line by line.
#include "driver/driver.h"
#include "driver/strand.h"
#include "input/input.h"
#include "seed/seed.h"
#include "stats/stats.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using tarvik::driver::run_parameters;
using tarvik::driver::run_values;

// Runs write on an in-memory stream and returns what was printed, so a whole report can be
// compared as one string.
template <class F> std::string capture(F&& write) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    write(f);
    // The buffer and its length are guaranteed to be up to date only after a flush or a close, so
    // the stream is closed before they are read. The buffer then belongs to the caller, who copies
    // it and frees it.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// Supplies the inputs of the report functions by hand: parameters, run values, file descriptions
// and two strands with no work recorded. No sequence is read, so each expected number can be
// traced to an assignment here or in the test.
struct report_fixture {
    run_parameters p;
    std::unique_ptr<run_values> v = std::make_unique<run_values>();
    std::unique_ptr<tarvik::driver::run_files> in = std::make_unique<tarvik::driver::run_files>();
    std::unique_ptr<tarvik::driver::strand> fw = std::make_unique<tarvik::driver::strand>();
    std::unique_ptr<tarvik::driver::strand> rv = std::make_unique<tarvik::driver::strand>();

    explicit report_fixture(bool two_files) {
        auto& a = in->first;
        a.filename = "dir/a.fa";
        a.nbchunks = 2;
        a.size = 1000;
        // The two chunks add up to the size of 1000, and each start is the sum of the sizes before
        // it: 0, then 600.
        a.chunksize = {600, 400};
        a.chunkstart = {0, 600};
        p.gp_file_names = {"dir/a.fa"};
        if (two_files) {
            // The second file needs no chunk sizes, since the header prints just its chunk count
            // and overall size.
            auto& b = in->second;
            b.filename = "b.fa";
            b.nbchunks = 3;
            b.size = 5000;
            p.gp_file_names.push_back("b.fa");
        } else {
            // With one file, both sides of the pair refer to it. The pointer stays valid because
            // it leads into the same heap object that holds the pair.
            in->pair.second = &a;
        }
        // Four frequencies per file, in the order A, C, G, T. GC is the sum of the middle two: 0.3
        // + 0.3 gives 60.00% for the first file, 0.125 + 0.125 gives 25.00% for the second.
        v->gv_letter_freq = {0.2, 0.3, 0.3, 0.2, 0.375, 0.125, 0.125, 0.375};
        tarvik::stats::build_matrix_from_costs(p.gp_costs, *v);
        // lambda, K, rho and delta are fixed here so that the statistics block has known values to
        // print.
        p.gp_lambda = 0.17758;
        p.gp_k = 0.16214;
        v->gv_rho = 135;
        v->gv_delta = 6;
    }
};

const std::string rule = "-------------------------------------------------------------------------------\n";
// The part of the header that depends on the parameters alone, here at their defaults. The seed
// weight counts 2 bits for # and 1 for @: the first pattern has eight # and two @, so 18 bits over
// 12 positions. The matrix rows run A, C, G, T, with -3 where A meets G or C meets T.
const std::string parameters_tail =
    "* Parameters\n"
    "  seed[0]: pattern = \"###-#@-##@##\", weight = 18 bits, span = 12 bases\n"
    "  seed[1]: pattern = \"###--#-#--#-###\", weight = 18 bits, span = 15 bases\n"
    " original substitution costs (match,mismatch,transition,other) = 5,-4,-3,-4\n"
    "\t 5,-4,-3,-4\n"
    "\t-4, 5,-4,-3\n"
    "\t-3,-4, 5,-4\n"
    "\t-4,-3,-4, 5\n"
    "  gap costs (open,extend) = -16,-4\n"
    "  x-drop cost = 25\n"
    "  mutation rate = 25%\n"
    "  indels rate = 8%\n"
    "  tolerance  = 5%\n";

// Compares the complete header, so an added blank or a moved line fails as well.
TEST(Report, HeaderOfOneFile) {
    report_fixture r(false);
    const std::string got =
        capture([&](FILE* f) { tarvik::driver::print_parameter_header(f, r.p, *r.v, r.in->pair); });
    EXPECT_EQ(got, "\n" + rule +
                       "  DNA file : \"dir/a.fa\", 2 chunk(s), (overall size : 1000 bp, GC: 60.00%)\n" +
                       parameters_tail);
}

TEST(Report, HeaderOfTwoFilesWithSelectedChunk) {
    report_fixture r(true);
    // Chunks are numbered from 1 here: chunk 2 is the second entry of chunksize, 400. The GC share
    // stays at the 60% of the whole first file, and the second file is still shown with its
    // overall size.
    r.p.gp_selected_chunk = 2;
    const std::string got =
        capture([&](FILE* f) { tarvik::driver::print_parameter_header(f, r.p, *r.v, r.in->pair); });
    EXPECT_EQ(
        got,
        "\n" + rule +
            "  first DNA file : \"dir/a.fa\", 2 chunk(s), selected chunk: 2 (size : 400 bp, GC: 60.00%)\n"
            "  second DNA file : \"b.fa\"  3 chunk(s), (overall size : 5000 bp,  GC: 25.00%)\n\n" +
            parameters_tail);
}

TEST(Report, HeaderAfterOptions) {
    report_fixture r(true);
    r.p.gp_costs = {2, -3, -2, -3};
    // The header prints the costs and the matrix from separate places, so the matrix has to be
    // rebuilt after the costs change. Otherwise the first row would still read 5,-4,-3,-4.
    tarvik::stats::build_matrix_from_costs(r.p.gp_costs, *r.v);
    r.p.gp_gap_open = -12;
    r.p.gp_xdrop = 30;
    r.p.gp_mutation = 10;
    r.p.gp_indel = 0;
    r.p.gp_alpha = 99;
    const std::string got =
        capture([&](FILE* f) { tarvik::driver::print_parameter_header(f, r.p, *r.v, r.in->pair); });
    // Looks for fragments instead of the whole header. This one spans the cost line and the first
    // matrix row, which ties the two together.
    EXPECT_NE(got.find(" original substitution costs (match,mismatch,transition,other) = 2,-3,-2,-3\n"
                       "\t 2,-3,-2,-3\n"),
              std::string::npos);
    // The extension cost was not changed, so -4 is still the default. The tolerance line shows
    // gp_alpha, 99 here.
    EXPECT_NE(got.find("  gap costs (open,extend) = -12,-4\n  x-drop cost = 30\n  mutation rate = 10%\n"
                       "  indels rate = 0%\n  tolerance  = 99%\n"),
              std::string::npos);
}

const std::string statistics_head = "* Statistical parameters\n"
                                    "  lambda = 0.17758\n"
                                    "  K      = 0.16214\n"
                                    "  rho    = 135\n"
                                    "  delta  = 6\n";

// Gives each counter its own offset from base, so a report that prints the wrong counter shows a
// wrong last digit. The cpu times are not touched.
void fill_counters(tarvik::driver::strand& f, int64_t base) {
    f.keys.nb_keys_removed = base + 1;
    f.hits.nb_single_hit = base + 2;
    f.hits.nb_single_hit_tests = base + 3;
    f.hits.nb_single_hit_ext = base + 4;
    f.hits.nb_chains_built = base + 5;
    f.hits.nb_align_detected = base + 6;
    f.grouping.nb_grouping_tests = base + 7;
    f.grouping.nb_align_linked = base + 8;
    f.grouping.nb_align_postpros = base + 9;
}

TEST(Report, StatisticsWithBothStrands) {
    report_fixture r(true);
    fill_counters(*r.fw, 0);
    // This base makes the reverse counts ten digits long, which fills their columns, while the
    // forward counts need padding.
    fill_counters(*r.rv, 1234567890);
    // The times are in microseconds: 1000000 is printed as 1.00s. The post-processing time sits on
    // the strand itself and not among its hit counters.
    r.fw->hits.cputime_preproc = 1000000;
    r.fw->hits.cputime_chain = 2000000;
    r.fw->hits.cputime_align = 500000;
    r.rv->hits.cputime_preproc = 1000000;
    r.rv->hits.cputime_align = 500000;
    r.rv->cputime_postpro = 5000000;
    // The single hit tests and extensions were filled too but are absent from the expected text,
    // because those two lines belong to the single hit criterion. The last argument is the elapsed
    // time in seconds.
    const std::string got =
        capture([&](FILE* f) { tarvik::driver::print_statistics_summary(f, r.p, *r.v, *r.fw, *r.rv, 3); });
    // Shares of 2, 2, 1 and 5 seconds out of 10: the 1e-6 guard in the divisor truncates each one down.
    EXPECT_EQ(got, statistics_head +
                       "  ----\n"
                       "  # keys removed     =   f:         1   r:1234567891   total:1234567892 \n"
                       "  -\n"
                       "  # single hit       =   f:         2   r:1234567892   total:1234567894 \n"
                       "  # chains built     =   f:         5   r:1234567895   total:1234567900 \n"
                       "  # align. detected  =   f:         6   r:1234567896   total:1234567902 \n"
                       "  -\n"
                       "  # grouping tests   =   f:         7   r:1234567897   total:1234567904 \n"
                       "  # align. linked    =   f:         8   r:1234567898   total:1234567906 \n"
                       "  # align. postpros  =   f:         9   r:1234567899   total:1234567908 \n"
                       "  ----\n"
                       "  pre-proc. cpu-time =   f:     1.00s   r:     1.00s   total:     2.00s [19%]\n"
                       "  chain.    cpu-time =   f:     2.00s   r:     0.00s   total:     2.00s [19%]\n"
                       "  align.    cpu-time =   f:     0.50s   r:     0.50s   total:     1.00s [9%]\n"
                       "  post-pro. cpu-time =   f:     0.00s   r:     5.00s   total:     5.00s [49%]\n"
                       "  ----\n"
                       "     real-time spent = 3s\n");
}

TEST(Report, StatisticsWithSingleHitCriterion) {
    report_fixture r(false);
    // A criterion of 1 adds the lines for single hit tests and extensions, and the time line
    // "chain." becomes "ch./hit.".
    r.p.gp_hit_criterion = 1;
    fill_counters(*r.fw, 0); // reverse strand not run: zeros
    // 1234567 microseconds print as 1.23s. This is all the time there is, yet its share is 99%:
    // 1.234567 divided by a total that is 0.000001 larger falls just below 1 and is cut, not
    // rounded.
    r.fw->hits.cputime_chain = 1234567;
    const std::string got =
        capture([&](FILE* f) { tarvik::driver::print_statistics_summary(f, r.p, *r.v, *r.fw, *r.rv, 0); });
    EXPECT_EQ(got, statistics_head +
                       "  ----\n"
                       "  # keys removed     =   f:         1   r:         0   total:         1 \n"
                       "  -\n"
                       "  # single hit       =   f:         2   r:         0   total:         2 \n"
                       "  # single hit tests =   f:         3   r:         0   total:         3 \n"
                       "  # single hit ext.s =   f:         4   r:         0   total:         4 \n"
                       "  # chains built     =   f:         5   r:         0   total:         5 \n"
                       "  # align. detected  =   f:         6   r:         0   total:         6 \n"
                       "  -\n"
                       "  # grouping tests   =   f:         7   r:         0   total:         7 \n"
                       "  # align. linked    =   f:         8   r:         0   total:         8 \n"
                       "  # align. postpros  =   f:         9   r:         0   total:         9 \n"
                       "  ----\n"
                       "  pre-proc. cpu-time =   f:     0.00s   r:     0.00s   total:     0.00s [0%]\n"
                       "  ch./hit.  cpu-time =   f:     1.23s   r:     0.00s   total:     1.23s [99%]\n"
                       "  align.    cpu-time =   f:     0.00s   r:     0.00s   total:     0.00s [0%]\n"
                       "  post-pro. cpu-time =   f:     0.00s   r:     0.00s   total:     0.00s [0%]\n"
                       "  ----\n"
                       "     real-time spent = 0s\n");
}

// With no single hit on either strand, the counters and cpu times are left out together: neither
// the 5 nor the 10 set below appears. The statistical parameters and the elapsed time are still
// printed.
TEST(Report, NoSeedHitSkipsTheStrandBlock) {
    report_fixture r(false);
    r.fw->keys.nb_keys_removed = 5; // shown only with some seed hit
    r.fw->hits.cputime_chain = 10;
    const std::string got =
        capture([&](FILE* f) { tarvik::driver::print_statistics_summary(f, r.p, *r.v, *r.fw, *r.rv, 42); });
    EXPECT_EQ(got, statistics_head + "  ----\n     real-time spent = 42s\n");
}

} // namespace
