// The formats of --format (blast6, PAF, MAF) on a small pair with both strands, gaps on both sides, a
// lowercase stretch and multi-word headers: every line is checked against the sequences and against the PSL
// blocks and the aligned text of the same run; BioPython reads blast6 and MAF where it is installed.
#include "testkit/testkit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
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

char complement(char c) {
    static const std::string from = "ACGTNacgtn-", to = "TGCANtgcan-";
    const size_t k = from.find(c);
    return k == std::string::npos ? 'N' : to[k];
}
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
// complement of a mutated copy of part of qb. With `n_runs`, qb holds a run of N inside its copied part and
// ta one of n inside its copy. `planted` lists the copies on each file (0-based, end exclusive, the strand
// of the copy).
struct planted_region {
    std::string record;
    int64_t begin, end;
    char strand;
};
struct format_fixture {
    testkit::temp_dir dir;
    std::map<std::string, std::string> first_seq, second_seq; // by first word of the header
    std::string first, second;
    std::vector<planted_region> planted_first, planted_second;
    explicit format_fixture(bool n_runs = false) {
        testkit::rng r(1801);
        std::string qa = testkit::random_dna(r, 2400), qb = testkit::random_dna(r, 1800);
        for (size_t k = 900; k < 960; ++k)
            qa[k] = static_cast<char>(qa[k] - 'A' + 'a');
        const std::string copy_a = testkit::mutate(r, qa.substr(300, 1500), 0.06, 0.015);
        std::string ta = testkit::random_dna(r, 300) + copy_a + testkit::random_dna(r, 400);
        for (size_t k = 1000; k < 1100; ++k)
            ta[k] = static_cast<char>(std::tolower(ta[k]));
        const std::string copy_b = testkit::mutate(r, qb.substr(200, 1200), 0.06, 0.015);
        std::string tb =
            testkit::random_dna(r, 250) + reverse_complement(copy_b) + testkit::random_dna(r, 250);
        if (n_runs) {
            qb.replace(700, 6, "NNNNNN");
            ta.replace(1500, 4, "nnnn");
        }
        first_seq = {{"qa", qa}, {"qb", qb}};
        second_seq = {{"ta", ta}, {"tb", tb}};
        planted_first = {{"qa", 300, 1800, '+'}, {"qb", 200, 1400, '-'}};
        planted_second = {{"ta", 300, 300 + static_cast<int64_t>(copy_a.size()), '+'},
                          {"tb", 250, 250 + static_cast<int64_t>(copy_b.size()), '-'}};
        first = dir.write(
            "first.fa", testkit::fasta({{"qa first record, several words", qa}, {"qb\tsecond record", qb}}));
        second = dir.write("second.fa", testkit::fasta({{"ta target one", ta}, {"tb target two", tb}}));
    }
};

// The run's scores as its report prints them: the A, C, G, T block after the composition adjustment (by
// letter, either case), the cost of any other letter and the gap costs. A run of gap letters costs open +
// (length - 1) x extend, whichever sides its letters are on.
struct run_scores {
    int64_t block[4][4] = {};
    int64_t other = 0, open = 0, extend = 0;
    double lambda = 0, K = 0;
    int64_t pair(char x, char y) const {
        static const std::string acgt = "ACGT";
        const size_t i = acgt.find(static_cast<char>(std::toupper(x))),
                     j = acgt.find(static_cast<char>(std::toupper(y)));
        return i == std::string::npos || j == std::string::npos ? other : block[i][j];
    }
};

