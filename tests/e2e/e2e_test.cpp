// End-to-end runs of the built binary: the error frame and exit statuses, -h/-v, the output file rules,
// the driver's chunk and size messages, the progress texts between the worker phases, and the run report.
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using testkit::run_tarvik;

// Runs the built binary on small generated FASTA files and compares its exit status, standard
// error, standard output and files with the text expected. Several tests keep their cases in a
// table: a row holds the arguments and the expected end, and a loop runs it under SCOPED_TRACE so
// that a failure shows its row. Inputs come from records, similar_pair or at_rich, which draw from
// generators with fixed seeds. report_lines cuts the run report out of standard error, and the
// format checks address its lines by index, so a line added to the report shifts the later checks.
const std::string usage = testkit::usage_text();

using testkit::driver_error;
using testkit::frame;
// The blank between the closing quote and the newline belongs to the expected text; callers
// compare it letter by letter.
std::string driver_warning(const std::string& text) {
    return "* Warning : \"" + text + "\" \n";
}

// Counts occurrences that do not overlap, since the search resumes behind the piece just found:
// "aa" is counted twice in "aaaa". The piece must not be empty, or the search would stay at one
// place and never end.
size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// FASTA records of the given lengths, random letters from a fixed seed.
std::string records(const std::vector<size_t>& lengths, uint64_t seed) {
    testkit::rng r(seed);
    std::vector<std::pair<std::string, std::string>> rs;
    // Records are named from r1 on and all draw from the one generator, so {40, 5} gives r1 with
    // 40 letters and r2 with 5 different draws, the same in each run of the test.
    for (size_t k = 0; k < lengths.size(); ++k) {
        std::string name = "r";
        name += std::to_string(k + 1);
        rs.push_back({name, testkit::random_dna(r, lengths[k])});
    }
    return testkit::fasta(rs);
}

// A pair with real similarities: a mutated copy on the forward strand and one on the reverse strand.
struct similar_pair {
    testkit::temp_dir dir;
    std::string first, second;
    similar_pair() {
        // The draws below share one generator, so their order is part of the fixture: an extra
        // draw in between changes all the sequences after it.
        testkit::rng r(7);
        const std::string a = testkit::random_dna(r, 3000), b = testkit::random_dna(r, 2000);
        // The forward copy comes from letters 200 to 1099 of the query, the reverse one from 1600
        // to 2399, so the two do not share a source region.
        const std::string fw = testkit::mutate(r, a.substr(200, 900), 0.08, 0.01);
        const std::string rc =
            testkit::reverse_complement(testkit::mutate(r, a.substr(1600, 800), 0.08, 0.01));
        first = dir.write("first.fa", testkit::fasta({{"query one", a}}));
        // The copies go to different records: s1 carries the forward one behind 500 random
        // letters, s2 the reverse one behind the last 1700 letters of b. That makes two chunks in
        // the second file, the number the run report is checked for.
        second = dir.write("second.fa",
                           testkit::fasta({{"s1", testkit::random_dna(r, 500) + fw + b.substr(0, 300)},
                                           {"s2", b.substr(300) + rc}}));
    }
};

// The doubled escapes are meant: the message itself contains backslashes and reads \'-p \"<seed
// pattern>\"\' at this place.
const char* const seed_advice =
    "Please change the seed(s) with the \\'-p \\\"<seed pattern>\\\"\\' parameter";

