// Figures that were plainly wrong: the run report's processor time per strand (each worker read the whole
// process's clock, so with two workers every figure was about doubled), and PSL insert counts that
// disagreed with the line's own block list. The PSL checker here verifies every line of a run.
#include "testkit/testkit.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

using testkit::run_tarvik;

using testkit::split;

// Everything that is wrong with one PSL line: column count, block count and lists, blocks that are empty,
// overlap or touch, block ends against the line's spans (query blocks of '-' lines count on the reverse
// complement of the query), matches + mismatches against the aligned letters, and the four insert fields
// against the spaces between consecutive blocks. Empty when the line is consistent.
std::vector<std::string> psl_line_problems(const std::string& line) {
    std::vector<std::string> p;
    const auto f = split(line, '\t');
    if (f.size() != 21)
        return {"21 columns expected, " + std::to_string(f.size()) + " found"};
    auto list = [&](const std::string& s) {
        std::vector<int64_t> v;
        if (s.empty() || s.back() != ',')
            p.push_back("list without its final comma: " + s);
        for (const std::string& x : split(s, ','))
            v.push_back(std::stoll(x));
        return v;
    };
    auto n = [&](int k) { return std::stoll(f[static_cast<size_t>(k)]); };
    const int64_t matches = n(0), mismatches = n(1);
    const int64_t q_num = n(4), q_base = n(5), t_num = n(6), t_base = n(7);
    const char strand = f[8].empty() ? '?' : f[8][0];
    const int64_t q_size = n(10), q_start = n(11), q_end = n(12), t_start = n(15), t_end = n(16);
    const int64_t count = n(17);
    const auto sizes = list(f[18]), qs = list(f[19]), ts = list(f[20]);
    if (count < 1 || sizes.size() != static_cast<size_t>(count) || qs.size() != sizes.size() ||
        ts.size() != sizes.size())
        return {"block count " + std::to_string(count) + " against lists of " + std::to_string(sizes.size()) +
                ", " + std::to_string(qs.size()) + ", " + std::to_string(ts.size())};
    int64_t aligned = 0, qn = 0, qb = 0, tn = 0, tb = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        aligned += sizes[k];
        if (sizes[k] <= 0)
            p.push_back("empty block " + std::to_string(k));
        if (k == 0)
            continue;
        const int64_t q_gap = qs[k] - (qs[k - 1] + sizes[k - 1]), t_gap = ts[k] - (ts[k - 1] + sizes[k - 1]);
        if (q_gap < 0 || t_gap < 0)
            p.push_back("block " + std::to_string(k) + " overlaps the one before");
        if (q_gap == 0 && t_gap == 0)
            p.push_back("block " + std::to_string(k) + " continues the one before");
        if (q_gap > 0)
            ++qn, qb += q_gap;
        if (t_gap > 0)
            ++tn, tb += t_gap;
    }
    const int64_t q_first = strand == '-' ? q_size - q_end : q_start;
    const int64_t q_last = strand == '-' ? q_size - q_start : q_end;
    if (qs.front() != q_first || qs.back() + sizes.back() != q_last)
        p.push_back("query blocks do not span the query range");
    if (ts.front() != t_start || ts.back() + sizes.back() != t_end)
        p.push_back("target blocks do not span the target range");
    if (matches + mismatches != aligned)
        p.push_back("matches + mismatches " + std::to_string(matches + mismatches) + ", blocks " +
                    std::to_string(aligned));
    if (q_num != qn || q_base != qb || t_num != tn || t_base != tb) {
        std::ostringstream o;
        o << "inserts " << q_num << "/" << q_base << " " << t_num << "/" << t_base << ", blocks show " << qn
          << "/" << qb << " " << tn << "/" << tb;
        p.push_back(o.str());
    }
    if (q_end - q_start != aligned + qb || t_end - t_start != aligned + tb)
        p.push_back("spans are not the blocks and the inserts");
    return p;
}

// Checks every PSL line of a run's output; returns the number of lines checked.
size_t check_psl_output(const std::string& out) {
    size_t lines = 0;
    for (const std::string& line : split(out, '\n')) {
        if (line.rfind("track", 0) == 0)
            continue;
        ++lines;
        const auto problems = psl_line_problems(line);
        EXPECT_TRUE(problems.empty()) << problems.front() << "\n" << line.substr(0, 400);
    }
    return lines;
}

