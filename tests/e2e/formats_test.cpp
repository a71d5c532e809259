// The formats of --format (blast6, PAF, MAF) on a small pair with both strands, gaps on both sides, a
// lowercase stretch and multi-word headers: every line is checked against the sequences and against the PSL
// blocks and the aligned text of the same run; BioPython reads blast6 and MAF where it is installed.
#include "testkit/testkit.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testkit::run_tarvik;

using testkit::split;

// The record counts below depend on split: empty lines inside the text must be kept, as each MAF
// record ends with one, and the final newline must not add another.
std::vector<std::string> lines_of(const std::string& text) {
    return split(text, '\n');
}

// std::stoll throws on an empty piece, so split must not return one for a comma at the end of the
// list.
std::vector<int64_t> numbers(const std::string& list) {
    std::vector<int64_t> v;
    for (const std::string& x : split(list, ','))
        v.push_back(std::stoll(x));
    return v;
}

// The two strings are parallel, so the position in one picks the letter in the other: 'g' is at
// index 6 and gives 'c'. Case and gaps are kept, which lets whole alignment rows be turned around;
// any other character becomes N.
char complement(char c) {
    static const std::string from = "ACGTacgt-", to = "TGCAtgca-";
    const size_t k = from.find(c);
    return k == std::string::npos ? 'N' : to[k];
}
// Reads the string backwards and then complements each character, so "AAC-G" becomes "C-GTT". Gaps
// move along with their columns.
std::string reverse_complement(const std::string& s) {
    std::string o(s.rbegin(), s.rend());
    for (char& c : o)
        c = complement(c);
    return o;
}
std::string without_gaps(const std::string& row) {
    std::string o;
    for (char c : row)
        if (c != '-')
            o += c;
    return o;
}

// One PSL line: the reference every format is checked against.
struct psl_line {
    int64_t matches, mismatches;
    char strand;
    std::string q_name, t_name; // first words of the names (the fixture's words hold no '_')
    // Starts count from 0 and ends are exclusive, so end minus start is the number of letters. The
    // target's positions count on the forward strand for both strands, which is why the MAF check
    // below can't use t_start directly for a minus row.
    int64_t q_size, q_start, q_end, t_size, t_start, t_end;
    // Lengths of the stretches without gaps. Two neighbouring blocks have one gap run between
    // them, so n blocks mean n - 1 gap runs.
    std::vector<int64_t> sizes;
};

std::vector<psl_line> read_psl(const std::string& text) {
    std::vector<psl_line> v;
    for (const std::string& l : lines_of(text)) {
        if (l.rfind("track", 0) == 0)
            continue;
        const auto f = split(l, '\t');
        EXPECT_EQ(f.size(), 21u) << l;
        // EXPECT_EQ only records the failure and goes on, so this line is needed to keep the
        // indices below inside the vector.
        if (f.size() != 21)
            continue;
        // The values follow the order of the struct's members, since this is aggregate
        // initialisation. A name without '_' is taken whole, because substr accepts npos as a
        // length.
        v.push_back({std::stoll(f[0]), std::stoll(f[1]), f[8][0], f[9].substr(0, f[9].find('_')),
                     f[13].substr(0, f[13].find('_')), std::stoll(f[10]), std::stoll(f[11]),
                     std::stoll(f[12]), std::stoll(f[14]), std::stoll(f[15]), std::stoll(f[16]),
                     numbers(f[18])});
    }
    return v;
}

