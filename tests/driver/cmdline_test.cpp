// Command-line parser: every refusal with its exact three texts, conversions and ranges in both spellings,
// the order semantics of -M, -C, -G and -p, the warnings, -h/-v, and the deferred output file.
#include "driver/driver.h"
#include "input/input.h"
#include "stats/stats.h"
#include "testkit/testkit.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using tarvik::driver::parse_outcome;
using tarvik::driver::run_parameters;
using tarvik::driver::run_values;

// A fresh parameter set, matrix built from the default costs as at start-up, and the parse of args.
struct parsed {
    // Starts from the built-in defaults, so a test that checks an untouched field is checking the
    // default value.
    run_parameters p;
    std::unique_ptr<run_values> v = std::make_unique<run_values>();
    tarvik::driver::parse_result r;
    std::string err; // standard error written while parsing (warnings)
};

// "@F" in args stands for an existing FASTA file, "@G" for a second one.
std::unique_ptr<parsed> parse(std::vector<std::string> args, const std::string& f, const std::string& g) {
    auto out = std::make_unique<parsed>();
    // Done before the parse because the matrix state carries over into it. The default match cost
    // of 5 sets gv_max_cost here, which is why the "-M 1" case still finds 5 there although that
    // matrix matches with 2.
    tarvik::stats::build_matrix_from_costs(out->p.gp_costs, *out->v);
    // The first element plays the program name, argv[0], so the words of args start at index 1.
    std::vector<std::string> all{"tarvik"};
    // Only a word equal to "@F" or "@G" as a whole is replaced. A seed pattern such as "#@#"
    // passes through untouched.
    for (auto& a : args)
        all.push_back(a == "@F" ? f : a == "@G" ? g : a);
    // The pointers are collected in a second loop, once the list of strings is complete: a
    // push_back that reallocates would move the strings and leave earlier pointers dangling. The
    // strings themselves are local, so nothing a test reads after the return may point into argv.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    // The closing null pointer follows the C convention for argv. It is not counted in argc, which
    // comes from the size of the string list.
    argv.push_back(nullptr);
    // Capturing brackets just the parser call, so err holds what the parse wrote and nothing from
    // the setup. Each capture has to be ended by GetCapturedStderr before the next one starts,
    // because gtest allows a single stderr capture at a time.
    testing::internal::CaptureStderr();
    out->r = tarvik::driver::parse_command_line(static_cast<int>(all.size()), argv.data(), out->p, *out->v);
    out->err = testing::internal::GetCapturedStderr();
    return out;
}

// Gives each test its own temporary directory with two small FASTA files, and lets it parse as
// many command lines as it likes. Each call to run builds new parameters and values, so options
// from one call cannot leak into the next.
class CommandLine : public testing::Test {
  protected:
    // Must stay declared before f and g: members are initialised in declaration order, and both
    // file names come from writing into this directory.
    testkit::temp_dir dir;
    std::string f = dir.write("a.fa", ">a\nACGTACGTACGTACGTACGT\n");
    std::string g = dir.write("b.fa", ">b\nACGTACGTACGTACGTACGT\n");
    std::unique_ptr<parsed> run(std::vector<std::string> args) { return parse(std::move(args), f, g); }
};

// Builds one warning as it appears on standard error. The blank between the closing quote and the
// newline belongs to the expected text, so two warnings can simply be concatenated and compared
// byte for byte.
std::string warn(const std::string& text) {
    return "* Warning : \"" + text + "\" \n";
}

// These constants are the third part of a refusal. They begin with a closing quote because the
// first part ends with the opening one and the option name stands between them. The "out" texts
// are for values that were read but lie outside the range, the "bad" texts for values that could
// not be read.
const std::string int_out = "\" is followed by an integer outside the range";
const std::string int_bad = "\" is not followed by an integer or by an integer outside the range";
const std::string real_out = "\" is followed by a double outside the range";
const std::string real_bad = "\" is not followed by a double";
const std::string ipair_bad = "\" is not followed by an <int>,<int>";
// The two blanks before "outside" are part of the expected text and are the sole difference from
// rpair_out, so the two constants must not be merged or tidied.
const std::string ipair_out = "\" is followed by integers  outside the range";
const std::string rpair_bad = "\" is not followed by an <real>,<real>";
// Also expected for a sort value whose units digit is 9, although -s takes one integer and no
// pair.
const std::string rpair_out = "\" is followed by integers outside the range";

// One refused command line and the three texts it must produce. Read together they form the
// message: for "-d 6" the parts are a quote, -d and int_out, which gives "-d" is followed by an
// integer outside the range.
struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    std::string a, b, c;
};

