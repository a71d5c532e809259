// Runs over parts of one comparison: the fixed search space, the composition file of whole inputs, and the
// Snakemake workflow that shards a comparison (or compares genomes all against all) with results identical
// to one run.
#include "testkit/testkit.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using testkit::run_tarvik;

// AT-rich letters (A and T 35 % each), so that the composition adjustment of the matrix takes effect and
// the letter counts of a part differ from those of the whole file.
std::string biased_dna(testkit::rng& r, size_t n) {
    std::string s(n, 'A');
    for (char& c : s) {
        const uint64_t x = r.below(100);
        c = x < 35 ? 'A' : x < 70 ? 'T' : x < 85 ? 'C' : 'G';
    }
    return s;
}

// Six first-file records of different lengths and four second-file records holding mutated copies of
// pieces of them on both strands, so that most chunk pairs have alignments and some have several.
struct multi_record_pair {
    testkit::temp_dir dir;
    std::string first, second;
    std::vector<std::pair<std::string, std::string>> first_records, second_records;
    multi_record_pair() {
        testkit::rng r(19);
        const size_t lengths[] = {2600, 900, 3400, 700, 1900, 1300};
        for (size_t k = 0; k < std::size(lengths); ++k)
            first_records.push_back({"q" + std::to_string(k) + " record", biased_dna(r, lengths[k])});
        for (size_t j = 0; j < 4; ++j) {
            std::string s = biased_dna(r, 1200);
            for (size_t piece = 0; piece < 3; ++piece) {
                const std::string& a = first_records[(j * 3 + piece) % first_records.size()].second;
                const size_t len = 250 + r.below(350), at = r.below(a.size() - len);
                std::string copy = testkit::mutate(r, a.substr(at, len), 0.08, 0.01);
                if (r.below(2))
                    copy = testkit::reverse_complement(copy);
                s.insert(r.below(s.size()), copy);
            }
            second_records.push_back({"s" + std::to_string(j), s});
        }
        first = dir.write("first.fa", testkit::fasta(first_records));
        second = dir.write("second.fa", testkit::fasta(second_records));
    }
    int64_t first_size() const {
        int64_t n = 0;
        for (const auto& rec : first_records)
            n += static_cast<int64_t>(rec.second.size());
        return n;
    }
    int64_t second_size() const {
        int64_t n = 0;
        for (const auto& rec : second_records)
            n += static_cast<int64_t>(rec.second.size());
        return n;
    }
};

std::string without_header(const std::string& text, int layout) {
    if (layout != 2 && layout != 3 && layout != 4)
        return text;
    return text.substr(text.find('\n') + 1);
}

// The search space of the whole files, from the composition file (first line "search_space m n").
std::string whole_search_space(const multi_record_pair& f) {
    const std::string path = f.dir.path() + "/composition.txt";
    const auto w = run_tarvik({"--write-composition", path, f.first, f.second});
    EXPECT_EQ(w.status, 0) << w.err;
    std::istringstream line(testkit::read_file(path));
    std::string label;
    int64_t m = 0, n = 0;
    line >> label >> m >> n;
    EXPECT_EQ(label, "search_space");
    return std::to_string(m) + "," + std::to_string(n);
}

TEST(ScaleOut, CompositionFileHoldsTheWholeFilesSizes) {
    const multi_record_pair f;
    const std::string space = whole_search_space(f);
    EXPECT_EQ(space, std::to_string(f.first_size()) + "," + std::to_string(f.second_size()));
    // Nothing is compared: no alignment output, no report.
    const auto w =
        run_tarvik({"--write-composition", f.dir.path() + "/c2.txt", "-d", "2", f.first, f.second});
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(w.err.find("lambda"), std::string::npos);
}