// The letter rows of the aligned text (-d 1), one pair per alignment: blocks of five rows and an empty line
// after the four lines that open an alignment and their empty line.
std::vector<std::pair<std::string, std::string>> read_text_rows(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> v;
    const auto ls = lines_of(text);
    for (size_t k = 0; k < ls.size();) {
        if (ls[k].rfind("*(", 0) != 0) {
            ++k;
            continue;
        }
        std::pair<std::string, std::string> rows;
        size_t b = k + 5;
        // Ends at the next opening line or when fewer than five lines are left. The pieces of a
        // long alignment are joined, so each pair holds the full rows whatever the line width.
        for (; b + 4 < ls.size() && ls[b].rfind("*(", 0) != 0; b += 6) {
            rows.first += ls[b + 1];
            rows.second += ls[b + 3];
        }
        v.push_back(rows);
        // Continues at the line that ended the block loop, which may be the next opening line and
        // must not be skipped.
        k = b;
    }
    return v;
}

// The CIGAR's operations as (length, letter).
std::vector<std::pair<int64_t, char>> cigar_ops(const std::string& cg) {
    // Digits build up the length and a letter closes the operation: "12M3I" gives (12, M) and (3,
    // I). The letters are not checked here; the PAF check does that.
    std::vector<std::pair<int64_t, char>> ops;
    int64_t n = 0;
    for (char c : cg) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
        } else {
            ops.push_back({n, c});
            n = 0;
        }
    }
    return ops;
}

// The fixture: two first-file records and two second-file records with multi-word headers; a mutated copy
// of part of qa (substitutions and indels on both sides) with a lowercase stretch, and the reverse
// complement of a mutated copy of part of qb.
struct format_fixture {
    testkit::temp_dir dir;
    std::map<std::string, std::string> first_seq, second_seq; // by first word of the header
    std::string first, second;
    format_fixture() {
        testkit::rng r(1801);
        std::string qa = testkit::random_dna(r, 2400), qb = testkit::random_dna(r, 1800);
        // Shifting by 'a' - 'A' is right only for capitals, so this assumes that random_dna
        // returns capital letters. The stretch lies inside the part that is copied into ta.
        for (size_t k = 900; k < 960; ++k)
            qa[k] = static_cast<char>(qa[k] - 'A' + 'a');
        // The source is letters 300 to 1799 of qa, with unrelated letters on both sides in ta, so
        // the alignment has to start and end inside the records.
        std::string ta = testkit::random_dna(r, 300) + testkit::mutate(r, qa.substr(300, 1500), 0.06, 0.015) +
                         testkit::random_dna(r, 400);
        // Letters 1000 to 1099 of ta fall inside the copy, so the target has lowercase in the
        // aligned part too.
        for (size_t k = 1000; k < 1100; ++k)
            ta[k] = static_cast<char>(std::tolower(ta[k]));
        const std::string tb = testkit::random_dna(r, 250) +
                               reverse_complement(testkit::mutate(r, qb.substr(200, 1200), 0.06, 0.015)) +
                               testkit::random_dna(r, 250);
        // The maps keep the sequences with their case, so the later comparisons also notice a
        // format that changes lowercase to capitals.
        first_seq = {{"qa", qa}, {"qb", qb}};
        second_seq = {{"ta", ta}, {"tb", tb}};
        // The header of qb has a tab after its first word and that of qa a blank. Both must end
        // the name, or the tab would also break the columns of the tabular formats.
        first = dir.write(
            "first.fa", testkit::fasta({{"qa first record, several words", qa}, {"qb\tsecond record", qb}}));
        second = dir.write("second.fa", testkit::fasta({{"ta target one", ta}, {"tb target two", tb}}));
    }
};

// The number of gap runs between the CIGAR's M operations (a run may turn from I to D: it counts once).
int64_t cigar_gap_runs(const std::vector<std::pair<int64_t, char>>& ops) {
    // A run is counted at its first operation, the one that opens the CIGAR or follows an M.
    // "10M2I3D5M" therefore gives 1, which matches the two PSL blocks around it.
    int64_t runs = 0;
    for (size_t k = 0; k < ops.size(); ++k)
        runs += ops[k].second != 'M' && (k == 0 || ops[k - 1].second == 'M');
    return runs;
}