// Runs a table of command lines that must fail and compares each of the three message parts
// separately, so text that slips from one part into its neighbour is noticed even if the joined
// message stays the same.
TEST_F(CommandLine, RefusalsCarryTheirExactTexts) {
    std::string many_costs = "1";
    for (int k = 1; k < 17; ++k)
        many_costs += ",1"; // 17 elements
    // One element and fourteen more make 15, one short of a full 4 by 4 matrix. It gets the
    // "incorrect number" text, while 17 elements get "too many".
    std::string fifteen = "1";
    for (int k = 1; k < 15; ++k)
        fifteen += ",1";
    // One seed and 32 more make 33, one above the 32 seeds that the accepting test below passes.
    std::string seeds33 = "##";
    for (int k = 1; k < 33; ++k)
        seeds33 += ",##";
    // Nothing is written under this name, and the directory is new for the test, so opening it has
    // to fail.
    const std::string missing = dir.path() + "/missing.fa";
    // Neighbouring rows separate similar failures. 2147483648 for -O is readable but out of range,
    // while twenty digits for -d count as unreadable. In the same way nan is read and fails the
    // range, but 1e400 is unreadable. For sort, 9, 19 and 79 fail on the units digit with
    // rpair_out, and 90 fails on the tens digit with int_out. The middle text repeats the option
    // in the spelling that was used, except where it names a pattern, a file or, for an unknown
    // preset, the option with its value.
    const refusal_case cases[] = {
        {"display too large", {"-d", "6", "@F"}, "\"", "-d", int_out},
        {"display negative", {"-d", "-1", "@F"}, "\"", "-d", int_out},
        {"display long form", {"--display", "9", "@F"}, "\"", "--display", int_out},
        {"display unreadable", {"-d", "x", "@F"}, "\"", "-d", int_bad},
        {"display empty", {"-d", "", "@F"}, "\"", "-d", int_bad},
        {"display overflow", {"-d", "99999999999999999999", "@F"}, "\"", "-d", int_bad},
        {"display 3x: the whole value must be a number",
         {"--display", "3x", "@F"},
         "\"",
         "--display",
         int_bad},
        {"output name empty", {"-o", "", "@F"}, "Can't create output file \"", "", "\""},
        {"reverse 3", {"--reverse", "3", "@F"}, "\"", "--reverse", int_out},
        {"sort units 9", {"-s", "19", "@F"}, "\"", "-s", rpair_out},
        {"sort 79 refused", {"--sort", "79", "@F"}, "\"", "--sort", rpair_out},
        {"sort 9 refused", {"-s", "9", "@F"}, "\"", "-s", rpair_out},
        {"sort 90", {"-s", "90", "@F"}, "\"", "-s", int_out},
        {"tandem negative", {"-T", "-1", "@F"}, "\"", "-T", int_out},
        {"nbO zero", {"--nbO", "0", "@F"}, "\"", "--nbO", int_out},
        {"nbO beyond 32 bits", {"-O", "2147483648", "@F"}, "\"", "-O", int_out},
        {"nbs negative", {"--nbs", "-1", "@F"}, "\"", "--nbs", int_out},
        {"matrix 5", {"--Matrix", "5", "@F"}, "\"", "--Matrix", int_out},
        {"xdrop 101", {"--Xdrop", "101", "@F"}, "\"", "--Xdrop", int_out},
        {"hit criterion 3", {"--hitcriterion", "3", "@F"}, "\"", "--hitcriterion", int_out},
        {"alpha 0", {"--alpha", "0", "@F"}, "\"", "--alpha", int_out},
        {"mutations 100", {"--mutations", "100", "@F"}, "\"", "--mutations", int_out},
        {"indels 101", {"--indels", "101", "@F"}, "\"", "--indels", int_out},
        {"evalue zero", {"-E", "0", "@F"}, "\"", "-E", real_out},
        {"evalue too large", {"--Expectation", "1e11", "@F"}, "\"", "--Expectation", real_out},
        {"evalue nan", {"-E", "nan", "@F"}, "\"", "-E", real_out},
        {"evalue unreadable", {"-E", "x", "@F"}, "\"", "-E", real_bad},
        {"evalue overflow", {"-E", "1e400", "@F"}, "\"", "-E", real_bad},
        {"entropy above 6", {"--entropy", "6.5", "@F"}, "\"", "--entropy", real_out},
        {"trim negative", {"--trim", "-1", "@F"}, "\"", "--trim", real_out},
        {"window coef", {"--window", "1e17", "@F"}, "\"", "--window", real_out},
        {"gaps out of range", {"-G", "100001,1", "@F"}, "\"", "-G", ipair_out},
        {"gaps one value", {"--Gaps", "1", "@F"}, "\"", "--Gaps", ipair_bad},
        {"gaps blank before comma", {"-G", "1 ,2", "@F"}, "\"", "-G", ipair_bad},
        {"gaps second unreadable", {"-G", "1,x", "@F"}, "\"", "-G", ipair_bad},
        {"windows negative", {"--Windows", "-1,5", "@F"}, "\"", "--Windows", ipair_out},
        {"lambda zero", {"-L", "0,1", "@F"}, "\"", "-L", rpair_out},
        {"lambda K too large", {"--Lambda", "1,2e9", "@F"}, "\"", "--Lambda", rpair_out},
        {"lambda one value", {"-L", "1", "@F"}, "\"", "-L", rpair_bad},
        {"costs unreadable", {"-C", "5,x", "@F"}, "\"", "-C", "\" is not followed by a list of integers"},
        {"costs empty", {"--Costs", "", "@F"}, "\"", "--Costs", "\" is not followed by a list of integers"},
        {"costs trailing comma", {"-C", "5,", "@F"}, "\"", "-C", "\" is not followed by a list of integers"},
        {"costs element with trailing text",
         {"-C", "6x,-2", "@F"},
         "\"",
         "-C",
         "\" is not followed by a list of integers"},
        {"real with trailing text", {"--Expectation", "0.001abc", "@F"}, "\"", "--Expectation", real_bad},
        {"costs five", {"-C", "1,2,3,4,5", "@F"}, " -\"", "-C", "\" has an incorrect number of arguments"},
        {"costs fifteen",
         {"--Costs", fifteen, "@F"},
         " -\"",
         "--Costs",
         "\" has an incorrect number of arguments"},
        {"costs seventeen", {"-C", many_costs, "@F"}, " -\"", "-C", "\" has too many arguments"},
        {"pattern no weight",
         {"-p", "acgt", "@F"},
         "pattern \"",
         "acgt",
         "\"  doesn't have any \"#,1,N\" / \"@,X\" / \",R,Y\" symbol so no weight"},
        {"pattern 33 seeds", {"--pattern", seeds33, "@F"}, "pattern \"", seeds33, "\" has too many seeds"},
        {"unknown option", {"-q", "@F"}, "\"", "-q", "\" is not a valid argument"},
        {"lone minus", {"-", "@F"}, "\"", "-", "\" is not a valid argument"},
        {"doubled short option", {"-dd", "1", "@F"}, "\"", "-dd", "\" is not a valid argument"},
        {"value missing", {"@F", "-d"}, "\"", "-d", "\" found without argument"},
        {"value missing long", {"@F", "--Lambda"}, "\"", "--Lambda", "\" found without argument"},
        {"output missing", {"@F", "-o"}, "\"", "-o", "\" found without filename"},
        {"output missing long", {"@F", "--output"}, "\"", "--output", "\" found without filename"},
        {"pattern missing", {"@F", "-p"}, "\"", "-p", "\" found without motif"},
        {"pattern missing long", {"@F", "--pattern"}, "\"", "--pattern", "\" found without motif"},
        {"third file, same name", {"@F", "@F", "@F"}, "Too many files : \"", f, "\" is the third one ..."},
        {"file missing", {missing}, "Can't open file \"", missing, "\""},
        {"no argument", {}, "No file found", " ... ", "give at least one file ..."},
        {"options but no file",
         {"-d", "2", "-r", "0"},
         "No file found",
         " ... ",
         "give at least one file ..."},
        {"first refusal wins", {"-d", "7", "-r", "9", "@F"}, "\"", "-d", int_out},
        {"preset unknown",
         {"--preset", "fast", "@F"},
         "\"",
         "--preset fast",
         "\" names no preset (close, related, divergent, large)"},
        {"preset missing", {"@F", "--preset"}, "\"", "--preset", "\" found without argument"},
    };
    for (const refusal_case& c : cases) {
        // Adds the row's name to the output of a failed check, which would otherwise show just the
        // line inside the loop.
        SCOPED_TRACE(c.name);
        auto r = run(c.args);
        // EXPECT rather than ASSERT lets the loop go on, so one run lists all the rows that
        // differ.
        EXPECT_EQ(r->r.outcome, parse_outcome::error);
        // r->r.err holds the three message parts of the parse result. It is not r->err, the
        // captured standard error, which this test does not look at.
        EXPECT_EQ(r->r.err.a, c.a);
        EXPECT_EQ(r->r.err.b, c.b);
        EXPECT_EQ(r->r.err.c, c.c);
    }
}