run_scores read_scores(const std::string& report) {
    run_scores s;
    const auto ls = lines_of(report);
    for (size_t k = 0; k < ls.size(); ++k) {
        const std::string& l = ls[k];
        if (l.rfind(" original substitution costs", 0) == 0) {
            s.other = numbers(l.substr(l.find("= ") + 2))[3];
            for (size_t r = 0; r < 4; ++r) {
                const auto row = numbers(ls[k + 1 + r].substr(1));
                for (size_t c = 0; c < 4; ++c)
                    s.block[r][c] = row[c];
            }
        } else if (l.rfind("  gap costs (open,extend) = ", 0) == 0) {
            const auto g = numbers(l.substr(l.find("= ") + 2));
            s.open = g[0];
            s.extend = g[1];
        } else if (l.rfind("  lambda = ", 0) == 0) {
            s.lambda = std::stod(l.substr(11));
        } else if (l.rfind("  K      = ", 0) == 0) {
            s.K = std::stod(l.substr(11));
        }
    }
    return s;
}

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
    std::string report;
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), files.begin(), files.end());
        const testkit::run_result r = run_tarvik(args);
        EXPECT_EQ(r.status, 0) << r.err;
        report = r.err;
        return r.out;
    };
    const std::vector<psl_line> psl = read_psl(run({"-d", "5"}));
    const run_scores scores = read_scores(report);
    ASSERT_NE(scores.open, 0) << report;
    const auto text = read_text_rows(run({"-d", "1"}));
    ASSERT_GE(psl.size(), 2u);
    ASSERT_EQ(text.size(), psl.size());
    bool forward = false, reverse = false, left_gap = false, right_gap = false;
    for (const psl_line& p : psl) {
        (p.strand == '+' ? forward : reverse) = true;
        left_gap |= p.q_end - p.q_start > p.matches + p.mismatches;
        right_gap |= p.t_end - p.t_start > p.matches + p.mismatches;
    }
    ASSERT_TRUE(forward && reverse && left_gap && right_gap)
        << "the fixture shows both strands and both gaps";

    struct format_case {
        const char* name;
        const char* format;
        size_t lines_per_alignment;
        size_t header_lines;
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
             EXPECT_EQ(std::stoll(f[6]), p.q_start + 1);
             EXPECT_EQ(std::stoll(f[7]), p.q_end);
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
             static const std::regex bitscore(R"([0-9]{1,3}\.[0-9]|[1-9][0-9]{3,})");
             EXPECT_TRUE(std::regex_match(f[10], evalue)) << f[10];
             EXPECT_TRUE(std::regex_match(f[11], bitscore)) << f[11];
         }},
        {"paf", "paf", 1, 0,
         [&](const std::vector<std::string>& ls, const psl_line& p, size_t) {
             const auto f = split(ls[0], '\t');
             ASSERT_EQ(f.size(), 18u) << ls[0];
             EXPECT_EQ(f[0], p.q_name);
             EXPECT_EQ(std::stoll(f[1]), p.q_size);
             EXPECT_EQ(std::stoll(f[2]), p.q_start);
             EXPECT_EQ(std::stoll(f[3]), p.q_end);
             EXPECT_EQ(f[4], std::string(1, p.strand));
             EXPECT_EQ(f[5], p.t_name);
             EXPECT_EQ(std::stoll(f[6]), p.t_size);
             EXPECT_EQ(std::stoll(f[7]), p.t_start);
             EXPECT_EQ(std::stoll(f[8]), p.t_end);
             EXPECT_EQ(std::stoll(f[9]), p.matches);
             EXPECT_EQ(f[12].rfind("NM:i:", 0), 0u);
             ASSERT_EQ(f[13].rfind("AS:i:", 0), 0u);
             EXPECT_EQ(f[14].rfind("ZS:i:", 0), 0u);
             EXPECT_EQ(f[15].rfind("ZE:f:", 0), 0u);
             EXPECT_EQ(f[16].rfind("ZB:f:", 0), 0u);
             ASSERT_EQ(f[17].rfind("cg:Z:", 0), 0u);
             const auto ops = cigar_ops(f[17].substr(5));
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
             EXPECT_EQ(std::stoll(f[12].substr(5)), p.mismatches + ins + del);
             EXPECT_EQ(blocks, p.sizes) << "the M runs are the PSL blocks";
             EXPECT_EQ(cigar_gap_runs(ops), static_cast<int64_t>(p.sizes.size()) - 1);
             // AS is the printed path scored with the run's scores, along the target against the query's
             // strand that faces it.
             const std::string& q = fx.first_seq.at(f[0]);
             const std::string query =
                 p.strand == '+' ? q.substr(p.q_start, p.q_end - p.q_start)
                                 : reverse_complement(q).substr(p.q_size - p.q_end, p.q_end - p.q_start);
             const std::string target = fx.second_seq.at(f[5]).substr(p.t_start, p.t_end - p.t_start);
             // A run of I next to D is one gap run, as the run's single gap state scores it.
             int64_t score = 0;
             size_t qi = 0, ti = 0;
             char previous = 'M';
             for (const auto& [n, op] : ops) {
                 if (op == 'M') {
                     for (int64_t k = 0; k < n; ++k)
                         score += scores.pair(query[qi++], target[ti++]);
                 } else {
                     score += (previous == 'M' ? scores.open : scores.extend) + (n - 1) * scores.extend;
                     (op == 'I' ? qi : ti) += static_cast<size_t>(n);
                 }
                 previous = op;
             }
             EXPECT_EQ(std::stoll(f[13].substr(5)), score) << "the score of the CIGAR's path";
         }},
        {"maf", "maf", 4, 3,
         [&](const std::vector<std::string>& ls, const psl_line& p, size_t index) {
             // The score, e-value and bit score; lambda and K of the header turn the score into the bit
             // score, as MAF readers compute it.
             std::smatch a;
             ASSERT_TRUE(std::regex_match(ls[0], a, std::regex(R"(a score=(\d+) E=(\S+) bits=(\d+\.\d))")))
                 << ls[0];
             EXPECT_GE(std::stod(a[2]), 0.0);
             EXPECT_NEAR(std::stod(a[3]),
                         (scores.lambda * std::stod(a[1]) - std::log(scores.K)) / std::log(2.0), 0.06);
             EXPECT_EQ(ls[3], "");
             const auto q = split(ls[1], ' '), t = split(ls[2], ' ');
             ASSERT_EQ(q.size(), 7u) << ls[1];
             ASSERT_EQ(t.size(), 7u) << ls[2];
             EXPECT_EQ(q[0], "s");
             EXPECT_EQ(q[1], p.q_name);
             EXPECT_EQ(std::stoll(q[2]), p.q_start);
             EXPECT_EQ(std::stoll(q[3]), p.q_end - p.q_start);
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
            std::smatch m;
            ASSERT_TRUE(std::regex_match(ls[1], m, std::regex(R"(# lambda=(\S+) K=(\S+))"))) << ls[1];
            EXPECT_NEAR(std::stod(m[1]), scores.lambda, 1e-5);
            EXPECT_NEAR(std::stod(m[2]), scores.K, 1e-5);
            EXPECT_EQ(ls[2], "");
        }
        ASSERT_EQ(ls.size(), c.header_lines + psl.size() * c.lines_per_alignment)
            << "one record per alignment, in the list's order";
        for (size_t k = 0; k < psl.size(); ++k) {
            SCOPED_TRACE("alignment " + std::to_string(k));
            const auto from = ls.begin() + static_cast<long>(c.header_lines + k * c.lines_per_alignment);
            const std::vector<std::string> one(from, from + static_cast<long>(c.lines_per_alignment));
            c.check(one, psl[k], k);
        }
        // -O: the same number of alignments as the layouts print.
        const auto limited = lines_of(run({"-O", "1", "--format", c.format}));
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
    ASSERT_NE(paf, table);
    EXPECT_EQ(out({"-d", "2", "--format", "paf"}), paf);
    EXPECT_EQ(out({"--format", "paf", "-d", "2"}), table);
    EXPECT_EQ(out({"--format", "maf", "--format", "paf"}), paf);

    const testkit::run_result bad = run_tarvik({"--format", "sam", fx.first, fx.second});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.substr(0, bad.err.find('\n') + 1),
              "* Error : \" \"--format sam\" names no format (blast6, paf, maf, psl, bed or bed2) \"\n");
    EXPECT_EQ(bad.out, "");
}

