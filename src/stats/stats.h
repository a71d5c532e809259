// Statistics: Karlin-Altschul parameters, e-values, bit scores and score thresholds; the seed-hit
// distance models; the substitution matrix and its composition adjustment.
#pragma once

#include "common/params.h"
#include "input/input.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::stats {

// Karlin-Altschul. pair_freq[4*i + j]: frequency of first-file letter i against second-file letter j
// (A, C, G, T); the scores are those of the matrix.
using matrix32 = int64_t[32][32];
double compute_lambda(const std::array<double, 16>& pair_freq, const matrix32& matrix);
double compute_k(const std::array<double, 16>& pair_freq, double lambda, const matrix32& matrix);
double compute_evalue(int64_t m, int64_t n, int64_t score, double K, double lambda);
double compute_bit_score(int64_t score, double K, double lambda);
int64_t compute_minimal_score(int64_t m, int64_t n, double K, double lambda, double evalue);
// letter_freq and pair_freq of the run from the two files' folded nucleotide counts (the same record twice in
// a one-file run). A file without any A, C, G or T gets the counts 1, 1, 1, 1.
void compute_letter_and_pair_freq(input::dnafile& first, input::dnafile& second, common::run_values& v);

// The sizes m and n of the statistics (score thresholds, e-values) for first-file chunk `chunk`: the
// --search-space pair when given, else the first file's size (that chunk's length under -S) and the second
// file's size.
struct search_space {
    int64_t m, n;
};
inline search_space statistics_sizes(const common::run_parameters& p, const input::file_pair& files,
                                     int64_t chunk) {
    if (p.search_space_m > 0)
        return {p.search_space_m, p.search_space_n};
    return {p.gp_selected_chunk != 0 ? files.first->chunksize[chunk] : files.first->size, files.second->size};
}
// E-value of an alignment score found against first-file chunk `chunk`, over that search space.
inline double alignment_evalue(const common::run_parameters& p, const input::file_pair& files, int64_t chunk,
                               int64_t score) {
    const auto [m, n] = statistics_sizes(p, files, chunk);
    return compute_evalue(m, n, score, p.gp_k, p.gp_lambda);
}

// Seed-hit distance models.
int64_t waiting_time_distrib_2(int64_t k, double p, double alpha);
std::vector<double> randomwalk_probability_of_pos3(int64_t n, double x);
int64_t randomwalk_quantile(int64_t n, double x, double alpha);
double power_int(uint64_t k, double x);
// gv_delta_shift: 0, -1, +1, ..., -gv_delta, +gv_delta.
std::vector<int64_t> initialise_deltashift(int64_t gv_delta);

// Shannon entropy in bits (0..6) of 64 trinucleotide counts; 0 when all are 0.
double trinucleotide_entropy(const int64_t counts[64]);

// Composition.
void compute_tri_pair_freq(const std::array<int64_t, 64>& first, const std::array<int64_t, 64>& second,
                           std::vector<double>& tri_pair_freq);
// Rewrites the A/C/G/T scores (both cases, U following T); true when some score changed.
bool adjust_matrix_to_composition(const std::array<double, 16>& pair_freq, matrix32& matrix);

// Substitution matrix.
void build_matrix_from_costs(const std::array<int64_t, 4>& costs, common::run_values& v);
void fill_matrix_from_values(const std::array<int64_t, 16>& x, common::run_values& v);
std::string matrix_block(const common::run_values& v); // the printed 4x4 ACGT block

} // namespace tarvik::stats