// One accepted command line with the checks to make on its result. An empty warnings string is a
// check too: the parse must then write nothing to standard error.
struct accept_case {
    const char* name;
    std::vector<std::string> args;
    // Takes both objects because an option may write to either: the costs and gaps are in the
    // parameters, the substitution matrix built from them is in the run values.
    std::function<void(const run_parameters&, const run_values&)> check;
    std::string warnings; // exact standard error of the parse
};

// Runs a table of command lines that must be accepted, then checks the stored values and the exact
// warnings. Many rows sit on a limit whose other side is refused in the test above, so changing a
// range means changing both tables.
TEST_F(CommandLine, AcceptedValuesReachTheirTargets) {
    using A = std::array<int64_t, 4>;
    // Given row by row. The off-diagonal values are all different, -1 to -12, so swapping rows and
    // columns would show: row 1, column 2 is element 6, which is -5, while row 2, column 1 is
    // element 9, which is -8.
    std::string sixteen = "1,-1,-2,-3,-4,2,-5,-6,-7,-8,3,-9,-10,-11,-12,4";
    // The first row leaves 1,7,8,9 in gp_costs, that is three positive mismatch costs. The
    // leftover-costs row below needs them positive to provoke its warning.
    std::string sixteen_positive = "1,7,8,9,-1,1,-1,-1,-1,-1,1,-1,-1,-1,-1,1";
    std::string seeds32 = "##";
    for (int k = 1; k < 32; ++k)
        seeds32 += ",##";
    const std::string mismatch_warning =
        warn("mismatch costs (transition/transversion/other) are converted into negative values");
    const accept_case cases[] = {
        {"defaults",
         {"@F"},
         [&](const run_parameters& p, const run_values&) {
             // These checks pin the defaults. A sort value splits into a tens digit for the group
             // and a units digit for the key, so 70 gives group 7 and key 0.
             EXPECT_EQ(p.gp_display, 1);
             EXPECT_EQ(p.gp_sort, 70);
             EXPECT_EQ(p.gp_sort_group, 7);
             EXPECT_EQ(p.gp_sort_key, 0);
             EXPECT_EQ(p.gp_sort_chunk_key, 7);
             EXPECT_EQ(p.gp_file_names, (std::vector<std::string>{f}));
             EXPECT_TRUE(p.gp_output_path.empty());
         },
         ""},
        {"two files in order",
         {"@G", "@F"},
         [&](const run_parameters& p, const run_values&) {
             // The order on the command line is kept, with b.fa first here. The names are not
             // sorted.
             EXPECT_EQ(p.gp_file_names, (std::vector<std::string>{g, f}));
         },
         ""},
        {"display 5",
         {"-d", "5", "@F"},
         [](const run_parameters& p, const run_values&) { EXPECT_EQ(p.gp_display, 5); },
         ""},
        {"leading blanks",
         {"-d", "  2", "@F"},
         [](const run_parameters& p, const run_values&) { EXPECT_EQ(p.gp_display, 2); },
         ""},
        {"later option overrides",
         {"-d", "2", "-d", "4", "@F"},
         [](const run_parameters& p, const run_values&) { EXPECT_EQ(p.gp_display, 4); },
         ""},
        {"sort 0",
         {"-s", "0", "@F"},
         [](const run_parameters& p, const run_values&) {
             // Zero is a valid sort value and gives zero in the three derived fields as well.
             EXPECT_EQ(p.gp_sort, 0);
             EXPECT_EQ(p.gp_sort_group, 0);
             EXPECT_EQ(p.gp_sort_key, 0);
             EXPECT_EQ(p.gp_sort_chunk_key, 0);
         },
         ""},
        {"sort 45",
         {"--sort", "45", "@F"},
         [](const run_parameters& p, const run_values&) {
             // 45 splits into 45 / 10 = 4 for the group and 45 % 10 = 5 for the key. The chunk key
             // follows the group digit in this case.
             EXPECT_EQ(p.gp_sort, 45);
             EXPECT_EQ(p.gp_sort_group, 4);
             EXPECT_EQ(p.gp_sort_key, 5);
             EXPECT_EQ(p.gp_sort_chunk_key, 4);
         },
         ""},
        {"sort 88",
         {"-s", "88", "@F"},
         [](const run_parameters& p, const run_values&) {
             // Both digits may be 8. The refusal table shows 9 turned down in either place.
             EXPECT_EQ(p.gp_sort, 88);
             EXPECT_EQ(p.gp_sort_group, 8);
             EXPECT_EQ(p.gp_sort_key, 8);
         },
         ""},
        {"integers",
         {"-r", "0", "-T", "0", "--nbO", "2147483647", "-S", "3", "-X", "100", "-c", "1", "-a", "99", "-i",
          "0", "-m", "0", "@F"},
         [](const run_parameters& p, const run_values&) {
             // The largest 32-bit signed value is accepted for --nbO; one more is refused in the
             // test above. Zero is valid for -r, -T, -i and -m.
             EXPECT_EQ(p.gp_reverse, 0);
             EXPECT_EQ(p.gp_tandem_distance, 0);
             EXPECT_EQ(p.gp_max_ungapped, 2147483647);
             EXPECT_EQ(p.gp_selected_chunk, 3);
             EXPECT_EQ(p.gp_xdrop, 100);
             EXPECT_EQ(p.gp_hit_criterion, 1);
             EXPECT_EQ(p.gp_alpha, 99);
             EXPECT_EQ(p.gp_indel, 0);
             EXPECT_EQ(p.gp_mutation, 0);
         },
         ""},
        {"long integers",
         {"--reverse", "1", "--Tandems", "7", "--nbs", "0", "--Xdrop", "0", "--hitcriterion", "2", "--alpha",
          "1", "--indels", "100", "--mutations", "99", "--lowercase", "@F"},
         [](const run_parameters& p, const run_values&) {
             // Here --lowercase stands directly before the file name and takes no value, so the
             // next word must still be read as a file.
             EXPECT_EQ(p.gp_reverse, 1);
             EXPECT_EQ(p.gp_tandem_distance, 7);
             EXPECT_EQ(p.gp_xdrop, 0);
             EXPECT_EQ(p.gp_alpha, 1);
             EXPECT_EQ(p.gp_indel, 100);
             EXPECT_EQ(p.gp_mutation, 99);
             EXPECT_EQ(p.gp_lowercase_mask, 1);
         },
         ""},
        {"reals at their bounds",
         {"-E", "1e-100", "-e", "6", "-t", "0", "--window", "0", "@F"},
         [](const run_parameters& p, const run_values&) {
             // Bounds are inclusive: an entropy of exactly 6 passes while 6.5 is refused, and trim
             // and the window coefficient accept 0 while a trim of -1 is refused.
             EXPECT_DOUBLE_EQ(p.gp_evalue, 1e-100);
             EXPECT_DOUBLE_EQ(p.gp_entropy, 6.0);
             EXPECT_DOUBLE_EQ(p.gp_trim, 0.0);
             EXPECT_DOUBLE_EQ(p.gp_window_coef, 0.0);
         },
         ""},
        {"real at the end of the trim range",
         {"--Expectation", "0.001", "--trim", "1e100", "@F"},
         [](const run_parameters& p, const run_values&) {
             EXPECT_DOUBLE_EQ(p.gp_evalue, 0.001);
             EXPECT_DOUBLE_EQ(p.gp_trim, 1e100);
         },
         ""},
        {"lambda pair",
         {"-L", "0.5,0.125", "@F"},
         [](const run_parameters& p, const run_values&) {
             // The first number of the pair goes to lambda and the second to K. The two differ, so
             // an exchange would be caught.
             EXPECT_DOUBLE_EQ(p.gp_lambda, 0.5);
             EXPECT_DOUBLE_EQ(p.gp_k, 0.125);
         },
         ""},
        {"windows first above second",
         {"--Windows", "100,10", "@F"},
         [](const run_parameters& p, const run_values&) {
             // The pair is stored as written. A minimum above the maximum is neither refused nor
             // swapped by the parser.
             EXPECT_EQ(p.gp_window_min, 100);
             EXPECT_EQ(p.gp_window_max, 10);
         },
         ""},
        {"-C 4",
         {"-C", "4", "@F"},
         [](const run_parameters& p, const run_values& v) {
             // With a single value the three mismatch costs are its negation, so 4 gives
             // 4,-4,-4,-4. The matrix checks show that it was rebuilt during the parse and not
             // left at the default costs.
             EXPECT_EQ(p.gp_costs, (A{4, -4, -4, -4}));
             EXPECT_EQ(v.gv_matrix[0][0], 4);
             EXPECT_EQ(v.gv_matrix[0][2], -4);
         },
         ""},
        {"-C -4 converts the match",
         {"-C", "-4", "@F"},
         [](const run_parameters& p, const run_values&) {
             // The result equals that of "-C 4". The match becomes 4 and the mismatches are -4, so
             // the match warning alone is expected.
             EXPECT_EQ(p.gp_costs, (A{4, -4, -4, -4}));
         },
         warn("match costs are converted into positive value")},
        {"-C 5,3 converts the mismatches",
         {"--Costs", "5,3", "@F"},
         [](const run_parameters& p, const run_values&) {
             // The second value fills all three mismatch costs. They are converted together, and
             // the warning appears once, not three times.
             EXPECT_EQ(p.gp_costs, (A{5, -3, -3, -3}));
         },
         mismatch_warning},
        {"-C -5,3 prints both warnings once",
         {"-C", "-5,3,2", "@F"},
         [](const run_parameters& p, const run_values&) {
             // The slots are match, mismatch, transition, other. The third value, 2, goes to the
             // transition as -2, and the last slot repeats the mismatch, -3. The match warning
             // comes before the mismatch one.
             EXPECT_EQ(p.gp_costs, (A{5, -3, -2, -3}));
         },
         warn("match costs are converted into positive value") + mismatch_warning},
        {"-C 5,-4,-3",
         {"-C", "5,-4,-3", "@F"},
         [](const run_parameters& p, const run_values& v) {
             EXPECT_EQ(p.gp_costs, (A{5, -4, -3, -4}));
             EXPECT_EQ(v.gv_matrix[0][2], -3); // A/G transition
             EXPECT_EQ(v.gv_matrix[0][1], -4); // A/C transversion
         },
         ""},
        {"-C two elements",
         {"-C", "6,-2", "@F"},
         [](const run_parameters& p, const run_values&) {
             EXPECT_EQ(p.gp_costs, (A{6, -2, -2, -2}));
         },
         ""},
        {"-C 16 values",
         {"-C", sixteen, "@F"},
         [](const run_parameters& p, const run_values& v) {
             // Sixteen values are a complete matrix: they are used as they stand, and gp_costs
             // takes just the first row.
             EXPECT_EQ(p.gp_matrix_given, 1);
             EXPECT_EQ(p.gp_costs, (A{1, -1, -2, -3})); // no sign converted
             EXPECT_EQ(v.gv_matrix[1][2], -5);          // C row, G column: x[4 * 1 + 2]
             EXPECT_EQ(v.gv_matrix[3][3], 4);
         },
         ""},
        {"-C 16 then -M clears",
         {"-C", sixteen, "-M", "1", "@F"},
         [](const run_parameters& p, const run_values& v) {
             // The later option replaces the whole matrix: the corner goes from 1 to 2 and the
             // flag for a given matrix drops back to 0.
             EXPECT_EQ(p.gp_matrix_given, 0);
             EXPECT_EQ(v.gv_matrix[0][0], 2);
         },
         ""},
        {"-C 16 then -C 4 clears",
         {"-C", sixteen, "-C", "4", "@F"},
         [](const run_parameters& p, const run_values&) {
             EXPECT_EQ(p.gp_matrix_given, 0);
             EXPECT_EQ(p.gp_costs, (A{4, -4, -4, -4}));
         },
         ""},
        // The mismatch test looks at the three costs as they stand, including those left by the 16 values.
        {"-C short form sees leftover costs",
         {"-C", sixteen_positive, "-C", "4", "@F"},
         [](const run_parameters& p, const run_values&) {
             // The costs end up the same as for a plain "-C 4". The difference is the warning,
             // caused by the 7, 8 and 9 left by the first option.
             EXPECT_EQ(p.gp_costs, (A{4, -4, -4, -4}));
         },
         mismatch_warning},
        {"-M 1",
         {"--Matrix", "1", "@F"},
         [](const run_parameters& p, const run_values& v) {
             // -M sets the gap costs along with the substitution costs, which is why its order
             // relative to -G matters in the next two rows.
             EXPECT_EQ(p.gp_costs, (A{2, -3, -2, -3}));
             EXPECT_EQ(p.gp_gap_open, -12);
             EXPECT_EQ(p.gp_gap_extend, -4);
             EXPECT_EQ(v.gv_matrix[0][0], 2);
             EXPECT_EQ(v.gv_max_cost, 5); // only grows
         },
         ""},
        {"-M 1 then -G keeps -G",
         {"-M", "1", "-G", "-10,-2", "@F"},
         [](const run_parameters& p, const run_values&) {
             // Options act in the order they are read, so a later -G replaces both gap costs that
             // -M had set.
             EXPECT_EQ(p.gp_gap_open, -10);
             EXPECT_EQ(p.gp_gap_extend, -2);
         },
         ""},
        {"-G then -M 1 keeps -M",
         {"-G", "-10,-2", "-M", "1", "@F"},
         [](const run_parameters& p, const run_values&) {
             // The reverse order: -M comes last and overwrites the -10,-2 given before it.
             EXPECT_EQ(p.gp_gap_open, -12);
             EXPECT_EQ(p.gp_gap_extend, -4);
         },
         ""},
        {"-G 10,-3 converts",
         {"--Gaps", "10,-3", "@F"},
         [](const run_parameters& p, const run_values&) {
             // Just the positive value changes sign; -3 stays as given. One warning covers the
             // pair.
             EXPECT_EQ(p.gp_gap_open, -10);
             EXPECT_EQ(p.gp_gap_extend, -3);
         },
         warn("gaps costs are converted into negative values")},
        {"-G at its bounds",
         {"-G", "-100000,100000", "@F"},
         [](const run_parameters& p, const run_values&) {
             // Both ends of the range are accepted, and the positive one is converted afterwards.
             // 100001 is refused in the other table.
             EXPECT_EQ(p.gp_gap_open, -100000);
             EXPECT_EQ(p.gp_gap_extend, -100000);
         },
         warn("gaps costs are converted into negative values")},
        {"-p two seeds",
         {"-p", "##,##", "@F"},
         [](const run_parameters& p, const run_values&) {
             // Two seeds are separated by a comma. Each spans two positions, so the smallest span
             // is 2.
             EXPECT_EQ(p.gv_motif_count, 2);
             EXPECT_EQ(p.gp_motif[0], "##");
             EXPECT_EQ(p.gv_span_min, 2);
         },
         ""},
        {"-p 32 seeds",
         {"--pattern", seeds32, "@F"},
         [](const run_parameters& p, const run_values&) { EXPECT_EQ(p.gv_motif_count, 32); },
         ""},
        {"-p replaces the list",
         {"-p", "#@#", "-p", "####", "@F"},
         [](const run_parameters& p, const run_values&) {
             // A second -p starts the list again instead of adding to it. The weight belongs to
             // the new seed: four # at 2 bits each make 8.
             EXPECT_EQ(p.gv_motif_count, 1);
             EXPECT_EQ(p.gp_motif[0], "####");
             EXPECT_EQ(p.gv_bitweight[0], 8);
         },
         ""},
        {"last -o wins",
         {"-o", "first.out", "--output", "second.out", "@F"},
         [](const run_parameters& p, const run_values&) { EXPECT_EQ(p.gp_output_path, "second.out"); },
         ""},
    };
    for (const accept_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run(c.args);
        // ASSERT stops the whole test here, since the checks that follow mean nothing after a
        // refusal. The three message parts are printed to show why the line was refused.
        ASSERT_EQ(r->r.outcome, parse_outcome::run) << r->r.err.a << r->r.err.b << r->r.err.c;
        c.check(r->p, *r->v);
        EXPECT_EQ(r->err, c.warnings);
    }
}

