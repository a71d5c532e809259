// The command line: one option table (both spellings, value kind, range, effect, usage piece) read by the
// parser, the range checks and the usage text; the conversions; the version text.
#include "driver/driver.h"
#include "input/input.h"
#include "output/output.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/stats.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvik::driver {

namespace {

// The kind decides three things: whether parse_command_line takes the next argument as a value (it
// does for each kind but none), which reader convert uses, and whether the integer or the real
// range of the entry is applied. A new kind needs a case in convert.
enum class value_kind {
    none,      // the option alone
    integer,   // one decimal integer
    real,      // one decimal floating-point number
    int_pair,  // "<int>,<int>"
    real_pair, // "<real>,<real>"
    file_name, // -o
    cost_list, // -C: 1 to 4 or 16 comma-separated integers
    patterns,  // -p: comma-separated seed patterns
    word,      // one word, passed as written to the effect (names of formats and the like)
};

// Everything an option's effect may touch, and where a refusal is written.
struct parse_context {
    // Effects write straight into the caller's parameters and values. What an option stored
    // therefore stays in place when a later option is refused.
    run_parameters& p;
    run_values& v;
    // Quoted in refusals, so the user sees the spelling that was typed, "-X" or "--Xdrop", and not
    // a normalised name.
    const std::string& option; // the option exactly as written
    // An empty string does not prove that the option takes no value, since an argument can itself
    // be empty. Effects for which that matters, such as effect_output, test for it themselves.
    const std::string& value;  // its value (empty for kind none)
    parse_result& result;
};

// The converted value of an option: ints for integer kinds, reals for real kinds.
struct parsed_value {
    // A single value uses slot 0 and a pair uses both. The slots of the other type stay zero, so
    // apply_option can hold one of these for any kind of option.
    int64_t i[2] = {0, 0};
    double r[2] = {0, 0};
};

using effect_fn = bool (*)(parse_context&, const parsed_value&); // false: result.err is set
using help_fn = void (*)(FILE*, const run_parameters&);

// One row describes an option completely for find_option, convert, apply_option and the usage
// text. A row either names targets, which apply_option fills by itself, or an effect, which then
// has to do the storing: when an effect is present the targets are not read.
struct option_spec {
    const char* short_name;
    const char* long_name;
    value_kind kind;
    // Looked at by convert for integer and int_pair alone. Rows of other kinds carry zeros here,
    // and a cost list gets its range check inside effect_costs.
    int64_t int_min, int_max;               // inclusive range of integer kinds (each value of a pair)
    double real_min, real_max;              // inclusive range of real kinds (each value of a pair)
    // Pointers to members, so the table can be constant and still be applied to whichever
    // run_parameters is being filled. A null slot is skipped; slot k receives value k of a pair.
    int64_t run_parameters::*int_target[2]; // stored when no effect function is given
    double run_parameters::*real_target[2];
    // May be null, in which case the targets are stored.
    effect_fn effect; // special effect, run after the conversion and the range check
    // Must not be null: the usage writers call it for each row without a test.
    help_fn help;     // the option's piece of the usage text
};

// Returns false so that an effect can write "return refuse(...)" and report the failure in one
// step. The three texts are joined without separators by command_line_error, so blanks and quotes
// have to be part of them.
bool refuse(parse_context& c, std::string a, std::string b, std::string c_text) {
    c.result.outcome = parse_outcome::error;
    c.result.err = {std::move(a), std::move(b), std::move(c_text)};
    return false;
}

// Supplies the opening quote and the option, which is why the texts passed in begin with the
// closing quote: "-X" and `" is followed by an integer outside the range` read as one sentence.
bool refuse_option(parse_context& c, const char* text) {
    return refuse(c, "\"", c.option, text);
}

// |x|, with the most negative value mapped to the largest positive one.
int64_t magnitude(int64_t x) {
    // Negating INT64_MIN would overflow, which is undefined for signed integers, hence the
    // separate case. The result can then be negated again without overflow: -5 gives 5, and
    // INT64_MIN gives INT64_MAX.
    return x == INT64_MIN ? INT64_MAX : (x < 0 ? -x : x);
}

// Decimal integer from the start of s (leading blanks allowed); false when no digit can be read or the
// number does not fit. `end` receives the first character after the number; without `end` the number
// must fill the rest of s.
bool read_integer(const char* s, int64_t& out, const char** end) {
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    char* e = nullptr;
    long long x = std::strtoll(s, &e, 10);
    // The tests cover no digits at all (an empty text included), a number beyond 64 bits, and
    // trailing characters when the caller passed no `end`. "12x" fails without `end`; with it, 12
    // is returned and `end` points at "x". On failure `out` and `end` keep their former contents.
    if (e == s || errno == ERANGE || (!end && *e != '\0'))
        return false;
    out = static_cast<int64_t>(x);
    if (end)
        *end = e;
    return true;
}

// Decimal floating-point number from the start of s, as read_integer; false when none can be read, it
// overflows, or it is written in hexadecimal.
bool read_real(const char* s, double& out, const char** end) {
    // This pointer only looks ahead for a hexadecimal prefix. It skips the same blanks and the one
    // sign that strtod would skip, so " -0x10" is caught as well; the conversion itself starts
    // again from s.
    const char* digits = s;
    while (*digits == ' ' || (*digits >= '\t' && *digits <= '\r'))
        ++digits;
    if (*digits == '+' || *digits == '-')
        ++digits;
    // strtod would accept this form and read "0x10" as 16, so it has to be turned away before the
    // call.
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        return false;
    errno = 0;
    char* e = nullptr;
    double x = std::strtod(s, &e);
    // ERANGE is also reported for numbers too small to represent, and those are accepted with the
    // tiny or zero result strtod gives. Only the overflow to infinity is refused. The words "inf"
    // and "nan" pass here without ERANGE and are stopped by in_range, because the real ranges in
    // the tables are finite.
    if (e == s || (errno == ERANGE && std::isinf(x)) || (!end && *e != '\0'))
        return false;
    out = x;
    if (end)
        *end = e;
    return true;
}

// The overload is chosen by the type of x, so the integer slots are held against the integer
// bounds and the real slots against the real ones.
bool in_range(const option_spec& o, int64_t x) {
    return x >= o.int_min && x <= o.int_max;
}
bool in_range(const option_spec& o, double x) {
    return x >= o.real_min && x <= o.real_max;
} // NaN fails

// ---- effects of the options that do more than store a value ----

bool effect_help(parse_context& c, const parsed_value&) {
    // An outcome other than run makes parse_command_line return right after this option. With "-h
    // -X 999" the help is reported and -X is never looked at, while "-X 999 -h" ends in the
    // refusal of -X.
    c.result.outcome = parse_outcome::help;
    return true;
}

bool effect_version(parse_context& c, const parsed_value&) {
    c.result.outcome = parse_outcome::version;
    return true;
}

bool effect_lowercase(parse_context& c, const parsed_value&) {
    c.p.gp_lowercase_mask = 1;
    return true;
}

// Sort number v: group = tens digit, key = units digit (8 at most), chunk key = tens digit.
bool effect_sort(parse_context& c, const parsed_value& x) {
    const int64_t v = x.i[0];
    // The table's range 0 to 89 cannot express the gaps at 9, 19 and so on up to 89, so they are
    // refused here, before anything is stored. For 73 the group and the chunk key become 7 and the
    // key 3.
    if (v % 10 == 9)
        return refuse_option(c, "\" is followed by integers outside the range");
    c.p.gp_sort = v;
    c.p.gp_sort_group = v / 10;
    c.p.gp_sort_key = v % 10;
    c.p.gp_sort_chunk_key = v / 10;
    return true;
}

// -d selects a layout; it takes the place of an earlier --format.
bool effect_display(parse_context& c, const parsed_value& x) {
    // The row for -d names gp_display as a target too, but having an effect means the value must
    // be stored here.
    c.p.gp_display = x.i[0];
    c.p.gp_format = output_format::none;
    return true;
}

// --format NAME: one of the formats other tools read, in the place of the -d layout (the later of the two
// options given wins).
bool effect_format(parse_context& c, const parsed_value&) {
    static constexpr struct {
        const char* name;
        output_format format;
    } names[] = {{"blast6", output_format::blast6}, {"paf", output_format::paf},
                 {"maf", output_format::maf},       {"psl", output_format::psl},
                 {"bed", output_format::bed},       {"bed2", output_format::bed2}};
    for (const auto& n : names) {
        if (c.value == n.name) {
            c.p.gp_format = n.format;
            return true;
        }
    }
    return refuse(c, "\"", c.option + " " + c.value,
                  "\" names no format (blast6, paf, maf, psl, bed or bed2)");
}

// "portable, avx2 or ...": every kernel set's name.
std::string kernel_set_names() {
    std::string names;
    const size_t n = std::size(search::all_kernel_sets);
    for (size_t i = 0; i < n; ++i) {
        names += i == 0 ? "" : i + 1 == n ? " or " : ", ";
        names += search::kernel_set_name(search::all_kernel_sets[i]);
    }
    return names;
}

void help_kernels(FILE* o, const run_parameters&) {
    std::fprintf(o,
                 "      --kernels <name> instruction set of the extension and classification kernels : %s\n"
                 "               (default: the widest this processor runs; all give the same output)\n",
                 kernel_set_names().c_str());
}

// A kernel set is checked against this processor when it is named, so that a run never starts on one it
// cannot execute.
bool effect_kernels(parse_context& c, const parsed_value&) {
    search::kernel_set k{};
    if (!search::kernel_set_named(c.value, k))
        return refuse(c, "\"", c.option + " " + c.value,
                      "\" names no kernel set (" + kernel_set_names() + ")");
    if (!search::kernel_set_supported(k))
        return refuse(c, "\"", c.option + " " + c.value, "\" names kernels this processor cannot run");
    c.p.kernels_name = c.value;
    return true;
}

void help_strands(FILE* o, const run_parameters&) {
    std::fputs("      --strands <name> how the two strands of a chunk run : together (side by side,\n"
               "               half of the threads each) or in-turn (one after the other, every thread\n"
               "               each, one seed index at a time); default: in turn for chunks whose two\n"
               "               seed indexes would take 32 MiB or more; all give the same output\n",
               o);
}

bool effect_strands(parse_context& c, const parsed_value&) {
    if (c.value != "together" && c.value != "in-turn")
        return refuse(c, "\"", c.option + " " + c.value, "\" names no schedule (together, in-turn)");
    c.p.strands_schedule = c.value;
    return true;
}

// The output file is only recorded here; it is created once the whole command line has been read. An
// empty name is no file that could be created.
bool effect_output(parse_context& c, const parsed_value&) {
    // convert does not look at file names, so this is where an empty argument is caught. The value
    // is copied, since the string behind c.value lives for one round of the parser's loop.
    if (c.value.empty())
        return refuse(c, "Can't create output file \"", c.value, "\"");
    c.p.gp_output_path = c.value;
    return true;
}

bool effect_matrix(parse_context& c, const parsed_value& x) {
    // Used as an index without a further test. The range 0 to 4 in the option's row is what keeps
    // it inside the tables, so the two must change together, along with the rows printed by
    // help_upper_m.
    const int64_t row = x.i[0];
    for (int k = 0; k < 4; ++k)
        c.p.gp_costs[k] = gp_cost_sets[row][k];
    // Choosing a row replaces the gap costs as well. "-G" before "-M" is therefore overwritten,
    // while "-G" after "-M" adjusts the chosen row.
    c.p.gp_gap_open = gp_gap_sets[row][0];
    c.p.gp_gap_extend = gp_gap_sets[row][1];
    c.p.gp_matrix_given = 0;
    // Comes after the copy because it takes the costs just stored. Without it c.v would still hold
    // the matrix of an earlier choice.
    stats::build_matrix_from_costs(c.p.gp_costs, c.v);
    return true;
}

// -C: 1 to 4 costs (match, transversion, transition, other; signs converted, missing ones completed)
// or the 16 matrix values in ACGT order (used as given).
bool effect_costs(parse_context& c, const parsed_value&) {
    std::array<int64_t, 16> x = {};
    int64_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = c.value.find(',', start);
        const std::string element =
            c.value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (count == 16)
            return refuse(c, " -\"", c.option, "\" has too many arguments");
        int64_t e = 0;
        if (!read_integer(element.c_str(), e, nullptr))
            return refuse_option(c, "\" is not followed by a list of integers");
        x[count] = e;
        if (count < 4)
            c.p.gp_costs[count] = e;
        ++count;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (count > 4 && count < 16)
        return refuse(c, " -\"", c.option, "\" has an incorrect number of arguments");
    // Both forms take the 32-bit range: the short form counts each cost by its low 32 bits, so a value
    // beyond them would be another cost, and the score of any alignment shorter than 2^32 letters then stays
    // inside 64 bits. The short form's match is made positive, so -2^31 is refused there.
    for (int64_t k = 0; k < count; ++k)
        if (x[k] < INT32_MIN || x[k] > INT32_MAX || (count < 16 && k == 0 && x[k] == INT32_MIN))
            return refuse_option(c, "\" is followed by integers outside the range");
    if (count == 16) {
        stats::fill_matrix_from_values(x, c.v);
        c.p.gp_matrix_given = 1;
        return true;
    }
    auto& costs = c.p.gp_costs;
    if (costs[0] < 0) {
        warning("match costs are converted into positive value");
        costs[0] = magnitude(costs[0]);
    }
    if (costs[1] > 0 || costs[2] > 0 || costs[3] > 0) {
        warning("mismatch costs (transition/transversion/other) are converted into negative values");
        for (int k = 1; k < 4; ++k)
            costs[k] = -magnitude(costs[k]);
    }
    c.p.gp_matrix_given = 0;
    if (count == 1)
        costs[1] = costs[2] = costs[3] = -costs[0];
    else if (count == 2)
        costs[2] = costs[3] = costs[1];
    else if (count == 3)
        costs[3] = costs[1];
    stats::build_matrix_from_costs(costs, c.v);
    return true;
}

bool effect_gaps(parse_context& c, const parsed_value& x) {
    // Both values have passed the range of -100000 to 100000 in the option's row, which is applied
    // to the numbers as written, before any change of sign.
    c.p.gp_gap_open = x.i[0];
    c.p.gp_gap_extend = x.i[1];
    // A single positive value converts both, and one already negative keeps its value: "4,-2" is
    // stored as -4 and -2. Zeros are accepted without a warning.
    if (c.p.gp_gap_open > 0 || c.p.gp_gap_extend > 0) {
        warning("gaps costs are converted into negative values");
        c.p.gp_gap_open = -magnitude(c.p.gp_gap_open);
        c.p.gp_gap_extend = -magnitude(c.p.gp_gap_extend);
    }
    return true;
}

bool effect_patterns(parse_context& c, const parsed_value&) {
    seed::pattern_error err;
    // The pattern parser stores into the parameters itself and describes a failure in three texts,
    // which are handed on in the same order.
    if (!seed::parse_patterns(c.value, c.p, err))
        return refuse(c, err.a, err.b, err.c);
    return true;
}

// Options whose value is a file name, stored as written: the run checks and opens the file once the whole
// command line is read. An empty name is no file.
template <std::string run_parameters::*field> bool store_file_name(parse_context& c, const parsed_value&) {
    if (c.value.empty())
        return refuse_option(c, "\" is followed by an empty file name");
    c.p.*field = c.value;
    return true;
}

// The picture's name: a name of another picture format is refused, the plot is SVG or an HTML page.
bool effect_dotplot(parse_context& c, const parsed_value& x) {
    if (!c.value.empty() && output::dotplot_kind_of(c.value) == output::dotplot_kind::refused)
        return refuse(c, "Dot plot file \"", c.value,
                      "\" names a picture format that is not written: give a .svg name (convert it with "
                      "rsvg-convert) or .html for the page");
    return store_file_name<&run_parameters::gp_dotplot_path>(c, x);
}

// ---- usage pieces ----

const char* const blank_line =
    "                                                                               \n"; // 79 blanks

void help_h(FILE* o, const run_parameters&) {
    std::fputs("      -h       display this Help screen\n", o);
}

void help_d(FILE* o, const run_parameters&) {
    // The default is part of the text here and does not follow p, unlike in the pieces that print
    // a number from p. The same holds for the help of -r and -M, so a new default there means an
    // edit of the text.
    std::fputs("      -d <int>    0 : Display alignment positions (kept for compatibility)\n"
               "                  1 : Display alignment positions + alignments + stats (default)\n"
               "                  2 : Display blast-like tabular output\n"
               "                  3 : Display light tabular output (better for post-processing)\n"
               "                  4 : Display BED file output\n"
               "                  5 : Display PSL file output\n",
               o);
}

void help_format(FILE* o, const run_parameters&) {
    std::fputs("      --format <name> output in a format other tools read, in place of -d :\n"
               "                  blast6 : the 12 tabular columns of blast -outfmt 6, no comment line\n"
               "                  paf    : pairwise mapping format, CIGAR in cg:Z\n"
               "                  maf    : multiple alignment format, two rows per alignment\n"
               "                  psl    : PSL of BLAT, no track lines\n"
               "                  bed    : BED6 on the 1st file (name: the 2nd file's region),\n"
               "                           then e-value, bit score, identity\n"
               "                  bed2   : the same on the 2nd file\n"
               "                  (the later of -d and --format given wins)\n",
               o);
}

void help_r(FILE* o, const run_parameters&) {
    std::fputs("      -r <int>    0 : process forward (query) strand\n"
               "                  1 : process Reverse complement strand\n"
               "                  2 : process both forward and Reverse complement strands (default)\n",
               o);
}

void help_o(FILE* o, const run_parameters&) {
    std::fputs("      -o <str> Output file\n", o);
}

void help_l(FILE* o, const run_parameters&) {
    std::fputs("      -l       mask Lowercase regions (seed algorithm only)\n", o);
}

void help_s(FILE* o, const run_parameters&) {
    // Printed with fprintf, so a percent sign is doubled; the parts below go through fputs, where
    // a single one would be right. The units digit stops at 8 in each group, as effect_sort
    // demands.
    std::fprintf(o, "      -s <int> Sort according to\n"
                    "                  0 : alignment scores\n"
                    "                  1 : entropy\n"
                    "                  2 : mutual information (experimental)\n"
                    "                  3 : both entropy and score\n"
                    "                  4 : positions on the 1st file\n"
                    "                  5 : positions on the 2nd file\n"
                    "                  6 : alignment %% id\n"
                    "                  7 : 1st file sequence %% id\n"
                    "                  8 : 2nd file sequence %% id\n");
    std::fputs("                  10-18 : (0-8) + sort by \"first fasta-chunk order\"\n"
               "                  20-28 : (0-8) + sort by \"second fasta-chunk order\"\n"
               "                  30-38 : (0-8) + sort by \"both first/second chunks order\"\n",
               o);
    std::fputs(
        "                  40-48 : equivalent to (10-18) where \"best score for fst fasta-chunk\" replaces "
        "\"...\"\n"
        "                  50-58 : equivalent to (20-28) where \"best score for snd fasta-chunk\" replaces "
        "\"...\"\n",
        o);
    std::fputs(
        "                  60-68 : equivalent to (70-78), where \"sort by best score of fst fasta-chunk\" "
        "replaces \"...\"\n"
        "                  70-78 : BLAST-like behavior : \"keep fst fasta-chunk order\", then trigger all "
        "hits for all good snd fasta-chunk\n"
        "                  80-88 : equivalent to (30-38) where \"best score for fst/snd fasta-chunk\"\" "
        "replaces \"...\"\n",
        o);
}

void help_v(FILE* o, const run_parameters&) {
    std::fputs("      -v       display the current Version\n", o);
    // Blank lines between groups of options belong to the last option of the group. Moving a row
    // in option_table moves the gap with it.
    std::fputs(blank_line, o);
}

void help_upper_m(FILE* o, const run_parameters&) {
    std::fputs("      -M <int> select a scoring Matrix (default 3):\n"
               "               [Match,Transversion,Transition],(Gopen,Gext)\n",
               o);
    // Prints one row of the same tables effect_matrix copies from, so the figures shown are the
    // ones applied. Three of the four costs are listed; the "other" cost does not appear. The tail
    // is either the space between two columns or the end of the line.
    auto row = [o](int64_t r, const char* tail) {
        std::fprintf(o,
                     "%2" PRId64 " : [%3" PRId64 ",%3" PRId64 ",%3" PRId64 "],(%3" PRId64 ",%3" PRId64 ")%s",
                     r, gp_cost_sets[r][0], gp_cost_sets[r][1], gp_cost_sets[r][2], gp_gap_sets[r][0],
                     gp_gap_sets[r][1], tail);
    };
    // Two rows share a line: 0 with 1, then 2 with 3. Row 4 is left over and gets its own line
    // below.
    for (int64_t r = 0; r < 4; r += 2) {
        std::fputs("               ", o);
        row(r, "  ");
        row(r + 1, "\n");
    }
    std::fputs("               ", o);
    row(4, "\n");
}

void help_upper_c(FILE* o, const run_parameters&) {
    std::fputs("      -C <int>[,<int>[,<int>[,<int>]]]\n"
               "               reset match/mismatch/transistion/other Costs (penalties)\n"
               "               you can also give the 16 values of matrix (ACGT order)\n",
               o);
}

void help_upper_g(FILE* o, const run_parameters&) {
    std::fputs("      -G <int>,<int> reset Gap opening/extension penalties\n", o);
}

void help_upper_l(FILE* o, const run_parameters&) {
    std::fputs("      -L <real>,<real> reset Lambda and K parameters of Gumbel law\n", o);
}

void help_upper_x(FILE* o, const run_parameters& p) {
    // The figure is what p holds when the text is written. After "-X 30 -h" it is 30, because the
    // parser has already stored it; the other pieces that read p behave the same way.
    std::fprintf(o, "      -X <int>  Xdrop threshold score (default %" PRId64 ")\n", p.gp_xdrop);
}

void help_upper_e(FILE* o, const run_parameters& p) {
    // Two significant digits are shown, so 10 prints as 10 and 1234 as 1.2e+03.
    std::fprintf(o, "      -E <int>  E-value threshold (default %1.2g)\n", p.gp_evalue);
}

void help_e(FILE* o, const run_parameters& p) {
    // The limits 0 and 6 are repeated from the option's row and have to be kept in step with it.
    std::fprintf(o,
                 "      -e <real> low complexity filter :\n"
                 "                minimal allowed Entropy of trinucleotide distribution\n"
                 "                ranging between 0 (no filter) and 6 (default %1.2f)\n",
                 p.gp_entropy);
    std::fputs(blank_line, o);
}

void help_upper_o(FILE* o, const run_parameters& p) {
    std::fprintf(o,
                 "      -O <int> memory limit of the number of ungapped alignments (default %" PRId64 ")\n",
                 p.gp_max_ungapped);
}

void help_upper_s(FILE* o, const run_parameters& p) {
    std::fprintf(o,
                 "      -S <int> Select sequence from the first multi-fasta file (default %" PRId64 ")\n"
                 "                 * use 0 to select the full first multi-fasta file\n",
                 p.gp_selected_chunk);
}

void help_upper_t(FILE* o, const run_parameters& p) {
    std::fprintf(o,
                 "      -T <int> forbid aligning too close regions (e.g. Tandem repeats)\n"
                 "               valid for single sequence comparison only (default %" PRId64 " bp)\n",
                 p.gp_tandem_distance);
    std::fputs(blank_line, o);
}

void help_p(FILE* o, const run_parameters& p) {
    std::fprintf(o,
                 "      -p <str> seed Pattern(s)\n"
                 "                 * use '#' for match\n"
                 "                 * use '@' for match or transition\n"
                 "                 * use '-' or '_' for joker\n"
                 "                 * use ',' for seed separator (max: %" PRId64 " seeds)\n"
                 "                 - example with one seed :\n"
                 "                    tarvik file.fas -p  \"#@#--##--#-##@#\"\n"
                 "                 - example with two complementary seeds :\n"
                 "                    tarvik file.fas -p \"##-#-#@#-##@-##,##@#--@--##-#--###\"\n"
                 "                 - example with a \"minimally overlapping word\" (for speed only) :\n"
                 "                    tarvik file.fas -p \"RYNNNNNnnnNNNN\"\n",
                 max_seeds);
    // The opening quote is written here and the closing one by the loop, in place of the comma
    // after the last pattern. Two patterns come out as "first,second" inside one pair of quotes,
    // ready to be passed to -p again.
    std::fputs("                 (default  \"", o);
    for (int64_t i = 0; i < p.gv_motif_count; ++i)
        std::fprintf(o, "%s%c", p.gp_motif[i].c_str(), i + 1 < p.gv_motif_count ? ',' : '"');
    std::fputs(")\n", o);
}

void help_c(FILE* o, const run_parameters& p) {
    std::fprintf(o,
                 "      -c <int> seed hit Criterion : 1 or 2 seeds to consider a hit (default %" PRId64 ")\n",
                 p.gp_hit_criterion);
    std::fputs(blank_line, o);
}

void help_t(FILE* o, const run_parameters& p) {
    std::fprintf(o,
                 "      -t <real> Trim out over-represented seeds codes\n"
                 "                ranging between 0.0 (no trim) and +inf (default %1.2g)\n",
                 p.gp_trim);
}

void help_a(FILE* o, const run_parameters& p) {
    std::fprintf(o, "      -a <int> statistical tolerance Alpha (%%) (default %" PRId64 "%%)\n", p.gp_alpha);
}

void help_i(FILE* o, const run_parameters& p) {
    std::fprintf(o, "      -i <int> Indel rate (%%)                  (default %" PRId64 "%%)\n", p.gp_indel);
}

void help_m(FILE* o, const run_parameters& p) {
    std::fprintf(o, "      -m <int> Mutation rate (%%)               (default %" PRId64 "%%)\n",
                 p.gp_mutation);
    std::fputs(blank_line, o);
}

void help_upper_w(FILE* o, const run_parameters& p) {
    std::fprintf(o,
                 "      -W <int>,<int> Window <min,max> range for post-processing and grouping\n"
                 "                     alignments (default <%" PRId64 ",%" PRId64 ">)\n",
                 p.gp_window_min, p.gp_window_max);
}

void help_w(FILE* o, const run_parameters& p) {
    std::fprintf(o,
                 "      -w <real> Window size coefficient for post-processing and grouping\n"
                 "                alignments (default %g)\n"
                 "                NOTE : -w 0 disables post-processing\n",
                 p.gp_window_coef);
}

void help_dotplot(FILE* o, const run_parameters&) {
    std::fputs("      --dotplot <str> draw the alignments as a dot plot in an SVG file, or in\n"
               "               an interactive page when the name ends in .html\n",
               o);
}

void help_dotplot_evalue(FILE* o, const run_parameters& p) {
    std::fprintf(o,
                 "      --dotplot-evalue <real> largest e-value of the alignments the dot plot\n"
                 "               draws (default %g)\n",
                 p.gp_dotplot_evalue);
}

void help_search_space(FILE* o, const run_parameters&) {
    // Sizes start at 1 in the option's row, so zero and negative numbers are refused before they
    // reach the statistics.
    std::fputs("      --search-space <int>,<int> sizes of the 1st and 2nd file used for the score\n"
               "               thresholds and e-values (default: the sizes of the files read)\n",
               o);
}

void help_composition(FILE* o, const run_parameters&) {
    std::fputs("      --composition <str> take the letter counts of the two files from this file\n"
               "               (written by --write-composition) for the statistics\n",
               o);
}

void help_write_composition(FILE* o, const run_parameters&) {
    std::fputs("      --write-composition <str> write the sizes and letter counts of the files\n"
               "               to this file and stop\n",
               o);
}

void help_merge_keys(FILE* o, const run_parameters&) {
    std::fputs("      --merge-keys <str> write the ordering keys of the alignments and the -O counts\n"
               "               to this file, for merging runs over parts of the 1st file\n",
               o);
}

void help_preset(FILE* o, const run_parameters&) {
    std::fputs("      --preset <name> the options for one kind of job (options after it override\n"
               "               its values; the run report names the preset and its options) :\n",
               o);
    for (const preset& x : presets())
        std::fprintf(o, "                  %-9s : %s\n                              %s\n", x.name, x.purpose,
                     preset_options(x).c_str());
}

void help_threads(FILE* o, const run_parameters& p) {
    std::fprintf(o,
                 "      --threads <int> threads shared by the two strand tasks (default %" PRId64 ")\n"
                 "                * use 0 for one per processor this process may run on\n",
                 p.gp_threads);
}

// --preset NAME: the options the preset stands for, applied in their order where it stands, so that
// options after it override its values (defined after the tables, which it reads).
bool effect_preset(parse_context& c, const parsed_value&);

using P = run_parameters;
// Upper limit for counts, distances and window sizes in the table below. The fields are 64 bits
// wide, so the bound comes from the range check and not from the type.
constexpr int64_t int32_max = 2147483647;

// The options, in the order of the usage text. Ranges are inclusive.
// clang-format off
const option_spec option_table[] = {
  // short long              kind                   int range            real range      int targets                                  real targets              effect            help
    {"-h", "--help",         value_kind::none,      0, 0,                0, 0,           {nullptr, nullptr},                          {nullptr, nullptr},       effect_help,      help_h},
    {"-d", "--display",      value_kind::integer,   0, 5,                0, 0,           {&P::gp_display, nullptr},                   {nullptr, nullptr},       effect_display,   help_d},
    {"-r", "--reverse",      value_kind::integer,   0, 2,                0, 0,           {&P::gp_reverse, nullptr},                   {nullptr, nullptr},       nullptr,          help_r},
    {"-o", "--output",       value_kind::file_name, 0, 0,                0, 0,           {nullptr, nullptr},                          {nullptr, nullptr},       effect_output,    help_o},
    {"-l", "--lowercase",    value_kind::none,      0, 0,                0, 0,           {nullptr, nullptr},                          {nullptr, nullptr},       effect_lowercase, help_l},
    {"-s", "--sort",         value_kind::integer,   0, 89,               0, 0,           {nullptr, nullptr},                          {nullptr, nullptr},       effect_sort,      help_s},
    {"-v", "--version",      value_kind::none,      0, 0,                0, 0,           {nullptr, nullptr},                          {nullptr, nullptr},       effect_version,   help_v},
    {"-M", "--Matrix",       value_kind::integer,   0, 4,                0, 0,           {nullptr, nullptr},                          {nullptr, nullptr},       effect_matrix,    help_upper_m},
    {"-C", "--Costs",        value_kind::cost_list, 0, 0,                0, 0,           {nullptr, nullptr},                          {nullptr, nullptr},       effect_costs,     help_upper_c},
    {"-G", "--Gaps",         value_kind::int_pair,  -100000, 100000,     0, 0,           {nullptr, nullptr},                          {nullptr, nullptr},       effect_gaps,      help_upper_g},
    {"-L", "--Lambda",       value_kind::real_pair, 0, 0,                1e-9, 1e9,      {nullptr, nullptr},                          {&P::gp_lambda, &P::gp_k},nullptr,          help_upper_l},
    {"-X", "--Xdrop",        value_kind::integer,   0, 100,              0, 0,           {&P::gp_xdrop, nullptr},                     {nullptr, nullptr},       nullptr,          help_upper_x},
    {"-E", "--Expectation",  value_kind::real,      0, 0,                1e-100, 1e10,   {nullptr, nullptr},                          {&P::gp_evalue, nullptr}, nullptr,          help_upper_e},
    {"-e", "--entropy",      value_kind::real,      0, 0,                0, 6,           {nullptr, nullptr},                          {&P::gp_entropy, nullptr},nullptr,          help_e},
    {"-O", "--nbO",          value_kind::integer,   1, int32_max,        0, 0,           {&P::gp_max_ungapped, nullptr},              {nullptr, nullptr},       nullptr,          help_upper_o},
    {"-S", "--nbs",          value_kind::integer,   0, int32_max,        0, 0,           {&P::gp_selected_chunk, nullptr},            {nullptr, nullptr},       nullptr,          help_upper_s},
    {"-T", "--Tandems",      value_kind::integer,   0, int32_max,        0, 0,           {&P::gp_tandem_distance, nullptr},           {nullptr, nullptr},       nullptr,          help_upper_t},
    {"-p", "--pattern",      value_kind::patterns,  0, 0,                0, 0,           {nullptr, nullptr},                          {nullptr, nullptr},       effect_patterns,  help_p},
    {"-c", "--hitcriterion", value_kind::integer,   1, 2,                0, 0,           {&P::gp_hit_criterion, nullptr},             {nullptr, nullptr},       nullptr,          help_c},
    {"-t", "--trim",         value_kind::real,      0, 0,                0, 1e100,       {nullptr, nullptr},                          {&P::gp_trim, nullptr},   nullptr,          help_t},
    {"-a", "--alpha",        value_kind::integer,   1, 99,               0, 0,           {&P::gp_alpha, nullptr},                     {nullptr, nullptr},       nullptr,          help_a},
    {"-i", "--indels",       value_kind::integer,   0, 100,              0, 0,           {&P::gp_indel, nullptr},                     {nullptr, nullptr},       nullptr,          help_i},
    {"-m", "--mutations",    value_kind::integer,   0, 99,               0, 0,           {&P::gp_mutation, nullptr},                  {nullptr, nullptr},       nullptr,          help_m},
    {"-W", "--Windows",      value_kind::int_pair,  0, int32_max,        0, 0,           {&P::gp_window_min, &P::gp_window_max},      {nullptr, nullptr},       nullptr,          help_upper_w},
    {"-w", "--window",       value_kind::real,      0, 0,                0, 1e16,        {nullptr, nullptr},                          {&P::gp_window_coef, nullptr}, nullptr,     help_w},
};
// clang-format on

// Options beyond the classic set: long spelling only (short_name is empty), each with its value in the
// next argument. They are listed in the usage text after the classic options, under "* Extensions :".
// An entry is added here with its effect and help piece; the parser, the range checks and -h read it.
// clang-format off
const std::vector<option_spec> extension_table = {
  // short long                    kind                   int range     real range  int targets         real targets        effect                    help
    {"",  "--format",              value_kind::word,      0, 0,         0, 0,       {nullptr, nullptr}, {nullptr, nullptr}, effect_format,            help_format},
    {"",  "--dotplot",             value_kind::file_name, 0, 0,         0, 0,       {nullptr, nullptr}, {nullptr, nullptr}, effect_dotplot,           help_dotplot},
    {"",  "--dotplot-evalue",      value_kind::real,      0, 0,         0, 1e300,   {nullptr, nullptr}, {&P::gp_dotplot_evalue, nullptr}, nullptr,    help_dotplot_evalue},
    {"",  "--search-space",        value_kind::int_pair,  1, INT64_MAX, 0, 0,       {&P::search_space_m, &P::search_space_n}, {nullptr, nullptr}, nullptr, help_search_space},
    {"",  "--composition",         value_kind::file_name, 0, 0,         0, 0,       {nullptr, nullptr}, {nullptr, nullptr}, store_file_name<&P::composition_in_path>, help_composition},
    {"",  "--write-composition",   value_kind::file_name, 0, 0,         0, 0,       {nullptr, nullptr}, {nullptr, nullptr}, store_file_name<&P::composition_out_path>, help_write_composition},
    {"",  "--merge-keys",          value_kind::file_name, 0, 0,         0, 0,       {nullptr, nullptr}, {nullptr, nullptr}, store_file_name<&P::merge_keys_path>, help_merge_keys},
    {"",  "--threads",             value_kind::integer,   0, 4096,      0, 0,       {&P::gp_threads, nullptr}, {nullptr, nullptr}, nullptr,           help_threads},
    {"",  "--kernels",             value_kind::word,      0, 0,         0, 0,       {nullptr, nullptr}, {nullptr, nullptr}, effect_kernels,           help_kernels},
    {"",  "--strands",             value_kind::word,      0, 0,         0, 0,       {nullptr, nullptr}, {nullptr, nullptr}, effect_strands,           help_strands},
    {"",  "--preset",              value_kind::word,      0, 0,         0, 0,       {nullptr, nullptr}, {nullptr, nullptr}, effect_preset,            help_preset},
};
// clang-format on

const option_spec* find_option(const std::string& arg) {
    // The whole argument must equal a spelling, so neither "-d2" nor "--display=2" is found; the
    // value has to be a separate argument. The pointer returned stays valid because both tables
    // are constant.
    for (const option_spec& o : option_table)
        if (arg == o.short_name || arg == o.long_name)
            return &o;
    // The short name is left out of this comparison: it is an empty string in these rows and no
    // spelling of the option.
    for (const option_spec& o : extension_table)
        if (arg == o.long_name)
            return &o;
    return nullptr;
}

// Converts and range-checks the value of o; false with the refusal set.
bool convert(parse_context& c, const option_spec& o, parsed_value& x) {
    // Points into c.value, as does `e` in the pair cases, so the text must outlive the conversion.
    // It does, being held by the parser's loop.
    const char* s = c.value.c_str();
    switch (o.kind) {
    case value_kind::integer:
        // A number too large for 64 bits fails here and not at the range check below, which is why
        // this message speaks of both causes.
        if (!read_integer(s, x.i[0], nullptr))
            return refuse_option(c, "\" is not followed by an integer or by an integer outside the range");
        if (!in_range(o, x.i[0]))
            return refuse_option(c, "\" is followed by an integer outside the range");
        return true;
    case value_kind::real:
        if (!read_real(s, x.r[0], nullptr))
            return refuse_option(c, "\" is not followed by a double");
        if (!in_range(o, x.r[0]))
            return refuse_option(c, "\" is followed by a double outside the range");
        return true;
    case value_kind::int_pair: {
        const char* e = nullptr;
        // The order matters: `e` is null until the first number has been read, so it may be looked
        // at only after that succeeded. The second read gets no `end` and must use up the text.
        // "20,300" and "20, 300" are accepted; "20 ,300" and "20,300,4" are not.
        if (!read_integer(s, x.i[0], &e) || *e != ',' || !read_integer(e + 1, x.i[1], nullptr))
            return refuse_option(c, "\" is not followed by an <int>,<int>");
        // Both values are held to the same bounds. Nothing here compares one with the other.
        if (!in_range(o, x.i[0]) || !in_range(o, x.i[1]))
            return refuse_option(c, "\" is followed by integers  outside the range");
        return true;
    }
    case value_kind::real_pair: {
        const char* e = nullptr;
        // Same shape as the integer pair. Each number may have a fraction or an exponent, as in
        // "0.2,1e-1", since the comma is not part of a number in the text strtod is expected to
        // read.
        if (!read_real(s, x.r[0], &e) || *e != ',' || !read_real(e + 1, x.r[1], nullptr))
            return refuse_option(c, "\" is not followed by an <real>,<real>");
        if (!in_range(o, x.r[0]) || !in_range(o, x.r[1]))
            return refuse_option(c, "\" is followed by integers outside the range");
        return true;
    }
    // Nothing is converted for these: there is no value, or the effect reads c.value itself. They
    // are listed without a default case so that a newly added kind stands out.
    case value_kind::none:
    case value_kind::file_name:
    case value_kind::cost_list:
    case value_kind::patterns:
    case value_kind::word:
        return true;
    }
    return true;
}

bool apply_option(parse_context& c, const option_spec& o) {
    parsed_value x;
    // Conversion and range check come first, so an effect can rely on its numbers and a value
    // refused here leaves the parameters untouched.
    if (!convert(c, o, x))
        return false;
    if (o.effect)
        return o.effect(c, x);
    // Covers single values and pairs alike. For "-W 20,300" round 0 stores 20 in gp_window_min and
    // round 1 stores 300 in gp_window_max; for "-X 30" the second slot is null and nothing is
    // stored.
    for (int k = 0; k < 2; ++k) {
        if (o.int_target[k])
            c.p.*o.int_target[k] = x.i[k];
        if (o.real_target[k])
            c.p.*o.real_target[k] = x.r[k];
    }
    return true;
}

bool effect_preset(parse_context& c, const parsed_value&) {
    const preset* x = find_preset(c.value);
    if (!x) {
        std::string names;
        for (const preset& y : presets())
            names += (names.empty() ? "" : ", ") + std::string(y.name);
        return refuse(c, "\"", c.option + " " + c.value, "\" names no preset (" + names + ")");
    }
    for (size_t k = 0; k + 1 < x->words.size(); k += 2) {
        const std::string option = x->words[k], value = x->words[k + 1];
        parse_context inner{c.p, c.v, option, value, c.result};
        if (!apply_option(inner, *find_option(option))) // every preset is parsed by the tests
            return false;
    }
    c.p.gp_presets.push_back(x->name);
    return true;
}

} // namespace