// BioPython reads blast6 as "blast-tab" and MAF with AlignIO, with the names and the number of alignments
// of the run.
TEST(Formats, BioPythonReadsBlast6AndMaf) {
    const std::string python = testkit::python_with("Bio");
    if (python.empty())
        GTEST_SKIP() << "python3 with BioPython is not installed";
    const format_fixture fx;
    testkit::temp_dir dir;
    const std::string tab = dir.path() + "/out.tab", maf = dir.path() + "/out.maf";
    ASSERT_EQ(run_tarvik({"--format", "blast6", fx.first, fx.second}, -1, tab).status, 0);
    ASSERT_EQ(run_tarvik({"--format", "maf", fx.first, fx.second}, -1, maf).status, 0);
    const std::string script = dir.write("read.py", R"(import sys
from Bio import SearchIO, AlignIO
hsps = [(q.id, h.id, hsp.ident_pct, hsp.evalue, hsp.bitscore, hsp.gapopen_num)
        for q in SearchIO.parse(sys.argv[1], "blast-tab") for h in q for hsp in h]
mafs = list(AlignIO.parse(sys.argv[2], "maf"))
print(len(hsps), len(mafs), sorted(set(q for q, _, _, _, _, _ in hsps)), sorted(set(h for _, h, _, _, _, _ in hsps)),
      sum(g for _, _, _, _, _, g in hsps))
print(sorted(set(a[0].id for a in mafs)), all(len(a) == 2 for a in mafs))
)");
    const testkit::run_result r = testkit::run_shell(python + " " + script + " " + tab + " " + maf);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines_of(testkit::read_file(tab));
    ASSERT_GE(rows.size(), 2u);
    int64_t gap_openings = 0;
    for (const std::string& row : rows)
        gap_openings += std::stoll(split(row, '\t')[5]);
    const std::string count = std::to_string(rows.size());
    EXPECT_EQ(r.out, count + " " + count + " ['qa', 'qb'] ['ta', 'tb'] " + std::to_string(gap_openings) +
                         "\n['qa', 'qb'] True\n");
}

