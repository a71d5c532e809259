// The seed scan end to end on one strand pair: a 1 Mb chunk indexed and a 10 Mb sequence scanned, both
// strands one after the other, with the default seeds, costs and distance bounds. Reports Mb^2/s, the MAs
// found and the peak resident memory. The extension kernels chain assembly spends its time in have their
// own benchmarks (bench_extend.cpp).
#include "driver/driver.h"
#include "input/input.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/scoring.h"
#include "stats/stats.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace tarvik;

// Sequence generators (the bench links no test library; testkit::rng is header-only).
std::string make_dna(testkit::rng& r, size_t n) {
    std::string s(n, 'A');
    for (auto& c : s)
        c = "ACGT"[r.below(4)];
    return s;
}

// Walks the string backwards and complements in place: "AACG" is read as "GCAA" and becomes
// "CGTT". The last branch turns T, and any letter other than A, C or G, into 'A', so the input
// must be uppercase ACGT.
std::string revcomp(const std::string& s) {
    std::string o(s.rbegin(), s.rend());
    for (auto& c : o)
        c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return o;
}

// Substitutions at rate sub, single-letter insertions and deletions at rate indel.
std::string make_copy(testkit::rng& r, const std::string& s, double sub, double indel) {
    std::string o;
    o.reserve(s.size() + s.size() / 16);
    for (char c : s) {
        // One draw decides whether an indel happens here and a second picks its kind. A deletion
        // skips the letter; an insertion puts a random letter before it, and the letter itself
        // still goes through the substitution draw below.
        if (r.unit() < indel) {
            if (r.below(2))
                continue;
            o += "ACGT"[r.below(4)];
        }
        // The offset 1 + below(3) is 1 to 3, so modulo 4 a substitution yields a different letter.
        // For 'G' (index 2) and a draw of 1, (2 + 1 + 1) % 4 = 0 gives 'A'.
        o += r.unit() < sub ? "ACGT"[(std::string("ACGT").find(c) + 1 + r.below(3)) % 4] : c;
    }
    return o;
}