// The presets, for the jobs users have: each stands for options of the tables above, as they would be
// written on the command line (how they were chosen, and their measurements: README.md, "Which options
// for which job", and bench/seeds/).
// clang-format off
const std::vector<preset>& presets() {
    static const std::vector<preset> table = {
        {"close",     "same species, a few percent divergence",
                      {"-p", "###--##-##-#-###"}},
        {"related",   "related genomes, 10 to 20% substitutions",
                      {"-p", "##@#-#@--#-##@#", "-m", "29"}},
        {"divergent", "divergent sequences, 25 to 30% substitutions and 8% indels",
                      {"-m", "30", "-X", "40"}},
        {"large",     "large genomes (50 Mb and more), up to 20% substitutions",
                      {"-p", "##@-@##-##@###", "-m", "30", "-X", "35"}},
    };
    return table;
}
// clang-format on

const preset* find_preset(const std::string& name) {
    for (const preset& x : presets())
        if (name == x.name)
            return &x;
    return nullptr;
}

// The options of a preset as a shell takes them: each value in single quotes unless it is a plain word.
std::string preset_options(const preset& x) {
    std::string out;
    for (size_t k = 0; k < x.words.size(); ++k) {
        const std::string w = x.words[k];
        const bool plain = w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                               "0123456789.,_+-") == std::string::npos;
        out += (k ? " " : "") + (plain ? w : "'" + w + "'");
    }
    return out;
}

