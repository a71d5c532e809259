// End-to-end runs at several thread counts and both strand schedules: standard output and the report's
// counters must not depend on how many threads assemble the chains or classify the seed hits, nor on
// whether the two strands of a chunk run side by side or in turn. The fixtures are large enough that the
// assembly passes hand batches of chains to the helper threads, and -O values small enough that
// thresholds rise mid-run; the long pair spans many of the scan's blocks of 16384 positions, so that
// helpers classify blocks ahead of the chain pass and reuse their result slots, a second file of many
// short records around a long one has its records classified ahead of the chain pass too, and a first file
// of many short records is scanned in batches of records, several at a time with enough threads.
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using testkit::report_counters;
using testkit::run_tarvik;

// Divergent copies of pieces of a random background, on both strands, so that every case finds alignments
// among many chance chains.
struct thread_fixture {
    testkit::temp_dir dir;
    std::string pair1, pair2, multi1, multi2, self_one, self_multi, long1, long2, many2, draft1, pair1u;

    thread_fixture() {
        testkit::rng r(17);
        const std::string a = testkit::random_dna(r, 60000);
        auto copy = [&](size_t from, size_t n, bool reverse) {
            const std::string m = testkit::mutate(r, a.substr(from, n), 0.18, 0.03);
            return reverse ? testkit::reverse_complement(m) : m;
        };
        // The pieces are drawn one statement at a time, last piece first: the operands of + may be
        // evaluated in any order, and every compiler must call the generator in the same order.
        const std::string b7 = testkit::random_dna(r, 8000);
        const std::string b6 = copy(50000, 2500, false);
        const std::string b5 = testkit::random_dna(r, 15000);
        const std::string b4 = copy(30000, 3000, true);
        const std::string b3 = testkit::random_dna(r, 20000);
        const std::string b2 = copy(2000, 4000, false);
        const std::string b1 = testkit::random_dna(r, 3000);
        const std::string b = b1 + b2 + b3 + b4 + b5 + b6 + b7;
        pair1 = dir.write("pair1.fa", testkit::fasta({{"a", a}}));
        pair2 = dir.write("pair2.fa", testkit::fasta({{"b", b}}));
        // U and u inside a copy: their complement is A and a, so the reverse strand in turn reads a copy.
        std::string au = a;
        for (size_t k = 2100; k < 5900; k += 97)
            au[k] = au[k] == 'T' ? 'U' : au[k] == 'A' ? 'u' : au[k];
        pair1u = dir.write("pair1u.fa", testkit::fasta({{"a", au}, {"a2", a.substr(29000, 6000)}}));

        // Several records on both sides.
        multi1 = dir.write("multi1.fa", testkit::fasta({{"a1", a.substr(0, 25000)},
                                                        {"a2", a.substr(25000, 20000)},
                                                        {"a3", a.substr(45000)}}));
        multi2 = dir.write("multi2.fa", testkit::fasta({{"b1", b.substr(0, 30000)},
                                                        {"b2", b.substr(30000, 12000)},
                                                        {"b3", b.substr(42000)}}));

        // Self-comparison: repeats inside one record, and the same letters cut into records.
        const std::string s5 = testkit::random_dna(r, 10000);
        const std::string s4 = copy(12000, 2000, true);
        const std::string s3 = testkit::random_dna(r, 10000);
        const std::string s2 = copy(5000, 3000, false);
        const std::string s = a.substr(0, 30000) + s2 + s3 + s4 + s5;
        self_one = dir.write("self_one.fa", testkit::fasta({{"s", s}}));
        self_multi = dir.write("self_multi.fa", testkit::fasta({{"s1", s.substr(0, 22000)},
                                                                {"s2", s.substr(22000, 18000)},
                                                                {"s3", s.substr(40000)}}));

        // A long scanned sequence: copies of the first file spread over 400000 letters.
        const std::string l4 = testkit::random_dna(r, 150000);
        const std::string l3 = copy(40000, 5000, false);
        const std::string l2 = testkit::random_dna(r, 200000);
        const std::string l1 = copy(10000, 6000, true);
        const std::string l0 = testkit::random_dna(r, 40000);
        long1 = pair1;
        const std::string l = l0 + l1 + l2 + l3 + l4;
        long2 = dir.write("long2.fa", testkit::fasta({{"l", l}}));

        /* A draft-like second file: b and s cut into about 80 short records of uneven lengths, with the long
         * sequence between them. The cuts fall inside copies, so a classification that ran on across a
         * record's end, or chained or assembled records out of order, would change the alignments; the
         * short records fill tasks of several records each, and the long one many tasks of one block. */
        std::vector<std::pair<std::string, std::string>> records;
        auto cut = [&](const std::string& text, const char* stem) {
            const size_t lengths[] = {600, 1100, 1700, 2300, 900};
            for (size_t at = 0, k = 0; at < text.size(); at += lengths[k % 5], ++k)
                records.push_back({stem + std::to_string(k), text.substr(at, lengths[k % 5])});
        };
        cut(b, "b");
        records.push_back({"l", l});
        cut(s, "s");
        many2 = dir.write("many2.fa", testkit::fasta(records));

        // A draft-like first file of about 400 records: the long sequence, b and s cut the same way; its
        // records are scanned in batches, two at a time at 5 threads and more.
        records.clear();
        cut(l, "l");
        cut(b, "b");
        cut(s, "s");
        draft1 = dir.write("draft1.fa", testkit::fasta(records));
    }
};