// LAST's maf-convert turns the MAF into blast tabular lines with the e-value of each block and the bit score
// it computes from the block's score and the header's lambda and K: both those of blast6.
TEST(Formats, MafConvertFindsTheEvalueAndBitScore) {
    if (testkit::run_shell("command -v maf-convert").status != 0)
        GTEST_SKIP() << "maf-convert (last-align) is not installed";
    const format_fixture fx;
    testkit::temp_dir dir;
    const std::string maf = dir.path() + "/out.maf";
    ASSERT_EQ(run_tarvik({"--format", "maf", fx.first, fx.second}, -1, maf).status, 0);
    const testkit::run_result table = run_tarvik({"--format", "blast6", fx.first, fx.second});
    const testkit::run_result converted = testkit::run_shell("maf-convert blasttab '" + maf + "'");
    ASSERT_EQ(converted.status, 0) << converted.err;
    const auto ours = lines_of(table.out), theirs = lines_of(converted.out);
    ASSERT_EQ(theirs.size(), ours.size());
    ASSERT_GE(ours.size(), 2u);
    for (size_t k = 0; k < ours.size(); ++k) {
        SCOPED_TRACE(theirs[k]);
        const auto a = split(ours[k], '\t'), b = split(theirs[k], '\t');
        ASSERT_EQ(b.size(), 12u) << "maf-convert prints the e-value and the bit score";
        // maf-convert names the second row first.
        EXPECT_EQ(b[0], a[1]);
        EXPECT_EQ(b[1], a[0]);
        EXPECT_NEAR(std::stod(b[10]), std::stod(a[10]), 0.05 * std::stod(a[10]) + 1e-300);
        EXPECT_NEAR(std::stod(b[11]), std::stod(a[11]), 0.005 * std::stod(a[11]) + 0.05);
    }
}

// The letters of a PSL block or BED interval: the forward strand of the record from `begin` (0-based), or
// the reverse complement of that span.
std::string letters(const std::string& record, int64_t begin, int64_t end, bool minus) {
    const std::string s = record.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
    return minus ? reverse_complement(s) : s;
}