TEST(Formats, EveryLineAgreesWithTheSequencesThePslBlocksAndTheAlignedText) {
    const format_fixture fx;
    const std::vector<std::string> files = {fx.first, fx.second};
    // Takes a copy of the arguments and adds the two files at the end. The status is checked with
    // EXPECT because ASSERT needs a function that returns nothing.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), files.begin(), files.end());
        const testkit::run_result r = run_tarvik(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // PSL gives the numbers and the aligned text gives the columns; both list the alignments in
    // the same order, so one index serves for both.
    const std::vector<psl_line> psl = read_psl(run({"-d", "5"}));
    const auto text = read_text_rows(run({"-d", "1"}));
    ASSERT_GE(psl.size(), 2u);
    ASSERT_EQ(text.size(), psl.size());
    bool forward = false, reverse = false, left_gap = false, right_gap = false;
    for (const psl_line& p : psl) {
        (p.strand == '+' ? forward : reverse) = true;
        // Matches and mismatches are the columns with a letter on both sides. If the query spans
        // more letters than that, some of them stand against a gap; the next line asks the same of
        // the target.
        left_gap |= p.q_end - p.q_start > p.matches + p.mismatches;
        right_gap |= p.t_end - p.t_start > p.matches + p.mismatches;
    }
    // Without all four the checks would still pass but leave the strand or gap handling untried,
    // so a fixture that lost one of them stops the test here.
    ASSERT_TRUE(forward && reverse && left_gap && right_gap)
        << "the fixture shows both strands and both gaps";

    struct format_case {
        const char* name;
        const char* format;
        size_t lines_per_alignment;
        size_t header_lines;
        // Gets the lines of one record, the PSL line of the same alignment and its index in the
        // list. It must return nothing, as the ASSERT macros inside leave only the check, not the
        // whole test.
        std::function<void(const std::vector<std::string>&, const psl_line&, size_t)> check;
    };
    const format_case cases[] = {
        {"blast6", "blast6", 1, 0,
         [&](const std::vector<std::string>& ls, const psl_line& p, size_t) {
             const auto f = split(ls[0], '\t');
             ASSERT_EQ(f.size(), 12u) << ls[0];
             EXPECT_EQ(f[0], p.q_name);
             EXPECT_EQ(f[1], p.t_name);
             const int64_t length = std::stoll(f[3]);
             EXPECT_EQ(std::stoll(f[4]), p.mismatches);
             EXPECT_EQ(std::stoll(f[5]), static_cast<int64_t>(p.sizes.size()) - 1) << "gap runs";
             EXPECT_EQ(length, (p.q_end - p.q_start) + (p.t_end - p.t_start) - (p.matches + p.mismatches));
             EXPECT_NEAR(std::stod(f[2]),
                         100.0 * static_cast<double>(p.matches) / static_cast<double>(length), 0.0005);
             // blast6 counts from 1 and includes the end, so only the start moves: a PSL range 299
             // to 1800 becomes 300 to 1800.
             EXPECT_EQ(std::stoll(f[6]), p.q_start + 1);
             EXPECT_EQ(std::stoll(f[7]), p.q_end);
             // On the reverse strand the two target positions change places, so that the start is
             // greater than the end; this is how the format shows the strand.
             if (p.strand == '+') {
                 EXPECT_EQ(std::stoll(f[8]), p.t_start + 1);
                 EXPECT_EQ(std::stoll(f[9]), p.t_end);
             } else {
                 EXPECT_EQ(std::stoll(f[8]), p.t_end);
                 EXPECT_EQ(std::stoll(f[9]), p.t_start + 1);
             }
             // E-values as "0.0", "2e-45", "0.003", "0.45", "7.8" or "12"; bit scores "93.1" or "1991".
             static const std::regex evalue(
                 R"(0\.0|[1-9]e[-+][0-9]+|0\.[0-9]{3}|0\.[0-9]{2}|[1-9]\.[0-9]|[1-9][0-9]+)");
             // One decimal up to three digits before the point, and none from 1000 on.
             static const std::regex bitscore(R"([0-9]{1,3}\.[0-9]|[1-9][0-9]{3,})");
             EXPECT_TRUE(std::regex_match(f[10], evalue)) << f[10];
             EXPECT_TRUE(std::regex_match(f[11], bitscore)) << f[11];
         }},
        {"paf", "paf", 1, 0,
         [&](const std::vector<std::string>& ls, const psl_line& p, size_t) {
             const auto f = split(ls[0], '\t');
             ASSERT_EQ(f.size(), 17u) << ls[0];
             EXPECT_EQ(f[0], p.q_name);
             EXPECT_EQ(std::stoll(f[1]), p.q_size);
             EXPECT_EQ(std::stoll(f[2]), p.q_start);
             EXPECT_EQ(std::stoll(f[3]), p.q_end);
             EXPECT_EQ(f[4], std::string(1, p.strand));
             EXPECT_EQ(f[5], p.t_name);
             EXPECT_EQ(std::stoll(f[6]), p.t_size);
             // PAF keeps counting from 0 on the forward strand and gives the strand in its own
             // column, so unlike blast6 nothing is shifted or swapped.
             EXPECT_EQ(std::stoll(f[7]), p.t_start);
             EXPECT_EQ(std::stoll(f[8]), p.t_end);
             EXPECT_EQ(std::stoll(f[9]), p.matches);
             EXPECT_EQ(f[12].rfind("NM:i:", 0), 0u);
             EXPECT_EQ(f[13].rfind("AS:i:", 0), 0u);
             EXPECT_EQ(f[14].rfind("ZE:f:", 0), 0u);
             EXPECT_EQ(f[15].rfind("ZB:f:", 0), 0u);
             // An ASSERT because the next line cuts off these five characters and reads the rest
             // as a CIGAR.
             ASSERT_EQ(f[16].rfind("cg:Z:", 0), 0u);
             const auto ops = cigar_ops(f[16].substr(5));
             int64_t m = 0, ins = 0, del = 0;
             std::vector<int64_t> blocks;
             for (const auto& [n, op] : ops) {
                 ASSERT_TRUE(op == 'M' || op == 'I' || op == 'D') << op;
                 (op == 'M' ? m : op == 'I' ? ins : del) += n;
                 if (op == 'M')
                     blocks.push_back(n);
             }
             EXPECT_EQ(m + ins, p.q_end - p.q_start) << "query span";
             EXPECT_EQ(m + del, p.t_end - p.t_start) << "target span";
             EXPECT_EQ(std::stoll(f[10]), m + ins + del) << "alignment columns";
             // The edit distance counts each mismatch and each gapped letter: 4 mismatches with 3
             // inserted and 2 deleted letters give 9.
             EXPECT_EQ(std::stoll(f[12].substr(5)), p.mismatches + ins + del);
             EXPECT_EQ(blocks, p.sizes) << "the M runs are the PSL blocks";
             EXPECT_EQ(cigar_gap_runs(ops), static_cast<int64_t>(p.sizes.size()) - 1);
         }},
        {"maf", "maf", 4, 2,
         [&](const std::vector<std::string>& ls, const psl_line& p, size_t index) {
             ASSERT_EQ(ls[0].rfind("a score=", 0), 0u) << ls[0];
             EXPECT_EQ(ls[3], "");
             const auto q = split(ls[1], ' '), t = split(ls[2], ' ');
             ASSERT_EQ(q.size(), 7u) << ls[1];
             ASSERT_EQ(t.size(), 7u) << ls[2];
             EXPECT_EQ(q[0], "s");
             EXPECT_EQ(q[1], p.q_name);
             EXPECT_EQ(std::stoll(q[2]), p.q_start);
             // MAF gives the number of letters here, where the other formats give the end
             // position.
             EXPECT_EQ(std::stoll(q[3]), p.q_end - p.q_start);
             // The query row is written forward on both strands; a reverse alignment shows only in
             // the strand of the target row.
             EXPECT_EQ(q[4], "+");
             EXPECT_EQ(std::stoll(q[5]), p.q_size);
             EXPECT_EQ(t[1], p.t_name);
             EXPECT_EQ(t[4], std::string(1, p.strand));
             EXPECT_EQ(std::stoll(t[3]), p.t_end - p.t_start);
             EXPECT_EQ(std::stoll(t[5]), p.t_size);
             ASSERT_EQ(q[6].size(), t[6].size());
             // The rows' letters are the records' letters at the rows' coordinates (the minus row counts on
             // the reverse complement of its record).
             const std::string& query = fx.first_seq.at(q[1]);
             // On the minus strand the start counts from the other end of the record: with 1700
             // letters and a PSL range 250 to 1450, it is 1700 - 1450 = 250. Cutting the letters
             // out of the reverse complement checks that start.
             const std::string target =
                 t[4] == "+" ? fx.second_seq.at(t[1]) : reverse_complement(fx.second_seq.at(t[1]));
             EXPECT_EQ(without_gaps(q[6]), query.substr(std::stoull(q[2]), std::stoull(q[3])));
             EXPECT_EQ(without_gaps(t[6]), target.substr(std::stoull(t[2]), std::stoull(t[3])));
             // The columns are those of the aligned text, turned around on the reverse strand.
             const auto& rows = text[index];
             if (p.strand == '+') {
                 EXPECT_EQ(q[6], rows.first);
                 EXPECT_EQ(t[6], rows.second);
             } else {
                 // On the reverse strand the aligned text runs against the query's direction, so
                 // both rows are turned and complemented together, which keeps the letters of each
                 // column paired.
                 EXPECT_EQ(q[6], reverse_complement(rows.first));
                 EXPECT_EQ(t[6], reverse_complement(rows.second));
             }
         }},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ls = lines_of(run({"--format", c.format}));
        if (c.header_lines) {
            ASSERT_GE(ls.size(), c.header_lines);
            EXPECT_EQ(ls[0], "##maf version=1");
            EXPECT_EQ(ls[1], "");
        }
        // An ASSERT because the slices below would run past the end of a shorter output.
        ASSERT_EQ(ls.size(), c.header_lines + psl.size() * c.lines_per_alignment)
            << "one record per alignment, in the list's order";
        for (size_t k = 0; k < psl.size(); ++k) {
            SCOPED_TRACE("alignment " + std::to_string(k));
            // Record k starts after the header and k full records: for MAF, record 1 starts at 2 +
            // 1 * 4 = 6.
            const auto from = ls.begin() + static_cast<long>(c.header_lines + k * c.lines_per_alignment);
            const std::vector<std::string> one(from, from + static_cast<long>(c.lines_per_alignment));
            c.check(one, psl[k], k);
        }
        // -O: the same number of alignments as the layouts print.
        const auto limited = lines_of(run({"-O", "1", "--format", c.format}));
        // One alignment is left, and the header lines stay: 1 line for blast6 and PAF, 2 + 4 = 6
        // for MAF.
        EXPECT_EQ(limited.size(), c.header_lines + c.lines_per_alignment);
    }
}

// The later of -d and --format wins.
TEST(Formats, TheLaterOfDisplayAndFormatWins) {
    const format_fixture fx;
    auto out = [&](std::vector<std::string> args) {
        args.push_back(fx.first);
        args.push_back(fx.second);
        const testkit::run_result r = run_tarvik(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string paf = out({"--format", "paf"}), table = out({"-d", "2"});
    // If the two outputs were equal, the comparisons below could not tell which option had won.
    ASSERT_NE(paf, table);
    EXPECT_EQ(out({"-d", "2", "--format", "paf"}), paf);
    EXPECT_EQ(out({"--format", "paf", "-d", "2"}), table);
    EXPECT_EQ(out({"--format", "maf", "--format", "paf"}), paf);

    const testkit::run_result bad = run_tarvik({"--format", "sam", fx.first, fx.second});
    EXPECT_EQ(bad.status, 1);
    // Only the first line is compared, newline included. If there were no newline at all, npos + 1
    // would wrap to 0 and the empty piece would fail the check.
    EXPECT_EQ(bad.err.substr(0, bad.err.find('\n') + 1),
              "* Error : \" \"--format sam\" names no format (blast6, paf or maf) \"\n");
    EXPECT_EQ(bad.out, "");
}

// BioPython reads blast6 as "blast-tab" and MAF with AlignIO, with the names and the number of alignments
// of the run.
TEST(Formats, BioPythonReadsBlast6AndMaf) {
    // The system's python3 first: another python3 on the PATH may lack the Debian package's modules.
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        // std::system returns 0 only if the interpreter was found and the import worked, so one
        // command tests for both.
        if (std::system((std::string(candidate) + " -c 'import Bio' >/dev/null 2>&1").c_str()) == 0) {
            python = candidate;
            break;
        }
    }
    if (python.empty())
        GTEST_SKIP() << "python3 with BioPython is not installed";
    const format_fixture fx;
    testkit::temp_dir dir;
    const std::string tab = dir.path() + "/out.tab", maf = dir.path() + "/out.maf";
    ASSERT_EQ(run_tarvik({"--format", "blast6", fx.first, fx.second}, -1, tab).status, 0);
    ASSERT_EQ(run_tarvik({"--format", "maf", fx.first, fx.second}, -1, maf).status, 0);
    // The script prints two lines: the numbers of blast6 hits and MAF blocks, the names and the
    // sum of the gap openings, then the MAF query names and whether each block has two rows.
    const std::string script = dir.write("read.py", R"(import sys
from Bio import SearchIO, AlignIO
hsps = [(q.id, h.id, hsp.ident_pct, hsp.evalue, hsp.bitscore, hsp.gapopen_num)
        for q in SearchIO.parse(sys.argv[1], "blast-tab") for h in q for hsp in h]
mafs = [[(r.id, len(r.seq.replace("-", ""))) for r in a] for a in AlignIO.parse(sys.argv[2], "maf")]
print(len(hsps), len(mafs), sorted(set(q for q, _, _, _, _, _ in hsps)), sorted(set(h for _, h, _, _, _, _ in hsps)),
      sum(g for _, _, _, _, _, g in hsps))
print(sorted(set(r[0][0] for r in mafs)), all(len(a) == 2 for a in mafs))
)");
    const std::string result = dir.path() + "/result.txt";
    // Error messages go to a file of their own, so that they don't mix with the result and can be
    // shown if the script fails.
    ASSERT_EQ(std::system(
                  (python + " " + script + " " + tab + " " + maf + " > " + result + " 2> " + result + ".err")
                      .c_str()),
              0)
        << testkit::read_file(result + ".err");
    const auto rows = lines_of(testkit::read_file(tab));
    ASSERT_GE(rows.size(), 2u);
    // Added up from the sixth column of the raw lines, so the sum that BioPython reports shows
    // that it took this column for the gap openings.
    int64_t gap_openings = 0;
    for (const std::string& row : rows)
        gap_openings += std::stoll(split(row, '\t')[5]);
    const std::string count = std::to_string(rows.size());
    // The brackets, single quotes and True are how Python prints lists and booleans. The sets are
    // sorted in the script because their own order is not fixed.
    EXPECT_EQ(testkit::read_file(result), count + " " + count + " ['qa', 'qb'] ['ta', 'tb'] " +
                                              std::to_string(gap_openings) + "\n['qa', 'qb'] True\n");
}

} // namespace