// A preset sets exactly what its options set, and the run remembers its name for the report.
TEST_F(CommandLine, PresetSetsWhatItsOptionsSet) {
    // Goes through the presets the driver itself lists, so a new preset is covered without a
    // change here.
    for (const auto& x : tarvik::driver::presets()) {
        SCOPED_TRACE(x.name);
        // This run gets the preset's option words spelled out, followed by the same file as the
        // named run. Any difference in the results then comes from --preset itself.
        std::vector<std::string> words(x.words.begin(), x.words.end());
        words.push_back("@F");
        auto expanded = run(words);
        auto named = run({"--preset", x.name, "@F"});
        ASSERT_EQ(expanded->r.outcome, parse_outcome::run) << expanded->r.err.c;
        ASSERT_EQ(named->r.outcome, parse_outcome::run);
        EXPECT_EQ(named->p.gp_presets, std::vector<std::string>{x.name});
        // A preset must also give the same warnings as its options.
        EXPECT_EQ(named->err, expanded->err);
        // The remembered name is the one difference allowed between the two runs. It has to be
        // cleared before the comparison, or the parameter sets could not be equal.
        named->p.gp_presets.clear();
        EXPECT_TRUE(named->p == expanded->p);
        // The matrix lives in the run values, outside the parameters compared above, so it needs
        // its own check. The sizeof covers the whole matrix because gv_matrix is an array; with a
        // pointer it would compare just a few bytes.
        EXPECT_EQ(std::memcmp(named->v->gv_matrix, expanded->v->gv_matrix, sizeof named->v->gv_matrix), 0);
    }
}

