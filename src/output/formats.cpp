// The formats other tools read, printed in place of the -d layout (--format): blast6 (the twelve tabular
// columns of blast -outfmt 6), PAF (pairwise mapping format, with the CIGAR of the gapped path), MAF (two
// rows of aligned letters per alignment), PSL (BLAT's 21 columns) and BED (on either file). The first file is
// the query, the second the target; records are named by the first word of their header. The columns come
// from the gapped path of the aligned text.
#include "align/align.h"
#include "common/params.h"
#include "input/input.h"
#include "output/output.h"
#include "search/search.h"
#include "stats/stats.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarvik::output {

using search::ma_record;

const std::string& record_word(const input::dnafile& f, int64_t k) {
    const size_t i = static_cast<size_t>(k);
    if (i < f.chunkword.size() && !f.chunkword[i].empty())
        return f.chunkword[i];
    return f.chunkname[i];
}

namespace {

bool same_letter(uint8_t x, uint8_t y) {
    auto fold = [](uint8_t z) {
        const int f = z & 15;
        return f == 7 ? 3 : f; // case and U/T do not matter
    };
    return fold(x) == fold(y);
}

// One alignment with its gapped path. Positions are 0-based, ends exclusive; `left` is the first-file chunk
// on the alignment's strand (its reverse complement for the reverse strand), `right` the second-file chunk.
struct aligned_record {
    const ma_record& a;
    const input::dnafile& first;
    const input::dnafile& second;
    const uint8_t* left;
    const uint8_t* right;
    int64_t N;          // length of the first-file chunk
    int64_t right_size; // length of the second-file chunk
    bool reverse;
    std::string columns; // 'M', 'I' (left letter facing a gap) or 'D' (right letter facing a gap) per column
    int64_t pairs = 0, mismatches = 0, gap_letters = 0, gap_runs = 0;
    int64_t path_score = 0; // the columns scored with the run's matrix and gap costs
    double evalue, bitscore;