// A regular file is opened and closed to prove it can be read; a pipe or FIFO is only checked with
// access(), since opening it would consume the writer's connection before the reader runs.
static bool readable_input(const std::string& path) {
    // If stat fails, for example because the path does not exist, the code falls through to fopen,
    // which then decides.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return ::access(path.c_str(), R_OK) == 0;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// Reads from left to right and stores as it goes, so the parameters must hold their defaults on
// entry and the last of several settings wins. The first problem ends the reading. The result
// tells whether to run, to show help or version, or to report the error it carries.
parse_result parse_command_line(int argc, char** argv, run_parameters& p, run_values& v) {
    parse_result result;
    // For refusals found by the parser itself; those from effects arrive in the same result
    // through the context. It returns a copy, so a caller can leave with "return fail(...)".
    auto fail = [&result](std::string a, std::string b, std::string c) {
        result.outcome = parse_outcome::error;
        result.err = {std::move(a), std::move(b), std::move(c)};
        return result;
    };
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        // An empty argument counts as a file name and then fails to open. A lone "-" starts with a
        // dash, so it is looked up as an option and refused.
        if (arg.empty() || arg[0] != '-') {
            // The count is tested before the name is added, so the list holds two names at most
            // and the message can quote the extra one.
            if (p.gp_file_names.size() >= 2)
                return fail("Too many files : \"", arg, "\" is the third one ...");
            p.gp_file_names.push_back(arg);
            if (!readable_input(arg))
                return fail("Can't open file \"", arg, "\"");
            continue;
        }
        const option_spec* o = find_option(arg);
        if (!o)
            return fail("\"", arg, "\" is not a valid argument");
        std::string value;
        // The next argument is taken whatever it looks like, so "-G -16,-4" works although the
        // value begins with a dash. Moving k forward keeps the value from being read as an
        // argument of its own.
        if (o->kind != value_kind::none) {
            if (k + 1 >= argc) {
                if (o->kind == value_kind::file_name)
                    return fail("\"", arg, "\" found without filename");
                if (o->kind == value_kind::patterns)
                    return fail("\"", arg, "\" found without motif");
                return fail("\"", arg, "\" found without argument");
            }
            value = argv[++k];
        }
        // Holds references to strings of this round of the loop, so it must not be kept beyond it.
        // An effect that needs the text later copies it.
        parse_context c{p, v, arg, value, result};
        if (!apply_option(c, *o))
            return result;
        // An option that stores a value leaves the outcome at run, and the loop goes on.
        if (result.outcome != parse_outcome::run)
            return result; // -h or -v: ends here, with the values set so far
    }
    // Checked after the loop, because options and files may come in any order. Help and version
    // have returned by then and so need no file.
    if (p.gp_file_names.empty())
        return fail("No file found", " ... ", "give at least one file ...");
    return result;
}

void write_usage(FILE* out, const run_parameters& p) {
    std::fputs("* Usage :\n", out);
    std::fputs("  tarvik [options] { file.mfas | file1.mfas file2.mfas }\n", out);
    // The table's order is the order of the text. Each piece receives p for the values it prints.
    for (const option_spec& o : option_table)
        o.help(out, p);
}

void write_extension_usage(FILE* out, const run_parameters& p) {
    // Without entries there would be a heading with nothing under it.
    if (extension_table.empty())
        return;
    std::fputs("* Extensions :\n", out);
    for (const option_spec& o : extension_table)
        o.help(out, p);
}

void print_usage(const run_parameters& p) {
    // Goes to stderr, which keeps it out of results written to standard output.
    write_usage(stderr, p);
    write_extension_usage(stderr, p);
    std::fflush(stderr);
}

void print_version() {
    std::fputs("version 1.16\n", stderr);
    std::fflush(stderr);
}

void command_line_error(const parse_error& e, const run_parameters& p) {
    pending_newline();
    std::string line = "* Error : \" ";
    line += printable(e.a + e.b + e.c);
    line += " \"\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    print_usage(p);
    flush_all();
    std::exit(1);
}

} // namespace tarvik::driver