TEST_F(CommandLine, HelpAndVersionStopWithTheValuesSetSoFar) {
    // The parse must stop at -h: the second -X would change 30 to 40, and "-d 9" would be refused
    // if it were read. No file is given either, and that is not an error here.
    auto h = run({"-X", "30", "-h", "-X", "40", "-d", "9"});
    EXPECT_EQ(h->r.outcome, parse_outcome::help);
    EXPECT_EQ(h->p.gp_xdrop, 30);
    auto hl = run({"--help"});
    EXPECT_EQ(hl->r.outcome, parse_outcome::help); // no file needed
    // The unknown option after --version is not reached, so the outcome is version and not error.
    auto v = run({"--version", "-q"});
    EXPECT_EQ(v->r.outcome, parse_outcome::version);
    // With the order reversed the refusal comes first, and the -h behind it does not rescue the
    // line.
    auto bad_first = run({"-q", "-h"});
    EXPECT_EQ(bad_first->r.outcome, parse_outcome::error);
}

// Follows an output file through its three stages: parsing records the name, opening prepares a
// stream, and committing makes the target appear. After each stage the test asks the file system
// which names exist.
TEST_F(CommandLine, OutputFileIsNotCreatedWhileParsing) {
    const std::string a = dir.path() + "/one.out", b = dir.path() + "/two.out";
    auto r = run({"-o", a, "-o", b, "@F"});
    ASSERT_EQ(r->r.outcome, parse_outcome::run);
    struct stat st {};
    // A nonzero result from stat means there is no such file. Neither name may exist yet,
    // including the one that a later -o replaced.
    EXPECT_NE(::stat(a.c_str(), &st), 0);
    EXPECT_NE(::stat(b.c_str(), &st), 0);

    tarvik::driver::parse_error err;
    ASSERT_TRUE(tarvik::driver::open_written_files(r->p, *r->v, err));
    // ASSERT, because the commit below works on this stream.
    ASSERT_NE(r->v->gp_output, nullptr);
    EXPECT_NE(::stat(b.c_str(), &st), 0) << "the target appears only when the run has succeeded";
    // The commit holds the run's signals on this thread for good; the test gives them back.
    sigset_t mask;
    // With a null set, pthread_sigmask changes nothing and just stores the current mask. It has to
    // be read before the commit, which alters it.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    tarvik::driver::commit_written_files(r->p, *r->v);
    // Without this, later tests in the same process would run on a thread that still holds those
    // signals back.
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    EXPECT_EQ(r->v->gp_output, nullptr) << "the stream is closed";
    EXPECT_EQ(::stat(b.c_str(), &st), 0); // only the last one is created
    EXPECT_NE(::stat(a.c_str(), &st), 0);
}

