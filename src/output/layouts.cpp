// The six output layouts of the final alignment list: positions (0), positions with statistics and aligned
// text (1), the twelve-field table (2), the light table (3), BED (4) and PSL (5).
#include "align/align.h"
#include "common/params.h"
#include "input/input.h"
#include "output/output.h"
#include "search/search.h"
#include "stats/scoring.h"
#include "stats/stats.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tarvik::output {

using search::ma_record;

namespace {

constexpr uint8_t letter_upper_n = 6;
constexpr uint8_t letter_n = 22;

// What every layout derives from one alignment. Positions are 0-based, ends exclusive; on the reverse strand
// the left positions are on the reverse complement of the chunk, of length N.
struct alignment_view {
    const ma_record& a;
    const input::dnafile& first;
    const input::dnafile& second;
    const stats::scoring& sc; // of the gapped path the aligned text and the PSL blocks walk
    int64_t N;                // length of the first-file chunk
    int64_t Ll;               // left span
    int64_t Lr;               // right span
    double evalue;
    double bitscore;
    bool reverse;

    alignment_view(const ma_record& ma, const input::dnafile& f1, const input::dnafile& f2,
                   const stats::scoring& scores)
        : a(ma), first(f1), second(f2), sc(scores), N(f1.chunksize[ma.left_chunk]),
          Ll(ma.left_end - ma.left_begin), Lr(ma.right_end - ma.right_begin),
          evalue(stats::alignment_evalue(gp(), input::file_pair{&f1, &f2}, ma.left_chunk, ma.score)),
          bitscore(stats::compute_bit_score(ma.score, gp().gp_k, gp().gp_lambda)), reverse(ma.reverse != 0) {}

    double identity() const {
        return 100.0 - 100.0 * 2.0 * static_cast<double>(a.ts + a.tv + a.gaps) /
                           static_cast<double>(Ll + Lr + a.gaps);
    }
    const char* left_name() const { return first.chunkname[a.left_chunk].c_str(); }
    const char* right_name() const { return second.chunkname[a.right_chunk].c_str(); }
    // The indexed strand of the chunk and the scanned chunk, from their first letter.
    const uint8_t* left_text() const {
        const common::huge_vector<uint8_t>& d = reverse ? first.data_rev : first.data;
        return d.data() + first.chunkstart[a.left_chunk];
    }
    const uint8_t* right_text() const { return second.data.data() + second.chunkstart[a.right_chunk]; }
};

// Layouts 0 and 1: "*(left pair)(right pair) Ev: ... s: Ll/Lr f|r"; the reverse left pair runs downward.
void print_position_line(FILE* out, const alignment_view& v) {
    const ma_record& a = v.a;
    if (!v.reverse)
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", a.left_begin + 1, a.left_end, a.right_begin + 1,
                     a.right_end);
    else
        std::fprintf(out, "*(%ld-%ld)(%ld-%ld)", v.N - a.left_begin, v.N - a.left_end + 1, a.right_begin + 1,
                     a.right_end);
    std::fprintf(out, " Ev: %g s: %ld/%ld %c\n", v.evalue, v.Ll, v.Lr, v.reverse ? 'r' : 'f');
}

void print_statistics_lines(FILE* out, const alignment_view& v) {
    const ma_record& a = v.a;
    std::fprintf(out, "* \"%s\" (%ld bp) / \"%s\" (%ld bp)\n", v.left_name(), v.N, v.right_name(),
                 v.second.chunksize[a.right_chunk]);
    std::fprintf(out, "* score = %ld : bitscore = %.2f\n", a.score,
                 static_cast<double>(static_cast<float>(v.bitscore)));
    const float p = static_cast<float>(
        triplet_mutation_probability(a.mutations_left[0], a.mutations_left[1], a.mutations_left[2]));
    std::fprintf(out, "* mutations per triplet %ld, %ld, %ld (%.2e) | ts : %ld tv : %ld | entropy : %g\n\n",
                 a.mutations_left[0], a.mutations_left[1], a.mutations_left[2], static_cast<double>(p), a.ts,
                 a.tv, static_cast<double>(a.entropy));
    align::display_alignment_sg_ma(out, v.left_text(), v.right_text(), a, v.N, v.sc);
}