// PSL as BioPython's "blat-psl" reads it, on both files of several records: every hit's counts are those of
// the letters its blocks pair (N on either side in nCount, lowercase matches in repMatches, the four adding
// up to the block sizes), the inserts are the gaps between its blocks, blocks ascend without overlap (the
// checks of UCSC's pslCheck), and the lines are the alignments of the run.
TEST(Formats, BioPythonReadsPslWhoseCountsAreThoseOfTheLetters) {
    const std::string python = testkit::python_with("Bio");
    if (python.empty())
        GTEST_SKIP() << "python3 with BioPython is not installed";
    const format_fixture fx(true);
    testkit::temp_dir dir;
    const std::string psl = dir.path() + "/out.psl";
    ASSERT_EQ(run_tarvik({"--format", "psl", fx.first, fx.second}, -1, psl).status, 0);
    const testkit::run_result table = run_tarvik({"--format", "blast6", fx.first, fx.second});
    ASSERT_EQ(table.status, 0);
    const std::string script = dir.write("read.py", R"(import sys
from Bio import SearchIO
for q in SearchIO.parse(sys.argv[1], "blat-psl"):
    for h in q:
        for s in h:
            blocks = ";".join("%d,%d,%d,%d" % (f.query_start, f.query_end, f.hit_start, f.hit_end) for f in s.fragments)
            print(q.id, h.id, q.seq_len, h.seq_len, s.fragments[0].query_strand, s.match_num, s.mismatch_num, s.match_rep_num,
                  s.n_num, s.query_gapopen_num, s.query_gap_num, s.hit_gapopen_num, s.hit_gap_num, blocks, sep="\t")
)");
    const testkit::run_result r = testkit::run_shell(python + " " + script + " " + psl);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto hits = lines_of(r.out);
    EXPECT_EQ(hits.size(), lines_of(table.out).size()) << "one hit per alignment";
    std::set<std::string> queries;
    int64_t all_rep = 0, all_n = 0;
    for (const std::string& line : hits) {
        SCOPED_TRACE(line);
        const auto f = split(line, '\t');
        ASSERT_EQ(f.size(), 14u);
        queries.insert(f[0]);
        const std::string& q = fx.first_seq.at(f[0]);
        const std::string& t = fx.second_seq.at(f[1]);
        EXPECT_EQ(std::stoll(f[2]), static_cast<int64_t>(q.size())) << "qSize is the record's length";
        EXPECT_EQ(std::stoll(f[3]), static_cast<int64_t>(t.size()));
        const bool minus = f[4] == "-1";
        int64_t match = 0, mismatch = 0, rep = 0, n = 0, q_runs = 0, q_letters = 0, t_runs = 0, t_letters = 0;
        int64_t previous_q = -1, previous_t = -1; // ends of the previous block, on the query's aligned strand
        for (const std::string& block : split(f[13], ';')) {
            const auto c = numbers(block);
            ASSERT_EQ(c.size(), 4u);
            ASSERT_EQ(c[1] - c[0], c[3] - c[2]) << "a block spans as many letters on both sides";
            const std::string a = letters(q, c[0], c[1], minus), b = letters(t, c[2], c[3], false);
            for (size_t k = 0; k < a.size(); ++k) {
                const char x = a[k], y = b[k];
                if (std::toupper(x) == 'N' || std::toupper(y) == 'N')
                    ++n;
                else if (std::toupper(x) != std::toupper(y))
                    ++mismatch;
                else if (std::islower(x) || std::islower(y))
                    ++rep;
                else
                    ++match;
            }
            // Block starts on the aligned strands: the query's counted from its end on the minus strand.
            const int64_t qb = minus ? static_cast<int64_t>(q.size()) - c[1] : c[0];
            if (previous_q >= 0) {
                ASSERT_GE(qb, previous_q) << "blocks ascend on the query";
                ASSERT_GE(c[2], previous_t) << "blocks ascend on the target";
                ASSERT_GT(qb - previous_q + c[2] - previous_t, 0) << "blocks are separated by a gap";
                q_runs += qb > previous_q;
                q_letters += qb - previous_q;
                t_runs += c[2] > previous_t;
                t_letters += c[2] - previous_t;
            }
            previous_q = qb + (c[1] - c[0]);
            previous_t = c[3];
        }
        EXPECT_EQ(std::stoll(f[5]), match);
        EXPECT_EQ(std::stoll(f[6]), mismatch);
        EXPECT_EQ(std::stoll(f[7]), rep);
        EXPECT_EQ(std::stoll(f[8]), n);
        EXPECT_EQ(std::stoll(f[9]), q_runs);
        EXPECT_EQ(std::stoll(f[10]), q_letters);
        EXPECT_EQ(std::stoll(f[11]), t_runs);
        EXPECT_EQ(std::stoll(f[12]), t_letters);
        all_rep += rep;
        all_n += n;
    }
    EXPECT_EQ(queries, (std::set<std::string>{"qa", "qb"})) << "both records of the first file are read";
    EXPECT_GT(all_rep, 0) << "the fixture pairs lowercase letters";
    EXPECT_GT(all_n, 0) << "the fixture pairs N letters";
    EXPECT_EQ(testkit::read_file(psl).find("track"), std::string::npos);
}