// Turns text into the letter indexes the scan and the kernels read, through the reader's own byte
// table.
std::vector<uint8_t> letters(const std::string& s) {
    std::vector<uint8_t> v(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        v[i] = static_cast<uint8_t>(input::letter_of_byte[static_cast<unsigned char>(s[i])]);
    return v;
}

// A random left chunk and a random right sequence carrying 200 mutated 2 kb copies of left regions
// (20% substitutions, 2% indels), half of them reverse-complemented.
struct workload {
    int64_t left_size, right_size;
    std::vector<uint8_t> left, left_rc;
    int64_t ungapped_threshold = 0, min_score = 0;
    input::dnafile first, second;
    input::file_pair files{&first, &second};
    stats::scoring scores;
    search::scan_config config;

    workload(int64_t m, int64_t n) : left_size(m), right_size(n) {
        testkit::rng r(31337);
        const std::string l = make_dna(r, static_cast<size_t>(m));
        std::string right;
        right.reserve(static_cast<size_t>(n));
        const int64_t copies = 200, gap = n / copies - 2000;
        for (int64_t c = 0; c < copies; ++c) {
            right += make_dna(r, static_cast<size_t>(gap));
            std::string copy = make_copy(r, l.substr(r.below(m - 2000), 2000), 0.20, 0.02);
            right += c % 2 ? revcomp(copy) : copy;
        }
        right +=
            make_dna(r, static_cast<size_t>(std::max<int64_t>(0, n - static_cast<int64_t>(right.size()))));
        right.resize(static_cast<size_t>(n));
        left = letters(l);
        left_rc = letters(revcomp(l));

        // Run values as the driver derives them with the defaults.
        auto& p = driver::gp_mutable();
        auto& v = driver::gv_mutable();
        stats::build_matrix_from_costs(p.gp_costs, v);
        v.gv_rho = stats::waiting_time_distrib_2(p.gv_bitweight[0] / 2, 1.0 - p.gp_mutation / 100.0,
                                                 p.gp_alpha / 100.0);
        v.gv_delta = stats::randomwalk_quantile(v.gv_rho, p.gp_indel / 100.0, p.gp_alpha / 100.0);
        v.gv_rho_delta = v.gv_rho + v.gv_delta + 1;
        v.gv_delta_shift = stats::initialise_deltashift(v.gv_delta);
        const std::vector<uint8_t> right_letters = letters(right);
        second.data.assign(right_letters.begin(), right_letters.end());
        second.size = n;
        second.nbchunks = 1;
        second.chunkname = {"scanned"};
        second.chunkstart = {0};
        second.chunksize = {n};
        first.dots = {0};
        scores = stats::make_scoring(p, v);
        config = search::make_scan_config(p, v.gv_rho, v.gv_delta);
        std::array<double, 16> pair_freq;
        pair_freq.fill(1.0 / 16.0);
        const double lambda = stats::compute_lambda(pair_freq, v.gv_matrix);
        const double K = stats::compute_k(pair_freq, lambda, v.gv_matrix);
        ungapped_threshold = stats::compute_minimal_score(m, n, K, lambda, 10.0);
        min_score = ungapped_threshold;
    }
};

// High-water mark of the whole process, in KiB on Linux. It includes building the workload and
// anything run earlier, and does not fall when memory is freed.
int64_t peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void prepare(search::hits& f, const uint8_t* left, int64_t size, int64_t reverse, const workload& w) {
    f.files = w.files;
    f.scores = &w.scores;
    f.config = &w.config;
    f.list_ma_head = f.list_ma_tail = nullptr;
    f.right_pos = f.right_chunk = f.diag_offset = f.nb_dots = 0;
    f.ungapped_threshold = w.ungapped_threshold;
    f.min_score = w.min_score;
    f.left_data = left;
    f.left_size = size;
    f.reverse = reverse;
    f.left_chunk = 0;
}

void release_mas(search::hits& f) {
    for (search::ma_record* m = f.list_ma_head; m;) {
        // The link is read before free_ma gives up the node that holds it.
        search::ma_record* next = m->next;
        search::free_ma(f, m);
        m = next;
    }
    f.list_ma_head = f.list_ma_tail = nullptr;
}

void BM_scan_both_strands(benchmark::State& state) {
    // Built on the first call with that call's sizes; a later call with other arguments would get
    // the same workload.
    static const workload w(state.range(0), state.range(1));
    // The records a scan works on: the hit state and the key index.
    struct strand_record : search::hits, seed::key_index {};
    auto fw = std::make_unique<strand_record>(), rv = std::make_unique<strand_record>();
    for (strand_record* f : {fw.get(), rv.get()}) {
        seed::alloc_init_feature(*f);
        search::init_hits(*f);
    }
    int64_t found = 0;
    for (auto _ : state) {
        prepare(*fw, w.left.data(), w.left_size, 0, w);
        prepare(*rv, w.left_rc.data(), w.left_size, 1, w);
        // The same object is passed twice, once as the hit state and once as the key index, since
        // strand_record derives from both.
        search::scan_two_sequences(*fw, *fw);
        search::scan_two_sequences(*rv, *rv);
        // Assigned rather than added, because the counters are not reset between iterations; the
        // division by the iteration count below turns the totals into values per scan.
        found = fw->nb_align_detected + rv->nb_align_detected;
        state.PauseTiming();
        release_mas(*fw);
        release_mas(*rv);
        state.ResumeTiming();
    }
    // 1 Mb by 10 Mb counts as 10 Mb^2, although both strands are scanned.
    const double mb2 = static_cast<double>(w.left_size) * static_cast<double>(w.right_size) * 1e-12;
    state.counters["Mb2/s"] = benchmark::Counter(mb2, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MAs"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["hits"] =
        static_cast<double>(fw->nb_single_hit + rv->nb_single_hit) / static_cast<double>(state.iterations());
    state.counters["peak_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
    state.counters["threshold"] = static_cast<double>(w.ungapped_threshold);
}

} // namespace

BENCHMARK(BM_scan_both_strands)->Args({1000000, 10000000})->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