// Layout 2: the reverse subject pair runs downward.
void print_table_line(FILE* out, const alignment_view& v) {
    const ma_record& a = v.a;
    std::fprintf(out, "%s\t%s\t", v.left_name(), v.right_name());
    std::fprintf(out, "%3.2f\t", v.identity());
    std::fprintf(out, "%ld\t", (v.Ll + v.Lr + a.gaps) / 2);
    std::fprintf(out, "%ld\t%ld\t", a.ts + a.tv, a.gaps);
    if (!v.reverse)
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld\t", a.left_begin + 1, a.left_end, a.right_begin + 1,
                     a.right_end);
    else
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld\t", v.N - a.left_end + 1, v.N - a.left_begin, a.right_end,
                     a.right_begin + 1);
    std::fprintf(out, "%.2g\t%.3g\n", v.evalue, v.bitscore);
}

// Layout 3: both pairs run upward on either strand.
void print_light_line(FILE* out, const alignment_view& v) {
    const ma_record& a = v.a;
    if (!v.reverse)
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld", a.left_begin + 1, a.left_end, a.right_begin + 1, a.right_end);
    else
        std::fprintf(out, "%ld\t%ld\t%ld\t%ld", v.N - a.left_end + 1, v.N - a.left_begin, a.right_begin + 1,
                     a.right_end);
    std::fprintf(out, "\t%ld\t%ld\t%c\t%2g\t%3g\n", v.Ll, v.Lr, v.reverse ? 'r' : 'f', v.bitscore, v.evalue);
}

// Layout 4: 0-based, ends exclusive, in forward coordinates of the first-file chunk.
void print_bed_line(FILE* out, const alignment_view& v) {
    const ma_record& a = v.a;
    std::fprintf(out, "%s\t", v.left_name());
    if (!v.reverse)
        std::fprintf(out, "%ld\t%ld\t%c\t%ld\t%ld\t", a.left_begin, a.left_end, '+', a.right_begin,
                     a.right_end);
    else
        std::fprintf(out, "%ld\t%ld\t%c\t%ld\t%ld\t", v.N - a.left_end, v.N - a.left_begin, '-',
                     a.right_begin, a.right_end);
    std::fprintf(out, "%.3g\t%.2g\t", v.bitscore, v.evalue);
    std::fprintf(out, "%3.2f\n", v.identity());
}

// Layout 5: one PSL line of 21 columns; the block lists come from the gapped alignment.
void print_psl_line(FILE* out, const alignment_view& v) {
    const ma_record& a = v.a;
    const uint8_t* left = v.left_text();
    const uint8_t* right = v.right_text();
    std::fprintf(out, "%ld\t", (v.Ll + v.Lr - a.gaps) / 2 - (a.ts + a.tv));
    std::fprintf(out, "%ld\t", a.ts + a.tv);
    std::fprintf(out, "%ld\t%ld\t", count_masked_letters(left, a.left_begin, v.Ll),
                 count_n_letters(left, a.left_begin, v.Ll));
    std::fprintf(out, "%ld\t%ld\t", a.q_num_insert, a.q_base_insert);
    std::fprintf(out, "%ld\t%ld\t", a.t_num_insert, a.t_base_insert);
    std::fprintf(out, "%c\t", v.reverse ? '-' : '+');
    // qSize is the length of the query record, not the search-space size the e-value uses (the whole first
    // file's size unless one chunk is selected): PSL readers place reverse-strand blocks from it, and the
    // block starts of a reverse alignment are counted on that record's reverse complement.
    if (!v.reverse)
        std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.left_name(), v.N, a.left_begin, a.left_end);
    else
        std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.left_name(), v.N, v.N - a.left_end, v.N - a.left_begin);
    std::fprintf(out, "%s\t%ld\t%ld\t%ld\t", v.right_name(), v.second.chunksize[a.right_chunk], a.right_begin,
                 a.right_end);
    align::alignment_sg_psl_ma(out, left, right, a, 4, v.sc);
    std::fputc('\t', out);
    align::alignment_sg_psl_ma(out, left, right, a, 3, v.sc);
    std::fputc('\t', out);
    align::alignment_sg_psl_ma(out, left, right, a, 1, v.sc);
    std::fputc('\t', out);
    align::alignment_sg_psl_ma(out, left, right, a, 2, v.sc);
    std::fputc('\n', out);
}

} // namespace