// Covers the runs that end before any alignment. Help and version also go to standard error, but
// with status 0, and standard output stays empty in each case.
TEST(EndToEnd, CommandLineEndsAndTheirStatus) {
    testkit::temp_dir dir;
    const std::string f = dir.write("a.fa", records({40}, 1));
    struct case_t {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Arguments take effect from left to right. In "warning then refusal" the -C value has already
    // caused its warning when --nbO is refused, so both texts appear in that order; in "refusal
    // shows current values" -X 30 is already stored when -q fails, so the usage text shows 30 in
    // place of 25.
    const case_t cases[] = {
        {"no argument", {}, 1, frame("No file found ... give at least one file ...") + usage},
        {"version", {"-v"}, 0, "version 1.16\n"},
        {"version long, rest ignored", {"--version", "-q"}, 0, "version 1.16\n"},
        {"help", {"-h"}, 0, usage},
        {"help long", {"--help", f}, 0, usage},
        {"bad value", {"-d", "9", f}, 1, frame("\"-d\" is followed by an integer outside the range") + usage},
        {"warning then refusal",
         {"-C", "-4", "--nbO", "0", f},
         1,
         driver_warning("match costs are converted into positive value") +
             frame("\"--nbO\" is followed by an integer outside the range") + usage},
        {"refusal shows current values",
         {"-X", "30", "-q", f},
         1,
         frame("\"-q\" is not a valid argument") +
             std::regex_replace(usage, std::regex("Xdrop threshold score \\(default 25\\)"),
                                "Xdrop threshold score (default 30)")},
        {"third file", {f, f, f}, 1, frame("Too many files : \"" + f + "\" is the third one ...") + usage},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_tarvik(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // The help text shows current values too, provided the option stands before -h.
    const auto h = run_tarvik({"-X", "30", "-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, std::regex_replace(usage, std::regex("Xdrop threshold score \\(default 25\\)"),
                                        "Xdrop threshold score (default 30)"));
    // regex_replace returns its input unchanged when nothing matches, so the comparison above
    // alone would not prove that a 30 is shown. This line looks for it literally.
    EXPECT_NE(h.err.find("      -X <int>  Xdrop threshold score (default 30)\n"), std::string::npos);
}

// The refusal has to come before the output is opened for writing, because opening would already
// empty the input. Hence both inputs are read back after each run and compared with their first
// content.
TEST(EndToEnd, OutputThatIsAnInputIsRefusedAndTheInputKept) {
    testkit::temp_dir dir;
    const std::string a = dir.write("a.fa", records({300}, 2));
    const std::string b = dir.write("b.fa", records({300}, 3));
    const std::string a_text = testkit::read_file(a), b_text = testkit::read_file(b);
    // A second name for the same file: comparing path strings would not notice that it is an
    // input. The message still names the path as it was given.
    const std::string alias = dir.path() + "/alias.fa";
    ASSERT_EQ(::symlink(a.c_str(), alias.c_str()), 0);
    struct case_t {
        std::vector<std::string> args;
        std::string refused; // the output path named in the refusal
    };
    const std::string first_out = dir.path() + "/x.out";
    const case_t cases[] = {
        {{"-o", a, a, b}, a},
        {{a, b, "--output", b}, b},
        {{"-o", alias, a, b}, alias},
        {{"-o", first_out, "-o", a, a}, a}, // the last -o is the one checked and created
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.refused);
        const auto r = run_tarvik(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  frame("Output file \"" + c.refused + "\" is an input file: it would be overwritten") +
                      usage);
        EXPECT_EQ(testkit::read_file(a), a_text);
        EXPECT_EQ(testkit::read_file(b), b_text);
    }
    struct stat st {};
    EXPECT_NE(::stat((dir.path() + "/x.out").c_str(), &st), 0) << "an earlier -o must not be created";

    // The parent directory does not exist, so the file cannot be created even though its name
    // clashes with no input.
    const std::string bad = dir.path() + "/missing/dir/out.txt";
    const auto r = run_tarvik({"-o", bad, a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, frame("Can't create output file \"" + bad + "\"") + usage);
}

// Checks which size message a run gives and which one wins when several would apply. The lengths
// sit around the limit of the default seeds: 11 letters are too few, 12 are enough, matching the
// 12-base span of the shorter seed in the run report.
TEST(EndToEnd, ChunkSelectionAndSizeMessages) {
    testkit::temp_dir dir;
    const std::string two = dir.write("two.fa", records({40, 30}, 4));
    const std::string small1 = dir.write("small1.fa", records({11}, 5));
    const std::string len12 = dir.write("len12.fa", records({12}, 6));
    // One usable chunk and one that is too small. The same file gives an error when -S 2 selects
    // the small chunk, and only a warning when all chunks are taken, either as first or as second
    // file.
    const std::string small_second = dir.write("small2.fa", records({40, 5}, 7));
    // Eleven chunks bring the "-S 0" warning and ten do not, so these two files stand on both
    // sides of that limit. Their total lengths are 330 and 300 letters.
    const std::string eleven = dir.write("eleven.fa", records(std::vector<size_t>(11, 30), 8));
    const std::string ten = dir.write("ten.fa", records(std::vector<size_t>(10, 30), 9));
    const std::string big = dir.write("big.fa", records({60}, 10));

    const std::string e1 =
        driver_error("selected fasta chunk does not exist in the first file, please check your -S parameter");
    const std::string e2 = driver_error(
        std::string("first file is too small to be indexed with the current seed(s). ") + seed_advice);
    const std::string e3 = driver_error(
        std::string("first file selected chunk is too small to be indexed with the current seed(s). ") +
        seed_advice);
    const std::string e4 = driver_error(
        std::string("second file is too small to be processed with the current seed(s). ") + seed_advice);
    const std::string w1 = driver_warning("the -S 0 parameter enumerates all the first file chunks, indexing "
                                          "one at a time : it can be slow !!");
    // Expected when the second file is smaller than the first, as with 60 or 300 letters against
    // 330, but not for 330 against 330 or when a file is compared with itself.
    const std::string l1 = "  reversing the order of the two files would help...\n";
    const std::string w2 =
        driver_warning(std::string("first file contains small chunk(s) that is/(are) too small "
                                   "to be indexed with the current seed(s) and will be ignored. ") +
                       seed_advice);
    const std::string w3 = driver_warning(
        std::string("second file contains small chunk(s) that is/(are) too small to be processed "
                    "with the current seed(s) and will be ignored. ") +
        seed_advice);

    struct case_t {
        const char* name;
        std::vector<std::string> args;
        // True asks for status 1, no standard output and exactly the text in err; false asks for
        // status 0 and a standard error that begins with err.
        bool error_end;
        std::string err;    // the whole standard error of an error end, the beginning of it otherwise
        std::string absent; // must not appear on standard error
    };
    // The first row breaks two rules at once: chunk 3 does not exist and the second file is too
    // small. Only the chunk message may appear, which fixes the order of the checks. The
    // self-comparison row uses l1 as its absent text, so a hint about swapping files fails it.
    const case_t cases[] = {
        {"E1 before any size check", {"-S", "3", two, small1}, true, e1, ""},
        {"E2", {small1}, true, e2, ""},
        {"E2 with two files", {small1, big}, true, e2, ""},
        {"E3", {"-S", "2", small_second}, true, e3, ""},
        {"E4", {big, small1}, true, e4, ""},
        {"12 letters pass", {len12}, false, "", "* Error"},
        {"W1 and L1", {eleven, big}, false, w1 + l1, ""},
        {"W1 without L1 in a self-comparison", {eleven}, false, w1, l1},
        {"W1 and L1, ten second-file chunks", {eleven, ten}, false, w1 + l1, ""},
        {"W1 without L1, second file as large", {eleven, eleven}, false, w1, l1},
        {"ten chunks: no W1", {ten, big}, false, "", "* Warning"},
        {"W2", {small_second, big}, false, w2, ""},
        {"W2 not with a selected chunk", {"-S", "1", small_second, big}, false, "", "* Warning"},
        {"W3", {big, small_second}, false, w3, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_tarvik(c.args);
        if (c.error_end) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        // The size messages come before anything the workers print.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        // An empty string is found at position 0 of any text, so a row without an absent text must
        // skip this check or it would fail.
        if (!c.absent.empty()) {
            EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
        }
        // The statistics belong to the report at the end, so their presence shows that the run
        // went on after its warnings.
        EXPECT_NE(r.err.find("* Statistical parameters\n"), std::string::npos);
    }
}

// Held as one piece on purpose: a match requires the three phases in this order with nothing
// printed between them.
const std::string phase_texts =
    " filtering   ...  finished\n\n\n grouping   ....  finished\n sorting   .....  finished\n";

TEST(EndToEnd, ProgressTextsOnlyWithASelectedChunk) {
    similar_pair d;
    // With 13 letters each, these files pass the size check but leave nothing to align. The phase
    // texts are still expected for them.
    const std::string lone_a = d.dir.write("lone_a.fa", records({13}, 21));
    const std::string lone_b = d.dir.write("lone_b.fa", records({13}, 22));
    struct case_t {
        const char* name;
        std::vector<std::string> args;
        bool texts;
    };
    const case_t cases[] = {
        {"-S 1, both strands", {"-S", "1", d.first, d.second}, true},
        {"-S 1, forward only", {"-S", "1", "-r", "0", d.first, d.second}, true},
        {"-S 1, reverse only", {"--nbs", "1", "-r", "1", d.first, d.second}, true},
        {"-S 1, self-comparison", {"-S", "1", d.first}, true},
        {"-S 1, nothing to align", {"-S", "1", lone_a, lone_b}, true},
        {"-S 0", {d.first, d.second}, false},
        {"-S 0, forward only", {"-r", "0", d.first, d.second}, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_tarvik(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.texts) {
            // The first count wants the whole block once, even when both strands run. The second
            // rules out stray lines outside it: a block printed for each strand would give six
            // "finished" lines instead of three.
            EXPECT_EQ(count_of(r.err, phase_texts), 1u) << r.err;
            EXPECT_EQ(count_of(r.err, "finished\n"), 3u);
        } else {
            EXPECT_EQ(count_of(r.err, " filtering   ...  "), 0u) << r.err;
            EXPECT_EQ(count_of(r.err, " grouping   ....  "), 0u);
            EXPECT_EQ(count_of(r.err, " sorting   .....  "), 0u);
            EXPECT_EQ(count_of(r.err, "finished"), 0u);
        }
    }
}

// The report: everything after the alignments on standard error, from the empty line before the rule.
std::vector<std::string> report_lines(const std::string& err) {
    // The newlines at both ends make only a complete line of dashes match. Without such a line the
    // result is empty, so callers assert on the size before they index.
    const std::string rule =
        "\n-------------------------------------------------------------------------------\n";
    const size_t at = err.find(rule);
    std::vector<std::string> lines;
    if (at == std::string::npos)
        return lines;
    // getline drops the line ends, and the final newline adds no empty element, which the exact
    // line count in RunReportFormat relies on.
    std::istringstream in(err.substr(at + rule.size()));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Recomputes the GC share from the file, independently of the binary. Header lines are skipped,
// and letters other than A, C, G and T count neither as GC nor in the total: "ACGN" gives 2 of 3,
// or 66.67. The file needs at least one of the four letters, since the total is the divisor.
double gc_percent(const std::string& fasta_path) {
    const std::string t = testkit::read_file(fasta_path);
    double gc = 0, all = 0;
    bool header = false;
    for (char ch : t) {
        if (ch == '>')
            header = true;
        if (ch == '\n') {
            header = false;
            continue;
        }
        if (header)
            continue;
        // Clearing this bit turns a lower-case letter into its capital, for example 'a' (0x61)
        // into 'A' (0x41), so masked letters are counted as well.
        const char u = static_cast<char>(ch & ~0x20);
        if (u == 'A' || u == 'T' || u == 'C' || u == 'G')
            ++all;
        if (u == 'C' || u == 'G')
            ++gc;
    }
    return 100.0 * gc / all;
}

// Walks through the report line by line for a forward-only run on two files. Values fixed by the
// defaults are compared exactly; measured or computed ones are matched by their shape.
TEST(EndToEnd, RunReportFormat) {
    similar_pair d;
    const auto r = run_tarvik({"-d", "2", "-r", "0", d.first, d.second});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> l = report_lines(r.err);
    ASSERT_GE(l.size(), 20u) << r.err;
    char gc[64];
    std::snprintf(gc, sizeof gc, "%2.2f", gc_percent(d.first));
    EXPECT_EQ(l[0], "  first DNA file : \"" + d.first + "\", 1 chunk(s), (overall size : 3000 bp, GC: " + gc +
                        "%)");
    std::snprintf(gc, sizeof gc, "%2.2f", gc_percent(d.second));
    // The size of the second file is left open and matched as any number, while the first file has
    // a fixed 3000 letters.
    const std::string second_prefix =
        "  second DNA file : \"" + d.second + "\"  2 chunk(s), (overall size : ";
    EXPECT_EQ(l[1].substr(0, second_prefix.size()), second_prefix);
    EXPECT_TRUE(std::regex_match(l[1].substr(second_prefix.size()),
                                 std::regex("[0-9]+ bp,  GC: " + std::string(gc) + "%\\)")))
        << l[1];
    EXPECT_EQ(l[2], "");
    const std::vector<std::string> fixed = {
        "* Parameters",
        "  seed[0]: pattern = \"###-#@-##@##\", weight = 18 bits, span = 12 bases",
        "  seed[1]: pattern = \"###--#-#--#-###\", weight = 18 bits, span = 15 bases",
        " original substitution costs (match,mismatch,transition,other) = 5,-4,-3,-4",
    };
    for (size_t k = 0; k < fixed.size(); ++k)
        EXPECT_EQ(l[3 + k], fixed[k]);
    // Only the shape of the four matrix rows is checked, a blank or minus and one digit per value,
    // because the composition adjustment may change the costs. The line before them shows the
    // original costs and is compared exactly.
    const std::regex matrix_row("\t[ -][0-9],[ -][0-9],[ -][0-9],[ -][0-9]");
    for (size_t k = 7; k < 11; ++k)
        EXPECT_TRUE(std::regex_match(l[k], matrix_row)) << l[k];
    const std::vector<std::string> rates = {"  gap costs (open,extend) = -16,-4",
                                            "  x-drop cost = 25",
                                            "  mutation rate = 25%",
                                            "  indels rate = 8%",
                                            "  tolerance  = 5%",
                                            "* Statistical parameters"};
    for (size_t k = 0; k < rates.size(); ++k)
        EXPECT_EQ(l[11 + k], rates[k]);
    EXPECT_TRUE(std::regex_match(l[17], std::regex("  lambda = [0-9.e+-]+"))) << l[17];
    EXPECT_TRUE(std::regex_match(l[18], std::regex("  K      = [0-9.e+-]+"))) << l[18];
    EXPECT_EQ(l[19], "  rho    = 135");
    EXPECT_EQ(l[20], "  delta  = 6");
    // The 21 lines up to l[20] are the files, parameters and statistics. The other 17 are five
    // separators, seven counters, four cpu times and the real time, ending at l[37].
    ASSERT_EQ(l.size(), 21u + 17u) << r.err; // the strand block: this pair has seed hits
    EXPECT_EQ(l[21], "  ----");
    // The reverse column is written out as a zero ten characters wide, since -r 0 keeps that
    // strand from running.
    const std::regex counter(
        "  # (keys removed    |single hit      |chains built    |align. detected |grouping tests  "
        "|align. linked   |align. postpros ) =   f: {0,9}[0-9]+   r:         0   total: {0,9}[0-9]+ ");
    // The skipped indices are the short separators between the groups of counters. Each column is
    // ten characters wide, so the forward and total fields can be cut out and compared as text,
    // padding included.
    for (size_t k : {22, 24, 25, 26, 28, 29, 30}) {
        EXPECT_TRUE(std::regex_match(l[k], counter)) << l[k];
        // With -r 0 the totals equal the forward column.
        EXPECT_EQ(l[k].substr(l[k].find("f:") + 2, 10), l[k].substr(l[k].find("total:") + 6, 10));
    }
    EXPECT_EQ(l[23], "  -");
    EXPECT_EQ(l[27], "  -");
    EXPECT_EQ(l[31], "  ----");
    const std::regex cpu(
        "  (pre-proc\\.|chain\\.   |align\\.   |post-pro\\.) cpu-time =   f: *[0-9]+\\.[0-9]{2}s   "
        "r: *[0-9]+\\.[0-9]{2}s   total: *[0-9]+\\.[0-9]{2}s \\[([0-9]+)%\\]");
    // The second regex group is the percentage. Shares cut down to whole percents lose less than
    // one point each, so four of them may add up to a little under 100: 24.5, 24.5, 25.5 and 25.5
    // would give 98.
    int64_t shares = 0;
    for (size_t k = 32; k < 36; ++k) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[k], m, cpu)) << l[k];
        shares += std::stoll(m[2]);
        EXPECT_EQ(l[k].find("r:     0.00s"), l[k].find("r:")) << "the reverse strand did not run";
    }
    EXPECT_LE(shares, 100);
    EXPECT_GE(shares, 96);
    EXPECT_EQ(l[36], "  ----");
    EXPECT_TRUE(std::regex_match(l[37], std::regex("     real-time spent = [0-9]+s"))) << l[37];
}

// One file takes a single line in the report, so the parameters follow at index 1 instead of index
// 3 as with two files.
TEST(EndToEnd, ReportOfOneFileAndOfASelectedChunk) {
    testkit::temp_dir dir;
    const std::string f = dir.write("two.fa", records({300, 200}, 11));
    const auto r = run_tarvik({"-S", "2", "-c", "1", f});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = report_lines(r.err);
    ASSERT_FALSE(l.empty());
    char gc[64];
    // The percentage is computed over both records, although the size beside it is only the 200
    // letters of the selected chunk.
    std::snprintf(gc, sizeof gc, "%2.2f", gc_percent(f));
    EXPECT_EQ(l[0],
              "  DNA file : \"" + f + "\", 2 chunk(s), selected chunk: 2 (size : 200 bp, GC: " + gc + "%)");
    EXPECT_EQ(l[1], "* Parameters");
    const std::string joined = r.err.substr(r.err.find("* Statistical parameters"));
    // Short random records may give no seed hit, and then the report has no strand block. The
    // additional lines that go with -c 1 are therefore only required when the block is there.
    if (joined.find("# single hit  ") != std::string::npos) {
        EXPECT_NE(joined.find("  # single hit tests =   f:"), std::string::npos);
        EXPECT_NE(joined.find("  # single hit ext.s =   f:"), std::string::npos);
        EXPECT_NE(joined.find("  ch./hit.  cpu-time =   f:"), std::string::npos);
    }
}

// An AT-rich sequence: the composition adjustment changes the matrix unless the matrix was given in full.
std::string at_rich(size_t n, bool lower) {
    // The seed is fixed, so the upper-case and lower-case variants hold the same letters. Eight of
    // the ten letters to pick from are A or T, giving about 80% AT.
    testkit::rng r(12);
    static const char pick[] = "AAAATTTTCG";
    std::string s(n, 'A');
    for (char& c : s)
        c = pick[r.below(10)];
    // Setting this bit makes the letters lower-case, which is what -l masks.
    if (lower)
        for (char& c : s)
            c = static_cast<char>(c | 0x20);
    return testkit::fasta({{"at", s}});
}

TEST(EndToEnd, CompositionLambdaAndMasking) {
    testkit::temp_dir dir;
    const std::string at = dir.write("at.fa", at_rich(2000, false));
    const std::string low = dir.write("low.fa", at_rich(2000, true));
    const std::string w4 =
        driver_warning("substitution matrix was modified due to sequences composition bias");
    // The default costs as the report prints them, row by row. Finding this block means the matrix
    // was left as it is.
    const std::string default_block = "\t 5,-4,-3,-4\n\t-4, 5,-4,-3\n\t-3,-4, 5,-4\n\t-4,-3,-4, 5\n";

    const auto adjusted = run_tarvik({"-d", "2", at});
    ASSERT_EQ(adjusted.status, 0) << adjusted.err;
    EXPECT_EQ(adjusted.err.substr(0, w4.size()), w4);
    EXPECT_EQ(adjusted.err.find(default_block), std::string::npos) << "the report shows the adjusted matrix";

    // These 16 values equal the default matrix, so the only difference from the run above is that
    // the matrix was given in full. That alone must keep the adjustment and its warning away.
    const auto given = run_tarvik({"-d", "2", "-C", "5,-4,-3,-4,-4,5,-4,-3,-3,-4,5,-4,-4,-3,-4,5", at});
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(given.err.find("* Warning"), std::string::npos) << given.err;
    EXPECT_NE(given.err.find(default_block), std::string::npos);

    // Both values must reach the report as given instead of being computed from the sequences.
    const auto lambda = run_tarvik({"-d", "2", "--Lambda", "0.2,0.125", at});
    ASSERT_EQ(lambda.status, 0) << lambda.err;
    EXPECT_NE(lambda.err.find("* Statistical parameters\n  lambda = 0.2\n  K      = 0.125\n"),
              std::string::npos)
        << lambda.err;

    // Every letter masked: no seed hit, so no strand block.
    const auto masked = run_tarvik({"-l", low});
    ASSERT_EQ(masked.status, 0) << masked.err;
    // The pattern lets the closing separator follow the delta line directly, so a strand block in
    // between would make it fail.
    EXPECT_TRUE(std::regex_search(masked.err,
                                  std::regex("  delta  = [0-9]+\n  ----\n     real-time spent = [0-9]+s\n$")))
        << masked.err;
    // The counterpart to the masked run: the same file without -l does have hits, so the missing
    // block above is due to the masking and not to the sequence.
    const auto unmasked = run_tarvik({low});
    ASSERT_EQ(unmasked.status, 0) << unmasked.err;
    EXPECT_NE(unmasked.err.find("  # single hit       =   f:"), std::string::npos) << unmasked.err;
}

// Runs each layout twice to catch output that depends on which strand finishes first, then a third
// time with -o. The file must equal the standard output of the first run byte for byte, and
// nothing may go to standard output itself.
TEST(EndToEnd, OutputFileHoldsWhatStandardOutputWould) {
    similar_pair d;
    for (const char* layout : {"0", "1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(layout);
        const auto a = run_tarvik({"-d", layout, d.first, d.second});
        const auto b = run_tarvik({"-d", layout, d.first, d.second});
        ASSERT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out, b.out) << "two runs with both strands in parallel differ";
        const std::string path = d.dir.path() + "/out." + layout;
        const auto c = run_tarvik({"-d", layout, "-o", path, d.first, d.second});
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(testkit::read_file(path), a.out);
    }
}

// /dev/full can be opened, but writing to it fails with "No space left on device". The run
// therefore gets past the creation check and meets the error only when it writes its results.
TEST(EndToEnd, WriteErrorOnTheOutputEndsWithStatusOne) {
    similar_pair d;
    struct stat st {};
    if (::stat("/dev/full", &st) != 0)
        GTEST_SKIP() << "no /dev/full";
    const auto r = run_tarvik({"-d", "2", "-o", "/dev/full", d.first, d.second});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(driver_error("write error on output file \"/dev/full\": No space left on device; no "
                                      "file of the run was replaced")),
              std::string::npos)
        << r.err;
    // After a failed write the run must stop without printing the report, which would otherwise
    // look like a normal end.
    EXPECT_EQ(r.err.find("* Statistical parameters"), std::string::npos);
}

} // namespace
