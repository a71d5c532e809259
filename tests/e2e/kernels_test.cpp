// End-to-end runs with each kernel set of the extensions and the classification forced by --kernels:
// standard output and the report's counters must be those of the portable kernels, at one thread and at
// several; a set the processor cannot run is refused at the command line.
#include "search/search.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace search = tarvik::search;
using testkit::report_counters;
using testkit::run_tarvik;

// Divergent copies (up to 30% substitutions, 8% indels) of pieces of a random background on both strands,
// among unrelated letters, so that the runs bridge many chance chains and extend near the sequence ends;
// lowercase letters and runs of N in some copies take the kernels' paths for letters other than A, C, G, T.
struct kernel_fixture {
    testkit::temp_dir dir;
    std::string first, second;

    kernel_fixture() {
        testkit::rng r(29);
        const std::string a = testkit::random_dna(r, 40000);
        std::string b;
        const double subs[] = {0.10, 0.20, 0.25, 0.30};
        for (int k = 0; k < 12; ++k) {
            b += testkit::random_dna(r, 1500);
            std::string m =
                testkit::mutate(r, a.substr(r.below(36000), 3000), subs[k % 4], 0.02 + 0.02 * (k % 4));
            if (k % 3 == 1)
                for (size_t i = 500; i < 900; ++i)
                    m[i] = static_cast<char>(m[i] - 'A' + 'a');
            if (k % 3 == 2)
                m.replace(1200, 30, std::string(30, 'N'));
            b += k % 2 ? testkit::reverse_complement(m) : m;
        }
        // A copy at the very start of the second file and one at the very end of the first.
        b = testkit::mutate(r, a.substr(39000), 0.2, 0.04) + b +
            testkit::mutate(r, a.substr(0, 800), 0.2, 0.04);
        first = dir.write("first.fa", testkit::fasta({{"a", a}}));
        second = dir.write("second.fa", testkit::fasta({{"b", b}}));
    }
};

TEST(Kernels, EveryKernelSetGivesThePortableOutput) {
    const kernel_fixture fx;
    struct case_t {
        const char* name;
        std::vector<std::string> args;
    };
    const case_t cases[] = {
        {"defaults", {"-d", "2", fx.first, fx.second}},
        {"aligned text", {"-d", "1", fx.first, fx.second}},
        {"divergent settings", {"-d", "2", "-m", "30", "-X", "40", fx.first, fx.second}},
        // Large matrix entries and gap costs: the 16-bit premises fail for the longer bridges and extensions.
        {"large scores",
         {"-d", "2", "-C", "100,-120,-90,-127", "-G", "-300,-100", "-X", "100", fx.first, fx.second}},
        {"lowercase masked, many alignments", {"-d", "2", "-l", "-E", "1000", fx.first, fx.second}},
        {"self-comparison", {"-d", "2", fx.second}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* threads : {"1", "3"}) {
            SCOPED_TRACE(std::string("--threads ") + threads);
            auto run = [&](const char* kernels) {
                std::vector<std::string> args = c.args;
                args.insert(args.begin(), {"--threads", threads, "--kernels", kernels});
                return run_tarvik(args);
            };
            const testkit::run_result portable = run("portable");
            ASSERT_EQ(portable.status, 0) << portable.err;
            EXPECT_GT(portable.out.size(), 200u);
            for (search::kernel_set k : search::all_kernel_sets) {
                if (k == search::kernel_set::portable)
                    continue;
                if (!search::kernel_set_supported(k)) {
                    std::printf("this processor cannot run the %s kernels: not compared\n",
                                search::kernel_set_name(k));
                    continue;
                }
                SCOPED_TRACE(search::kernel_set_name(k));
                const testkit::run_result v = run(search::kernel_set_name(k));
                ASSERT_EQ(v.status, 0) << v.err;
                EXPECT_EQ(v.out, portable.out);
                EXPECT_EQ(report_counters(v.err), report_counters(portable.err));
            }
        }
    }
}

TEST(Kernels, KernelSetIsChecked) {
    testkit::temp_dir dir;
    testkit::rng r(3);
    const std::string f = dir.write("a.fa", testkit::fasta({{"a", testkit::random_dna(r, 2000)}}));
    const testkit::run_result none = run_tarvik({"--kernels", "sse9", f});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err.rfind("* Error : \" \"--kernels sse9\" names no kernel set (", 0), 0u) << none.err;
    for (search::kernel_set k : search::all_kernel_sets) {
        SCOPED_TRACE(search::kernel_set_name(k));
        const testkit::run_result res = run_tarvik({"--kernels", search::kernel_set_name(k), f});
        if (search::kernel_set_supported(k)) {
            EXPECT_EQ(res.status, 0) << res.err;
        } else {
            EXPECT_EQ(res.status, 1);
            EXPECT_NE(res.err.find("names kernels this processor cannot run"), std::string::npos) << res.err;
        }
    }
    EXPECT_EQ(run_tarvik({"--kernels"}).status, 1);
}

} // namespace