TEST(Threads, OutputIsTheSameForEveryThreadCount) {
    const thread_fixture fx;
    struct case_t {
        const char* name;
        std::vector<std::string> args;
        bool many_threads = false; // also at 9 and 15 threads
    };
    const case_t cases[] = {
        {"layout 0", {"-d", "0", fx.pair1, fx.pair2}},
        {"layout 1", {"-d", "1", fx.pair1, fx.pair2}},
        {"layout 2", {"-d", "2", fx.pair1, fx.pair2}},
        {"layout 3", {"-d", "3", fx.pair1, fx.pair2}},
        {"layout 4", {"-d", "4", fx.pair1, fx.pair2}},
        {"layout 5", {"-d", "5", fx.pair1, fx.pair2}},
        {"hit criterion 1", {"-d", "2", "-c", "1", fx.pair1, fx.pair2}},
        {"-O 1 raises thresholds", {"-d", "2", "-O", "1", fx.pair1, fx.pair2}},
        {"-O 20 raises thresholds", {"-d", "2", "-O", "20", fx.pair1, fx.pair2}},
        {"-O 300 raises thresholds", {"-d", "2", "-O", "300", fx.pair1, fx.pair2}},
        {"-O 200 over several chunks", {"-d", "2", "-O", "200", fx.multi1, fx.multi2}},
        {"self, one record", {"-d", "1", fx.self_one}},
        {"self, several records", {"-d", "2", fx.self_multi}},
        {"several records on both sides", {"-d", "1", fx.multi1, fx.multi2}},
        {"one strand only", {"-d", "2", "-r", "1", fx.multi1, fx.multi2}},
        {"-S 2", {"-d", "2", "-S", "2", fx.multi1, fx.multi2}},
        {"long scanned sequence", {"-d", "2", fx.long1, fx.long2}, true},
        {"long scanned sequence, -O 50", {"-d", "1", "-O", "50", fx.long1, fx.long2}, true},
        {"many short scanned records and a long one", {"-d", "2", fx.pair1, fx.many2}, true},
        {"long indexed sequence", {"-d", "2", fx.long2, fx.pair1}, true},
        {"many alignments to filter", {"-d", "2", "-E", "1000", fx.long1, fx.long2}, true},
        {"many alignments with their text", {"-d", "1", "-E", "1000", fx.long1, fx.long2}, true},
        {"many alignments over several chunks, PSL", {"-d", "5", "-E", "1000", fx.multi1, fx.multi2}},
        {"many alignments, MAF", {"--format", "maf", "-E", "1000", fx.long1, fx.long2}, true},
        {"-O 50 over many short scanned records", {"-d", "1", "-O", "50", fx.pair1, fx.many2}, true},
        {"many short scanned records, one strand", {"-d", "0", "-r", "1", fx.pair1, fx.many2}, true},
        {"many short indexed records", {"-d", "2", fx.draft1, fx.pair2}, true},
        {"-O 30 over many short indexed records", {"-d", "2", "-O", "30", fx.draft1, fx.pair2}, true},
        {"many short indexed records, one file", {"-d", "2", fx.draft1}, true},
        {"U letters in the indexed file", {"-d", "1", fx.pair1u, fx.pair2}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<testkit::run_result> runs;
        std::vector<const char*> counts = {"1", "2", "5"};
        if (c.many_threads)
            counts.insert(counts.end(), {"9", "15"});
        for (const char* threads : counts) {
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), {"--threads", threads});
            runs.push_back(run_tarvik(args));
            ASSERT_EQ(runs.back().status, 0) << runs.back().err;
        }
        // The strands in turn, each with every thread (these chunks run side by side by default).
        for (const char* threads : {"2", "5"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), {"--threads", threads, "--strands", "in-turn"});
            runs.push_back(run_tarvik(args));
            ASSERT_EQ(runs.back().status, 0) << runs.back().err;
        }
        // Every case finds something (layouts 0 and 5 print a line per alignment, 1 a header at least).
        EXPECT_GT(runs[0].out.size(), 200u);
        EXPECT_NE(report_counters(runs[0].err).find("# align. detected"), std::string::npos);
        for (size_t k = 1; k < runs.size(); ++k) {
            EXPECT_EQ(runs[k].out, runs[0].out) << "thread count index " << k;
            EXPECT_EQ(report_counters(runs[k].err), report_counters(runs[0].err));
        }
        if (std::string(c.name).rfind("-O", 0) == 0) {
            EXPECT_NE(runs[0].err.find("-O limit reached"), std::string::npos);
        }
    }
}

TEST(Threads, ThreadCountIsChecked) {
    testkit::temp_dir dir;
    testkit::rng r(3);
    const std::string f = dir.write("a.fa", testkit::fasta({{"a", testkit::random_dna(r, 2000)}}));
    for (const char* bad : {"-1", "4097", "two"}) {
        SCOPED_TRACE(bad);
        const testkit::run_result res = run_tarvik({"--threads", bad, f});
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err.rfind("* Error : \" \"--threads\" is ", 0), 0u) << res.err;
    }
    // 0 asks for one thread per available processor.
    EXPECT_EQ(run_tarvik({"--threads", "0", f}).status, 0);
    for (const char* bad : {"both", "", "in_turn"}) {
        SCOPED_TRACE(bad);
        const testkit::run_result res = run_tarvik({"--strands", bad, f});
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err.rfind("* Error : \" \"--strands " + std::string(bad) + "\" names no schedule", 0),
                  0u)
            << res.err;
    }
    for (const char* good : {"together", "in-turn"})
        EXPECT_EQ(run_tarvik({"--strands", good, f}).status, 0) << good;
}

} // namespace