void display_ma_list(FILE* out, const ma_record* first, const input::file_pair& files,
                     const stats::scoring& sc, int threads) {
    if (gp().gp_format != common::output_format::none) {
        display_ma_list_format(out, first, gp().gp_format, files, sc, threads);
        return;
    }
    const int64_t layout = gp().gp_display;
    switch (layout) {
    case 2:
        std::fputs("# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, "
                   "q. start, q. end, s. start, s. end, e-value, bit score\n",
                   out);
        break;
    case 3:
        std::fputs(
            "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n",
            out);
        break;
    case 4:
        std::fputs(
            "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n",
            out);
        break;
    default:
        break;
    }

    const input::dnafile& f1 = *files.first;
    const input::dnafile& f2 = *files.second;
    const std::vector<const ma_record*> list = listed_alignments(first);
    print_in_order(out, list, threads, [&](FILE* to, size_t i) {
        const ma_record& a = *list[i];
        const alignment_view v(a, f1, f2, sc);
        // A track line opens each run of one first-file chunk.
        if ((layout == 4 || layout == 5) && (i == 0 || list[i - 1]->left_chunk != a.left_chunk))
            std::fprintf(to, "track name=\"%s\" description=\"%s\"\n", v.left_name(), "empty");
        switch (layout) {
        case 0:
            print_position_line(to, v);
            break;
        case 1:
            print_position_line(to, v);
            print_statistics_lines(to, v);
            break;
        case 2:
            print_table_line(to, v);
            break;
        case 3:
            print_light_line(to, v);
            break;
        case 4:
            print_bed_line(to, v);
            break;
        default:
            print_psl_line(to, v);
            break;
        }
    });
}

int64_t count_masked_letters(const uint8_t* text, int64_t start, int64_t count) {
    int64_t masked = 0;
    for (int64_t i = start; i < start + count; ++i)
        masked += text[i] > 15;
    return masked;
}

int64_t count_n_letters(const uint8_t* text, int64_t start, int64_t count) {
    int64_t unknown = 0;
    for (int64_t i = start; i < start + count; ++i)
        unknown += text[i] == letter_upper_n || text[i] == letter_n;
    return unknown;
}

/* t! / (a! b! c!) (1/3)^t for t = a + b + c: the product of d/3 for d = 1..t, divided by 1..a, 1..b and 1..c.
 * Past about 200 mutations the running product overflows although the result is at most 1; the value then
 * comes from the logarithms of the factorials. */
double triplet_mutation_probability(int64_t a, int64_t b, int64_t c) {
    const int64_t t = a + b + c;
    double p = 1.0;
    for (int64_t d = 1; d <= t; ++d)
        p *= static_cast<double>(d) / 3.0;
    for (int64_t d = 1; d <= a; ++d)
        p /= static_cast<double>(d);
    for (int64_t d = 1; d <= b; ++d)
        p /= static_cast<double>(d);
    for (int64_t d = 1; d <= c; ++d)
        p /= static_cast<double>(d);
    if (std::isfinite(p))
        return p;
    // lgamma_r: the listing formats alignments on several threads, and lgamma writes the global signgam.
    auto log_factorial = [](int64_t k) {
        int sign = 0;
        return ::lgamma_r(static_cast<double>(k) + 1.0, &sign);
    };
    return std::exp(log_factorial(t) - log_factorial(a) - log_factorial(b) - log_factorial(c) -
                    static_cast<double>(t) * std::log(3.0));
}

} // namespace tarvik::output