// -S k with the whole files' search space prints, for chunk k, exactly the lines of the full run: with a sort
// group that keeps first-file chunks in file order, the -S outputs one after another are the full output.
TEST(ScaleOut, SelectedChunksWithTheWholeSearchSpaceJoinIntoTheFullRun) {
    const multi_record_pair f;
    const std::string space = whole_search_space(f);
    struct case_t {
        const char* name;
        int layout;
        const char* sort;
    };
    const case_t cases[] = {
        {"positions, by score", 0, "10"},    {"text, default order", 1, "70"},
        {"table, by both chunks", 2, "30"},  {"light table, by entropy", 3, "71"},
        {"BED, by first position", 4, "74"}, {"PSL, by identity", 5, "16"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> common = {"-d", std::to_string(c.layout), "-s", c.sort};
        std::vector<std::string> args = common;
        args.insert(args.end(), {f.first, f.second});
        const auto full = run_tarvik(args);
        ASSERT_EQ(full.status, 0) << full.err;
        std::string joined, joined_plain;
        for (size_t k = 1; k <= f.first_records.size(); ++k) {
            std::vector<std::string> chunk = common;
            chunk.insert(chunk.end(), {"-S", std::to_string(k), f.first, f.second});
            const auto plain = run_tarvik(chunk);
            chunk.insert(chunk.end() - 2, {"--search-space", space});
            const auto fixed = run_tarvik(chunk);
            ASSERT_EQ(fixed.status, 0) << fixed.err;
            joined += without_header(fixed.out, c.layout);
            joined_plain += without_header(plain.out, c.layout);
        }
        EXPECT_EQ(joined, without_header(full.out, c.layout));
        // Each chunk's own search space gives other e-values (or other alignments): the option matters.
        EXPECT_NE(joined_plain, without_header(full.out, c.layout));
    }
}

// A file of some of the first file's records, run with the whole files' composition and search space, prints
// those records' blocks of the full run; without the composition file the matrix and lambda, K differ.
TEST(ScaleOut, PartOfTheFirstFileWithTheWholeCompositionGivesItsBlocksOfTheFullRun) {
    const multi_record_pair f;
    const std::string space = whole_search_space(f);
    const std::string composition = f.dir.path() + "/composition.txt";
    const std::string part = f.dir.write("part.fa", testkit::fasta({f.first_records[2], f.first_records[4]}));
    const auto full = run_tarvik({"-d", "2", "-s", "10", f.first, f.second});
    std::string expected;
    for (const char* name : {"q2_record\t", "q4_record\t"}) {
        std::istringstream lines(full.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(name, 0) == 0)
                expected += line + "\n";
    }
    ASSERT_FALSE(expected.empty());
    const auto with = run_tarvik(
        {"-d", "2", "-s", "10", "--search-space", space, "--composition", composition, part, f.second});
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(without_header(with.out, 2), expected);
    const auto without = run_tarvik({"-d", "2", "-s", "10", "--search-space", space, part, f.second});
    EXPECT_NE(without_header(without.out, 2), expected);
}

TEST(ScaleOut, RefusalsEndWithStatusOneAndKeepTheInputs) {
    const multi_record_pair f;
    const std::string first_text = testkit::read_file(f.first);
    const std::string bad = f.dir.write("bad.txt", "search_space 10 20\nfirst_nucleotides 1 2\n");
    struct case_t {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const case_t cases[] = {
        {"zero size", {"--search-space", "0,100", f.first, f.second}, "\"--search-space\" is followed by"},
        {"one number", {"--search-space", "100", f.first, f.second}, "is not followed by an <int>,<int>"},
        {"missing composition",
         {"--composition", f.dir.path() + "/none", f.first, f.second},
         "cannot open composition file"},
        {"malformed composition", {"--composition", bad, f.first, f.second}, "is not in the form written by"},
        {"composition over an input",
         {"--write-composition", f.first, f.first, f.second},
         "is an input file"},
        {"merge keys over an input", {"--merge-keys", f.first, f.first, f.second}, "is an input file"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_tarvik(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(testkit::read_file(f.first), first_text);
}

// A side file replaces an earlier file of that name whole, keeping its mode, with no temporary file left
// beside it; a device is written in place.
TEST(ScaleOut, SideFilesReplaceAnEarlierFileWholeOrWriteADeviceInPlace) {
    const multi_record_pair f;
    struct case_t {
        const char* name;
        const char* option;
        const char* first_word; // of the file written; "" for /dev/null
    };
    const case_t cases[] = {
        {"composition file", "--write-composition", "search_space"},
        {"merge-keys file", "--merge-keys", "layout"},
        {"composition file to a device", "--write-composition", ""},
        {"merge-keys file to a device", "--merge-keys", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::temp_dir dir;
        const bool device = std::string(c.first_word).empty();
        const std::string side = device ? "/dev/null" : dir.write("side.txt", "an earlier file\n");
        if (!device) {
            ASSERT_EQ(::chmod(side.c_str(), 0640), 0);
        }
        const auto r = run_tarvik({c.option, side, f.first, f.second});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat(side.c_str(), &st), 0);
        if (device) {
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            continue;
        }
        EXPECT_EQ(testkit::read_file(side).rfind(std::string(c.first_word) + " ", 0), 0u)
            << testkit::read_file(side);
        EXPECT_EQ(testkit::file_mode(side), 0640u);
        EXPECT_EQ(testkit::dir_entries(dir.path()), (std::vector<std::string>{"side.txt"}));
    }
}

// ---- the Snakemake workflow ----

bool snakemake_available() {
    return std::system("snakemake --version > /dev/null 2>&1") == 0;
}

// Runs the workflow in `dir` (made when missing) with --cores 2 and the given further Snakemake arguments;
// returns the exit status, the log in `log`.
int run_workflow(const std::string& dir, const std::string& config, std::string& log,
                 const std::string& snakemake_args = "") {
    const std::string log_path = dir + "/snakemake.log";
    const std::string cmd =
        "mkdir -p '" + dir + "' && cd '" + dir +
        "' && snakemake --snakefile '" TARVIK_SOURCE_DIR "/workflow/Snakefile' --cores 2 " + snakemake_args +
        " --config tarvik='" TARVIK_BINARY "' " + config + " > '" + log_path + "' 2>&1";
    const int status = std::system(cmd.c_str());
    log = testkit::read_file(log_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string single_run(const std::vector<std::string>& options, const std::string& a, const std::string& b) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {a, b});
    const auto r = run_tarvik(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

struct workflow_case {
    const char* name;
    const char* options;
    int shards;
};

void PrintTo(const workflow_case& c, std::ostream* os) {
    *os << c.name;
}

class ShardedWorkflow : public testing::TestWithParam<workflow_case> {};

// Three layouts (the text one, a table with its header, PSL with its track lines), two sort numbers whose
// orders are not grouped by first-file chunk, two shard counts.
TEST_P(ShardedWorkflow, MergedOutputIsTheOneRunOutput) {
    if (!snakemake_available())
        GTEST_SKIP() << "snakemake is not installed";
    const workflow_case& c = GetParam();
    const multi_record_pair f;
    const std::string out = f.dir.path() + "/merged.out";
    std::string log;
    const int status =
        run_workflow(f.dir.path(),
                     "first='" + f.first + "' second='" + f.second + "' shards=" + std::to_string(c.shards) +
                         " options='" + c.options + "' output='" + out + "'",
                     log);
    ASSERT_EQ(status, 0) << log;
    std::vector<std::string> options;
    std::istringstream words(c.options);
    for (std::string w; words >> w;)
        options.push_back(w);
    const std::string expected = single_run(options, f.first, f.second);
    EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 10); // there are alignments to order
    EXPECT_EQ(testkit::read_file(out), expected);
    struct stat st;
    EXPECT_NE(::stat((out + ".warnings").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(LayoutsSortsShards, ShardedWorkflow,
                         testing::Values(workflow_case{"text_score", "-d 1 -s 0", 2},
                                         workflow_case{"text_second_chunks", "-d 1 -s 55", 3},
                                         workflow_case{"table_score", "-d 2 -s 0", 3},
                                         workflow_case{"table_second_chunks", "-d 2 -s 55", 2},
                                         workflow_case{"psl_score", "-d 5 -s 0", 2},
                                         workflow_case{"psl_second_chunks", "-d 5 -s 55", 3},
                                         workflow_case{"table_both_chunks_by_best", "-d 2 -s 84", 3},
                                         workflow_case{"psl_first_chunks_by_best", "-d 5 -s 45", 2},
                                         workflow_case{"blast6_score", "--format blast6 -s 0", 3},
                                         workflow_case{"paf_second_chunks", "--format paf -s 55", 2},
                                         // the later of -d and --format sets the layout, as in one run
                                         workflow_case{"d_after_paf", "--format paf -d 2 -s 0", 3},
                                         workflow_case{"paf_after_d", "-d 2 --format paf -s 0", 2},
                                         workflow_case{"maf_both_chunks_by_best", "--format maf -s 84", 3},
                                         workflow_case{"psl_format_first_chunks", "--format psl -s 45", 2},
                                         workflow_case{"bed2_second_chunks", "--format bed2 -s 55", 3}),
                         [](const testing::TestParamInfo<workflow_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(Workflow, AllAgainstAllGivesEachPairItsOwnRun) {
    if (!snakemake_available())
        GTEST_SKIP() << "snakemake is not installed";
    const multi_record_pair f;
    testkit::rng r(5);
    const std::string third = f.dir.write(
        "third.fa", testkit::fasta({{"t0", f.second_records[1].second}, {"t1", biased_dna(r, 900)}}));
    struct case_t {
        const char* name;
        const char* extra;
        std::vector<std::pair<std::string, std::string>> pairs; // first, second of each expected result
    };
    const case_t cases[] = {
        {"ordered, sharded",
         "shards=2",
         {{"first", "second"},
          {"first", "third"},
          {"second", "first"},
          {"second", "third"},
          {"third", "first"},
          {"third", "second"}}},
        {"unordered, one job per pair",
         "pairs=unordered",
         {{"first", "second"}, {"first", "third"}, {"second", "third"}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outdir = f.dir.path() + "/all_" + std::to_string(c.pairs.size());
        std::string log;
        ASSERT_EQ(run_workflow(f.dir.path(),
                               "genomes='" + f.first + " " + f.second + " " + third +
                                   "' options='-d 2' outdir='" + outdir + "' " + c.extra,
                               log),
                  0)
            << log;
        for (const auto& [a, b] : c.pairs) {
            SCOPED_TRACE(a + " vs " + b);
            const std::string fa = f.dir.path() + "/" + a + ".fa", fb = f.dir.path() + "/" + b + ".fa";
            EXPECT_EQ(testkit::read_file(outdir + "/" + a + "_vs_" + b + ".out"),
                      single_run({"-d", "2"}, fa, fb));
        }
        struct stat st;
        const bool both_orders = ::stat((outdir + "/second_vs_first.out").c_str(), &st) == 0;
        EXPECT_EQ(both_orders, c.pairs.size() == 6);
    }
}

TEST(Workflow, RefusesAShardedSelfComparisonAndReportsTheLimitOfOneRun) {
    if (!snakemake_available())
        GTEST_SKIP() << "snakemake is not installed";
    const multi_record_pair f;
    std::string log;
    EXPECT_NE(run_workflow(f.dir.path(), "first='" + f.first + "' shards=2 output=self.out", log), 0);
    EXPECT_NE(log.find("a one-file (self) comparison cannot be sharded"), std::string::npos) << log;

    // -O 3: one run raises its thresholds, which shards cannot see; the workflow says so beside OUT.
    const std::string out = f.dir.path() + "/limited.out";
    ASSERT_EQ(run_workflow(f.dir.path(),
                           "first='" + f.first + "' second='" + f.second +
                               "' shards=3 options='-d 2 -O 3' output='" + out + "'",
                           log),
              0)
        << log;
    const std::string warning = testkit::read_file(out + ".warnings");
    EXPECT_NE(warning.find("the -O limit (3) is reached over the whole comparison"), std::string::npos);
    EXPECT_NE(log.find(warning), std::string::npos);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The parts follow what they are made of: a shard count or options changed for the same output, from a fresh
// working directory each time (so that Snakemake's own records of the last run are gone), gives that run's
// result; a deleted result is merged again from the parts alone; a part of an earlier comparison that looks
// newer than everything else is refused by the merge.
TEST(Workflow, ChangedShardsOrOptionsMakeThePartsAgain) {
    if (!snakemake_available())
        GTEST_SKIP() << "snakemake is not installed";
    const multi_record_pair f;
    const std::string out = f.dir.path() + "/merged.out", parts = out + ".parts";
    const auto config = [&](int shards, const std::string& options) {
        return "first='" + f.first + "' second='" + f.second + "' shards=" + std::to_string(shards) +
               " options='" + options + "' output='" + out + "'";
    };
    struct step_t {
        int shards;
        const char* options;
        std::vector<std::string> words;
    };
    const step_t steps[] = {{8, "-d 2", {"-d", "2"}}, {3, "-d 2", {"-d", "2"}}, {3, "-d 5", {"-d", "5"}}};
    int k = 0;
    for (const step_t& c : steps) {
        SCOPED_TRACE(std::to_string(c.shards) + " shards, " + c.options);
        std::string log;
        ASSERT_EQ(
            run_workflow(f.dir.path() + "/work" + std::to_string(k++), config(c.shards, c.options), log), 0)
            << log;
        EXPECT_EQ(testkit::read_file(out), single_run(c.words, f.first, f.second));
        EXPECT_EQ(exists(parts + "/part_3.out"), c.shards == 8) << "parts of other shard counts are removed";
        if (c.shards == 3 && c.words[1] == "2") {
            ASSERT_EQ(std::system(("cp '" + parts + "/part_1.out' '" + parts + "/part_1.keys' '" +
                                   f.dir.path() + "/'")
                                      .c_str()),
                      0);
        }
    }
    std::string log;
    ::unlink(out.c_str());
    ASSERT_EQ(run_workflow(f.dir.path() + "/work" + std::to_string(k), config(3, "-d 5"), log), 0) << log;
    EXPECT_EQ(testkit::read_file(out), single_run({"-d", "5"}, f.first, f.second));
    EXPECT_EQ(log.find("rule part:"), std::string::npos) << "only the merge runs again\n" << log;

    // A copy of an earlier part, newer than the signature, is not made again by Snakemake: the merge refuses
    // it.
    ::unlink(out.c_str());
    ASSERT_EQ(std::system(
                  ("cp '" + f.dir.path() + "/part_1.out' '" + f.dir.path() + "/part_1.keys' '" + parts + "/'")
                      .c_str()),
              0);
    EXPECT_NE(run_workflow(f.dir.path() + "/work" + std::to_string(k), config(3, "-d 5"), log), 0);
    EXPECT_NE(log.find("part_1.keys is not part 1 of this comparison and plan"), std::string::npos) << log;
    EXPECT_FALSE(exists(out));
}

// Each key keeps its default when it is left out or given empty, and the one-job runs take what one run
// takes.
TEST(Workflow, KeysLeftOutOrEmptyTakeTheirDefaults) {
    if (!snakemake_available())
        GTEST_SKIP() << "snakemake is not installed";
    const multi_record_pair f;
    struct case_t {
        const char* name;
        std::string config;
        std::vector<std::string> run; // the one run it must equal (options, then files)
    };
    const std::string svg = f.dir.path() + "/sharded.svg";
    const case_t cases[] = {
        {"no options, two shards", "second='" + f.second + "' shards=2", {f.first, f.second}},
        {"empty options, two shards", "second='" + f.second + "' shards=2 options=", {f.first, f.second}},
        {"empty options, one job", "second='" + f.second + "' options=", {f.first, f.second}},
        {"one file, one job", "second= shards=1", {f.first}},
        {"no second file, one job", "options='-d 3'", {"-d", "3", f.first}},
        {"dot plot, one job",
         "second='" + f.second + "' options='-d 2 --dotplot " + svg + "'",
         {"-d", "2", f.first, f.second}},
    };
    int k = 0;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = f.dir.path() + "/out" + std::to_string(k++);
        std::string log;
        ASSERT_EQ(
            run_workflow(out + ".work", "first='" + f.first + "' output='" + out + "' " + c.config, log), 0)
            << log;
        const auto one = run_tarvik(c.run);
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(testkit::read_file(out), one.out);
    }
    // The dot plot of the workflow's run is the one of the same run by hand.
    const std::string by_hand = f.dir.path() + "/by_hand.svg";
    ASSERT_EQ(run_tarvik({"-d", "2", "--dotplot", by_hand, f.first, f.second}).status, 0);
    EXPECT_EQ(testkit::read_file(svg), testkit::read_file(by_hand));
    EXPECT_GT(testkit::read_file(svg).size(), 100u);
}

// A stand-in for tarvik that records each call's arguments in `calls` and then runs the real binary.
std::string recording_tarvik(const testkit::temp_dir& dir, const std::string& calls) {
    const std::string path = dir.write("tarvik-recording", "#!/bin/sh\necho \"$*\" >> '" + calls +
                                                               "'\nexec '" TARVIK_BINARY "' \"$@\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// The comparison runs of a recorded file: the calls with an output file (not -v, not --write-composition).
std::vector<std::string> comparison_calls(const std::string& calls) {
    std::vector<std::string> runs;
    for (const std::string& line : testkit::split(testkit::read_file(calls), '\n'))
        if (line.find(" -o ") != std::string::npos)
            runs.push_back(line);
    return runs;
}

// Every run gets the threads of its job (threads=, Snakemake's --set-threads), and another tarvik binary
// makes the result again.
TEST(Workflow, RunsGetTheirJobsThreadsAndFollowTheBinary) {
    if (!snakemake_available())
        GTEST_SKIP() << "snakemake is not installed";
    const multi_record_pair f;
    const std::string calls = f.dir.path() + "/calls.txt";
    const std::string tarvik = recording_tarvik(f.dir, calls);
    struct case_t {
        const char* name;
        std::string config, snakemake_args, threads;
    };
    const case_t cases[] = {
        {"default", "", "", "--threads 2 "},
        {"threads=1", "threads=1", "", "--threads 1 "},
        {"--set-threads", "", "--set-threads part=1", "--threads 1 "},
    };
    int k = 0;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(calls.c_str());
        const std::string out = f.dir.path() + "/out" + std::to_string(k++);
        std::string log;
        ASSERT_EQ(run_workflow(out + ".work",
                               "first='" + f.first + "' second='" + f.second + "' shards=2 output='" + out +
                                   "' tarvik='" + tarvik + "' " + c.config,
                               log, c.snakemake_args),
                  0)
            << log;
        const std::vector<std::string> runs = comparison_calls(calls);
        EXPECT_EQ(runs.size(), 2u);
        for (const std::string& run : runs)
            EXPECT_NE(run.find(c.threads), std::string::npos) << run;
    }
    // The result of the real binary, then the same comparison with the stand-in: made again.
    const std::string out = f.dir.path() + "/follow.out";
    const std::string config = "first='" + f.first + "' second='" + f.second + "' output='" + out + "' ";
    std::string log;
    ASSERT_EQ(run_workflow(f.dir.path() + "/follow1", config, log), 0) << log;
    ::unlink(calls.c_str());
    ASSERT_EQ(run_workflow(f.dir.path() + "/follow2", config + "tarvik='" + tarvik + "'", log), 0) << log;
    EXPECT_EQ(comparison_calls(calls).size(), 1u) << log;
}

// Configurations the workflow refuses before any job starts, each with a message naming what is wrong and no
// Python traceback.
TEST(Workflow, BadConfigurationsAreRefusedWithAMessage) {
    if (!snakemake_available())
        GTEST_SKIP() << "snakemake is not installed";
    const multi_record_pair f;
    const std::string one =
        "first='" + f.first + "' second='" + f.second + "' output='" + f.dir.path() + "/o.out' ";
    struct case_t {
        const char* name;
        std::string config, message;
    };
    const case_t cases[] = {
        {"shards not a number", one + "shards=abc",
         "config: shards='abc' is refused: shards is the number of jobs"},
        {"shards not whole", one + "shards=2.5", "config: shards=2.5 is refused"},
        {"no shards", one + "shards=0", "config: shards=0 is refused"},
        {"misspelt key", one + "shard=8", "config: unknown key shard (the keys are first, second"},
        {"unbalanced quote", one + "options='-d \"2'", "config: options: No closing quotation"},
        {"threads in the options", one + "options='--threads 4'",
         "--threads is set from the threads of each job"},
        {"a dot plot drawn by every part", one + "shards=2 options='--dotplot x.svg'",
         "--dotplot draws the alignments of one run"},
        {"one genome", "genomes='" + f.first + "' outdir='" + f.dir.path() + "'",
         "config: genomes= needs two genomes or more, not 1"},
        {"no tarvik", one + "tarvik=/nonexistent/tarvik",
         "config: tarvik: no executable tarvik at '/nonexistent/tarvik'"},
        {"missing input", "first='" + f.dir.path() + "/none.fa' output=o.out",
         "config: no readable input file"},
        {"output over an input",
         "first='" + f.first + "' second='" + f.second + "' output='" + f.second + "'", "is an input file"},
    };
    const std::string second_text = testkit::read_file(f.second);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(run_workflow(f.dir.path() + "/work", c.config, log), 1);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(log.find("Traceback"), std::string::npos) << log;
        EXPECT_FALSE(exists(f.dir.path() + "/o.out"));
    }
    EXPECT_EQ(testkit::read_file(f.second), second_text);
}

} // namespace