    aligned_record(const ma_record& ma, const input::dnafile& f1, const input::dnafile& f2,
                   const stats::scoring& sc)
        : a(ma), first(f1), second(f2),
          left((ma.reverse ? f1.data_rev : f1.data).data() + f1.chunkstart[ma.left_chunk]),
          right(f2.data.data() + f2.chunkstart[ma.right_chunk]), N(f1.chunksize[ma.left_chunk]),
          right_size(f2.chunksize[ma.right_chunk]), reverse(ma.reverse != 0),
          columns(align::alignment_columns(left, right, ma, sc)) {
        // The same e-value and bit score as the layouts, over the same search space.
        evalue = stats::alignment_evalue(gp(), input::file_pair{&f1, &f2}, ma.left_chunk, ma.score);
        bitscore = stats::compute_bit_score(ma.score, gp().gp_k, gp().gp_lambda);
        int64_t l = a.left_begin, r = a.right_begin;
        char previous = 'M';
        for (const char c : columns) {
            if (c == 'M') {
                ++pairs;
                mismatches += !same_letter(left[l], right[r]);
                path_score += sc.matrix[left[l]][right[r]];
                ++l, ++r;
            } else {
                ++gap_letters;
                // A run may turn from one side to the other: it counts once, and is scored as one run, as
                // the engine's single gap state scores it.
                gap_runs += previous == 'M';
                path_score += previous == 'M' ? sc.gap_open : sc.gap_extend;
                c == 'I' ? ++l : ++r;
            }
            previous = c;
        }
    }
    int64_t matches() const { return pairs - mismatches; }
    int64_t length() const { return static_cast<int64_t>(columns.size()); }
    // Percent identity: matches / alignment columns.
    double identity() const {
        return length() > 0 ? 100.0 * static_cast<double>(matches()) / static_cast<double>(length()) : 0.0;
    }
    // Left span in forward coordinates of the first-file chunk.
    int64_t query_begin() const { return reverse ? N - a.left_end : a.left_begin; }
    int64_t query_end() const { return reverse ? N - a.left_begin : a.left_end; }
    const char* query_name() const { return record_word(first, a.left_chunk).c_str(); }
    const char* target_name() const { return record_word(second, a.right_chunk).c_str(); }
};

// E-values and bit scores as blast's tabular output writes them: "0.0" below 1e-180, one significant digit
// in exponent form below 0.0009 ("2e-45"), then three, two, one and no decimals as the value grows; bit
// scores with one decimal below 1000 and as integers from there.
std::string blast_evalue(double e) {
    char buf[32];
    if (e < 1.0e-180)
        std::snprintf(buf, sizeof buf, "0.0");
    else if (e < 0.0009)
        std::snprintf(buf, sizeof buf, "%.0e", e);
    else if (e < 0.1)
        std::snprintf(buf, sizeof buf, "%.3f", e);
    else if (e < 1.0)
        std::snprintf(buf, sizeof buf, "%.2f", e);
    else if (e < 10.0)
        std::snprintf(buf, sizeof buf, "%.1f", e);
    else
        std::snprintf(buf, sizeof buf, "%.0f", e);
    return buf;
}

std::string blast_bitscore(double b) {
    char buf[32];
    if (b < 1000.0)
        std::snprintf(buf, sizeof buf, "%.1f", b);
    else
        std::snprintf(buf, sizeof buf, "%.0f", b);
    return buf;
}

// qseqid sseqid pident length mismatch gapopen qstart qend sstart send evalue bitscore: 1-based, ends
// included; the query pair always runs upward, the subject pair downward on the reverse strand.
void print_blast6_line(FILE* out, const aligned_record& x) {
    const ma_record& a = x.a;
    std::fprintf(out, "%s\t%s\t%.3f\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", x.query_name(),
                 x.target_name(), x.identity(), x.length(), x.mismatches, x.gap_runs);
    std::fprintf(out, "%" PRId64 "\t%" PRId64 "\t", x.query_begin() + 1, x.query_end());
    if (!x.reverse)
        std::fprintf(out, "%" PRId64 "\t%" PRId64 "\t", a.right_begin + 1, a.right_end);
    else
        std::fprintf(out, "%" PRId64 "\t%" PRId64 "\t", a.right_end, a.right_begin + 1);
    std::fprintf(out, "%s\t%s\n", blast_evalue(x.evalue).c_str(), blast_bitscore(x.bitscore).c_str());
}

// Run-length CIGAR of the columns; on the reverse strand it walks the target forward against the reverse
// complement of the query, as PAF wants it.
std::string cigar(const std::string& columns) {
    std::string s;
    for (size_t k = 0; k < columns.size();) {
        size_t e = k;
        while (e < columns.size() && columns[e] == columns[k])
            ++e;
        s += std::to_string(e - k);
        s += columns[k];
        k = e;
    }
    return s;
}

// The twelve mandatory columns (0-based, ends exclusive, mapping quality 255: not given), then NM (mismatches
// and gap letters), AS (the score of the printed path, as PAF readers rescore it), ZS (the alignment's own
// score, which the e-value and bit score come from), ZE and ZB (e-value and bit score) and cg (the CIGAR).
void print_paf_line(FILE* out, const aligned_record& x) {
    const ma_record& a = x.a;
    std::fprintf(out, "%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%c\t", x.query_name(), x.N, x.query_begin(),
                 x.query_end(), x.reverse ? '-' : '+');
    std::fprintf(out, "%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", x.target_name(), x.right_size,
                 a.right_begin, a.right_end);
    std::fprintf(out, "%" PRId64 "\t%" PRId64 "\t255\t", x.matches(), x.length());
    std::fprintf(out, "NM:i:%" PRId64 "\tAS:i:%" PRId64 "\tZS:i:%" PRId64 "\tZE:f:%.3g\tZB:f:%.1f\tcg:Z:%s\n",
                 x.mismatches + x.gap_letters, x.path_score, a.score, x.evalue, x.bitscore,
                 cigar(x.columns).c_str());
}

// One "a" block: the score, e-value and bit score of the alignment (the header's lambda and K turn the score
// into that bit score, as maf-convert does), the query row on its forward strand, then the target row, which
// for the reverse strand is the reverse complement of the target span, starting at (target length -
// right_end) as MAF counts the minus strand. The reverse strand's columns are therefore printed last to
// first, each letter complemented.
void print_maf_block(FILE* out, const aligned_record& x) {
    const ma_record& a = x.a;
    const size_t n = x.columns.size();
    std::string query(n, '-'), target(n, '-');
    int64_t l = a.left_begin, r = a.right_begin;
    for (size_t k = 0; k < n; ++k) {
        const char c = x.columns[k];
        const size_t at = x.reverse ? n - 1 - k : k;
        if (c != 'D') {
            const uint8_t y = x.left[l++];
            query[at] = input::alphabet[x.reverse ? input::complement[y] : y];
        }
        if (c != 'I') {
            const uint8_t y = x.right[r++];
            target[at] = input::alphabet[x.reverse ? input::complement[y] : y];
        }
    }
    const int64_t Ll = a.left_end - a.left_begin, Lr = a.right_end - a.right_begin;
    std::fprintf(out, "a score=%" PRId64 " E=%.3g bits=%.1f\n", a.score, x.evalue, x.bitscore);
    std::fprintf(out, "s %s %" PRId64 " %" PRId64 " + %" PRId64 " %s\n", x.query_name(), x.query_begin(), Ll,
                 x.N, query.c_str());
    std::fprintf(out, "s %s %" PRId64 " %" PRId64 " %c %" PRId64 " %s\n\n", x.target_name(),
                 x.reverse ? x.right_size - a.right_end : a.right_begin, Lr, x.reverse ? '-' : '+',
                 x.right_size, target.c_str());
}

// PSL as BLAT and its readers define it, over the path from its first pair to its last (gap letters before
// the first or after the last pair belong to no block): matches + misMatches + repMatches + nCount is the
// sum of the block sizes; a pair with an N or n counts in nCount, a matching pair with a lowercase letter on
// either side in repMatches. Insert counts are runs and letters facing a gap, per side. qSize and tSize are
// the record lengths; on the minus strand qStarts count on the query's reverse complement (as the left
// positions do) and qStart, qEnd on its forward strand.
void print_psl_line(FILE* out, const aligned_record& x) {
    const ma_record& a = x.a;
    const std::string& c = x.columns;
    const size_t first = c.find('M'), last = c.rfind('M');
    int64_t l = a.left_begin, r = a.right_begin;
    int64_t matches = 0, mismatches = 0, rep_matches = 0, n_count = 0;
    int64_t q_runs = 0, q_letters = 0, t_runs = 0, t_letters = 0;
    std::string sizes, q_starts, t_starts;
    int64_t blocks = 0, lb = l, rb = r, le = l, re = r;
    auto is_n = [](uint8_t y) { return (y & 15) == 6; };
    for (size_t k = 0; k < c.size(); ++k) {
        const bool inside = first != std::string::npos && k >= first && k <= last;
        if (c[k] == 'M') {
            if (k == first) {
                lb = l;
                rb = r;
            }
            if (k == 0 || c[k - 1] != 'M') {
                ++blocks;
                q_starts += std::to_string(l) + ',';
                t_starts += std::to_string(r) + ',';
                size_t e = k;
                while (e < c.size() && c[e] == 'M')
                    ++e;
                sizes += std::to_string(e - k) + ',';
            }
            const uint8_t p = x.left[l], q = x.right[r];
            if (is_n(p) || is_n(q))
                ++n_count;
            else if (!same_letter(p, q))
                ++mismatches;
            else if (p >= 16 || q >= 16)
                ++rep_matches;
            else
                ++matches;
            ++l, ++r;
            le = l;
            re = r;
        } else if (c[k] == 'I') {
            q_runs += inside && c[k - 1] != 'I';
            q_letters += inside;
            ++l;
        } else {
            t_runs += inside && c[k - 1] != 'D';
            t_letters += inside;
            ++r;
        }
    }
    const int64_t q_start = x.reverse ? x.N - le : lb, q_end = x.reverse ? x.N - lb : le;
    std::fprintf(out,
                 "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64
                 "\t%" PRId64 "\t%c\t",
                 matches, mismatches, rep_matches, n_count, q_runs, q_letters, t_runs, t_letters,
                 x.reverse ? '-' : '+');
    std::fprintf(out,
                 "%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%s\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t",
                 x.query_name(), x.N, q_start, q_end, x.target_name(), x.right_size, rb, re);
    std::fprintf(out, "%" PRId64 "\t%s\t%s\t%s\n", blocks, sizes.c_str(), q_starts.c_str(), t_starts.c_str());
}

// BED on the first file (`on_second` false) or the second: chrom, start, end (0-based, end exclusive, forward
// strand) of the alignment on that file; name, the other file's record and span as samtools writes a
// region (1-based, ends included); score, the bit score rounded and capped to BED's 0..1000; strand, '-'
// when the two records align in opposite directions; then the e-value, the bit score and the percent
// identity of blast6.
void print_bed_line(FILE* out, const aligned_record& x, bool on_second) {
    const ma_record& a = x.a;
    const char* chrom = on_second ? x.target_name() : x.query_name();
    const int64_t begin = on_second ? a.right_begin : x.query_begin();
    const int64_t end = on_second ? a.right_end : x.query_end();
    const char* other = on_second ? x.query_name() : x.target_name();
    const int64_t other_begin = on_second ? x.query_begin() : a.right_begin;
    const int64_t other_end = on_second ? x.query_end() : a.right_end;
    const long score = std::clamp(std::lround(x.bitscore), 0L, 1000L);
    std::fprintf(out, "%s\t%" PRId64 "\t%" PRId64 "\t%s:%" PRId64 "-%" PRId64 "\t%ld\t%c\t%.3g\t%.1f\t%.3f\n",
                 chrom, begin, end, other, other_begin + 1, other_end, score, x.reverse ? '-' : '+', x.evalue,
                 x.bitscore, x.identity());
}

} // namespace

void display_ma_list_format(FILE* out, const ma_record* first, common::output_format format,
                            const input::file_pair& files, const stats::scoring& sc, int threads) {
    // MAF readers take lambda and K from a comment line of the header (maf-convert's bit scores).
    if (format == common::output_format::maf)
        std::fprintf(out, "##maf version=1\n# lambda=%.10g K=%.10g\n\n", gp().gp_lambda, gp().gp_k);
    const input::dnafile& f1 = *files.first;
    const input::dnafile& f2 = *files.second;
    const std::vector<const ma_record*> list = listed_alignments(first);
    print_in_order(out, list, threads, [&](FILE* to, size_t i) {
        const aligned_record x(*list[i], f1, f2, sc);
        switch (format) {
        case common::output_format::blast6:
            print_blast6_line(to, x);
            break;
        case common::output_format::paf:
            print_paf_line(to, x);
            break;
        case common::output_format::psl:
            print_psl_line(to, x);
            break;
        case common::output_format::bed:
        case common::output_format::bed2:
            print_bed_line(to, x, format == common::output_format::bed2);
            break;
        default:
            print_maf_block(to, x);
            break;
        }
    });
}

} // namespace tarvik::output