TEST(Mends, PslCheckerFindsBrokenLines) {
    // Blocks 10 and 20 with a 5-letter query insert: consistent; then the same with faults.
    const std::string good =
        "28\t2\t0\t0\t1\t5\t0\t0\t+\tq\t100\t0\t35\tt\t90\t0\t30\t2\t10,20,\t0,15,\t0,10,";
    EXPECT_TRUE(psl_line_problems(good).empty());
    const struct {
        const char* name;
        std::string line;
    } broken[] = {
        {"one insert too many",
         "28\t2\t0\t0\t2\t5\t0\t0\t+\tq\t100\t0\t35\tt\t90\t0\t30\t2\t10,20,\t0,15,\t0,10,"},
        {"overlapping blocks",
         "28\t2\t0\t0\t1\t5\t0\t0\t+\tq\t100\t0\t35\tt\t90\t0\t30\t2\t10,20,\t0,15,\t0,9,"},
        {"wrong count", "28\t2\t0\t0\t1\t5\t0\t0\t+\tq\t100\t0\t35\tt\t90\t0\t30\t3\t10,20,\t0,15,\t0,10,"},
        {"reverse starts not on the reverse complement",
         "28\t2\t0\t0\t1\t5\t0\t0\t-\tq\t100\t0\t35\tt\t90\t0\t30\t2\t10,20,\t0,15,\t0,10,"},
        {"matches", "27\t2\t0\t0\t1\t5\t0\t0\t+\tq\t100\t0\t35\tt\t90\t0\t30\t2\t10,20,\t0,15,\t0,10,"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(psl_line_problems(c.line).empty());
    }
}

// Two pieces of H. pylori genomes whose first -r 0 alignment has a tuple without pairs between two runs of
// query letters: the insert count once said 19 runs where the blocks show 18.
TEST(Mends, PslInsertCountsAgreeWithTheBlocks) {
    const std::string a = testkit::data_path("psl-inserts-1.fa"), b = testkit::data_path("psl-inserts-2.fa");
    for (const char* strands : {"0", "2"}) {
        SCOPED_TRACE(std::string("-r ") + strands);
        const testkit::run_result r = run_tarvik({"-d", "5", "-r", strands, a, b});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_GE(check_psl_output(r.out), 10u);
    }
}

// Every line of a run over two complete H. pylori genomes (G27 and Gambia94/24, from the Debian package
// ragout-examples), or over the pair named by TARVIK_REAL_PSL_PAIR ("first second"). Skipped when neither
// is there.
TEST(Mends, PslLinesOfARealGenomePairAreConsistent) {
    std::string first = "/usr/share/doc/ragout/examples/H.Pylori/references/G27.fasta.gz";
    std::string second = "/usr/share/doc/ragout/examples/H.Pylori/references/Gambia94_24.fasta.gz";
    if (const char* pair = std::getenv("TARVIK_REAL_PSL_PAIR")) {
        const auto names = split(pair, ' ');
        ASSERT_EQ(names.size(), 2u) << "TARVIK_REAL_PSL_PAIR holds two file names";
        first = names[0];
        second = names[1];
    }
    struct stat st {};
    if (::stat(first.c_str(), &st) != 0 || ::stat(second.c_str(), &st) != 0)
        GTEST_SKIP() << "no real genome pair (install ragout-examples or set TARVIK_REAL_PSL_PAIR)";
    const testkit::run_result r = run_tarvik({"-d", "5", first, second});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t lines = check_psl_output(r.out);
    EXPECT_GT(lines, 0u);
    std::cout << "[ checked  ] " << lines << " PSL lines of " << first << " against " << second << "\n";
}

double child_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The four cpu-time lines of both strands add up to at most what the whole process used: each worker is
// charged its own thread's time. Reading the process clock, two strands running together were each charged
// the time of both, and the sum came to about twice the process's time.
TEST(Mends, ReportedCpuTimesAddUpToAtMostTheProcessTime) {
    testkit::temp_dir dir;
    testkit::rng r(1803);
    const std::string a = testkit::random_dna(r, 600000);
    std::string b = testkit::random_dna(r, 600000);
    for (size_t k = 0; k < 20; ++k) {
        const size_t at = 20000 + k * 25000;
        const std::string copy = testkit::mutate(r, a.substr(at, 2000), 0.15, 0.02);
        b.replace(at, copy.size(), k % 2 ? testkit::reverse_complement(copy) : copy);
    }
    const std::string fa = dir.write("a.fa", testkit::fasta({{"a", a}})),
                      fb = dir.write("b.fa", testkit::fasta({{"b", b}}));
    const double before = child_cpu_seconds();
    const testkit::run_result run = run_tarvik({"-d", "2", fa, fb});
    const double used = child_cpu_seconds() - before;
    ASSERT_EQ(run.status, 0) << run.err;
    const std::regex line(R"(cpu-time =   f:\s*([0-9.]+)s   r:\s*([0-9.]+)s   total:\s*([0-9.]+)s)");
    double forward = 0, reverse = 0, total = 0;
    int lines = 0;
    for (std::sregex_iterator m(run.err.begin(), run.err.end(), line), end; m != end; ++m, ++lines) {
        forward += std::stod((*m)[1]);
        reverse += std::stod((*m)[2]);
        total += std::stod((*m)[3]);
    }
    ASSERT_EQ(lines, 4) << run.err;
    EXPECT_GT(forward, 0.0);
    EXPECT_GT(reverse, 0.0);
    // Each printed figure is rounded to 0.01 s.
    EXPECT_LE(total, used + 0.05) << "forward " << forward << " s, reverse " << reverse << " s, process "
                                  << used << " s";
}

} // namespace