// BED of either file as bedtools reads it: getfasta -s -name returns the letters of each interval on its
// strand, named by the other file's region; intersect -s finds each planted copy on its own strand and
// none on the other; merge -s keeps the strands apart. Line k of bed and of bed2 are one alignment seen
// from either file.
TEST(Formats, BedtoolsReadsBedOnEitherFile) {
    if (testkit::run_shell("command -v bedtools").status != 0)
        GTEST_SKIP() << "bedtools is not installed";
    const format_fixture fx;
    testkit::temp_dir dir;
    struct side {
        const char* format;
        const std::string& fasta;
        const std::map<std::string, std::string>& records;
        const std::vector<planted_region>& planted;
    };
    const side sides[] = {{"bed", fx.first, fx.first_seq, fx.planted_first},
                          {"bed2", fx.second, fx.second_seq, fx.planted_second}};
    std::vector<std::vector<std::vector<std::string>>> lines_by_side;
    for (const side& s : sides) {
        SCOPED_TRACE(s.format);
        const std::string bed = dir.path() + "/out." + s.format;
        ASSERT_EQ(run_tarvik({"--format", s.format, fx.first, fx.second}, -1, bed).status, 0);
        std::vector<std::vector<std::string>> rows;
        for (const std::string& l : lines_of(testkit::read_file(bed)))
            rows.push_back(split(l, '\t'));
        ASSERT_GE(rows.size(), 2u);
        lines_by_side.push_back(rows);

        const testkit::run_result got =
            testkit::run_shell("bedtools getfasta -s -name -tab -fi '" + s.fasta + "' -bed '" + bed + "'");
        ASSERT_EQ(got.status, 0) << got.err;
        const auto seqs = lines_of(got.out);
        ASSERT_EQ(seqs.size(), rows.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            const auto& row = rows[k];
            ASSERT_EQ(row.size(), 9u);
            const auto named = split(seqs[k], '\t');
            ASSERT_EQ(named.size(), 2u);
            EXPECT_EQ(named[0].substr(0, named[0].find("::")), row[3]) << "getfasta -name gives column 4";
            EXPECT_EQ(named[1],
                      letters(s.records.at(row[0]), std::stoll(row[1]), std::stoll(row[2]), row[5] == "-"));
            const std::string other = row[3].substr(0, row[3].find(':'));
            EXPECT_EQ((s.records == fx.first_seq ? fx.second_seq : fx.first_seq).count(other), 1u) << row[3];
        }

        // The planted copies against the intervals: each found on its own strand (half of it covered at
        // least), none on the opposite strand.
        std::string planted, flipped;
        for (const planted_region& p : s.planted) {
            const std::string head = p.record + "\t" + std::to_string(p.begin) + "\t" +
                                     std::to_string(p.end) + "\t" + p.record + "\t0\t";
            planted += head + p.strand + "\n";
            flipped += head + (p.strand == '+' ? '-' : '+') + "\n";
        }
        const std::string planted_bed = dir.write("planted.bed", planted),
                          flipped_bed = dir.write("flipped.bed", flipped);
        for (const auto& [file, expected] :
             {std::pair{planted_bed, s.planted.size()}, std::pair{flipped_bed, 0ul}}) {
            const testkit::run_result x =
                testkit::run_shell("bedtools intersect -s -u -f 0.5 -a '" + file + "' -b '" + bed + "'");
            ASSERT_EQ(x.status, 0) << x.err;
            EXPECT_EQ(lines_of(x.out).size(), expected) << x.out;
        }
        const testkit::run_result merged =
            testkit::run_shell("sort -k1,1 -k2,2n '" + bed + "' | bedtools merge -s -c 6 -o distinct -i -");
        ASSERT_EQ(merged.status, 0) << merged.err;
        for (const planted_region& p : s.planted) {
            bool found = false;
            for (const std::string& l : lines_of(merged.out)) {
                const auto m = split(l, '\t');
                ASSERT_EQ(m.size(), 4u) << l;
                found |= m[0] == p.record && std::stoll(m[1]) <= (p.begin + p.end) / 2 &&
                         std::stoll(m[2]) > (p.begin + p.end) / 2 && m[3] == std::string(1, p.strand);
            }
            EXPECT_TRUE(found) << p.record << " in\n" << merged.out;
        }
    }
    // Either file's line names the other's interval; strand, e-value, bit score and identity agree.
    ASSERT_EQ(lines_by_side[0].size(), lines_by_side[1].size());
    for (size_t k = 0; k < lines_by_side[0].size(); ++k) {
        const auto &a = lines_by_side[0][k], &b = lines_by_side[1][k];
        auto region = [](const std::vector<std::string>& row) {
            return row[0] + ":" + std::to_string(std::stoll(row[1]) + 1) + "-" + row[2];
        };
        EXPECT_EQ(a[3], region(b));
        EXPECT_EQ(b[3], region(a));
        EXPECT_EQ(std::vector<std::string>(a.begin() + 4, a.end()),
                  std::vector<std::string>(b.begin() + 4, b.end()));
    }
}

} // namespace