// Checks that an output naming an input file is refused, however the path is written, and that the
// input keeps its contents. Parsing accepts such a line; the refusal comes from
// open_written_files.
TEST_F(CommandLine, OutputSameAsAnInputIsRefusedBeforeTruncation) {
    const std::string before = testkit::read_file(g);
    const std::string link = dir.path() + "/link.fa";
    // The symbolic link and the hard link below give the same file under other names, so comparing
    // path texts would not reveal the match.
    ASSERT_EQ(::symlink(g.c_str(), link.c_str()), 0);
    const std::string hard = dir.path() + "/hard.fa";
    ASSERT_EQ(::link(g.c_str(), hard.c_str()), 0);
    // Four spellings of b.fa: its own path, the symbolic link, the hard link, and a path with a
    // redundant "./" step.
    for (const std::string& out : {g, link, hard, dir.path() + "/./b.fa"}) {
        SCOPED_TRACE(out);
        auto r = run({"@F", "@G", "-o", out});
        ASSERT_EQ(r->r.outcome, parse_outcome::run);
        tarvik::driver::parse_error err;
        EXPECT_FALSE(tarvik::driver::open_written_files(r->p, *r->v, err));
        EXPECT_EQ(err.a, "Output file \"");
        // The message repeats the name as the user gave it, not the input file it leads to.
        EXPECT_EQ(err.b, out);
        EXPECT_EQ(err.c, "\" is an input file: it would be overwritten");
        // Catches an implementation that opens the target for writing first and compares
        // afterwards, since that would already have emptied the file.
        EXPECT_EQ(testkit::read_file(g), before);
    }
    // The parser does not look at the directory, so the missing one shows up when the file is
    // opened. The texts are those the parser uses for an empty output name.
    auto r = run({"@F", "-o", dir.path() + "/no/such/dir/x.out"});
    tarvik::driver::parse_error err;
    EXPECT_FALSE(tarvik::driver::open_written_files(r->p, *r->v, err));
    EXPECT_EQ(err.a, "Can't create output file \"");
    EXPECT_EQ(err.b, dir.path() + "/no/such/dir/x.out");
    EXPECT_EQ(err.c, "\"");
}

} // namespace
