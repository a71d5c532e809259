// The seed scan end to end on one strand pair: a 1 Mb chunk indexed and a 10 Mb sequence scanned, both
// strands one after the other, with the default seeds, costs and distance bounds. Reports Mb^2/s, the MAs
// found and the peak resident memory. Then the kernels chain assembly spends its time in, on the shapes of
// chance chains (unrelated letters, gaps up to rho, nearby diagonals): the bridge and the greedy
// extensions, each through its dispatch (vector kernel where the processor has one) and its portable kernel.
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
    // Points at this object's own members, so a workload must stay where it was built: a copy
    // would still refer to the original's files.
    input::file_pair files{&first, &second};
    stats::scoring scores;

    // Needs m above 2000, the range copies are cut from, and n of at least 400000, or the gap
    // below goes negative and becomes a huge size_t. The fixed seed makes the sequences the same
    // in every run.
    workload(int64_t m, int64_t n) : left_size(m), right_size(n) {
        testkit::rng r(31337);
        const std::string l = make_dna(r, static_cast<size_t>(m));
        std::string right;
        right.reserve(static_cast<size_t>(n));
        // With n = 10000000 each copy gets a slot of 50000 letters: 48000 random ones, then about
        // 2000 of copy.
        const int64_t copies = 200, gap = n / copies - 2000;
        for (int64_t c = 0; c < copies; ++c) {
            right += make_dna(r, static_cast<size_t>(gap));
            std::string copy = make_copy(r, l.substr(r.below(m - 2000), 2000), 0.20, 0.02);
            // Odd copies are reverse-complemented, so they match left_rc, the strand scanned with
            // reverse set to 1.
            right += c % 2 ? revcomp(copy) : copy;
        }
        // Indels change the copies' lengths, so the total only comes close to n. A short sequence
        // is padded here and a long one is cut by the resize, which makes its length agree with
        // second.size.
        right +=
            make_dna(r, static_cast<size_t>(std::max<int64_t>(0, n - static_cast<int64_t>(right.size()))));
        right.resize(static_cast<size_t>(n));
        left = letters(l);
        left_rc = letters(revcomp(l));

        // Run values as the driver derives them with the defaults.
        auto& p = driver::gp_mutable();
        auto& v = driver::gv_mutable();
        stats::build_matrix_from_costs(p.gp_costs, v);
        // The order matters: gv_delta is computed from gv_rho, and gv_rho_delta and gv_delta_shift
        // from gv_delta. These are process-wide values, so building a workload changes them for
        // whatever runs next.
        v.gv_rho = stats::waiting_time_distrib_2(p.gv_bitweight[0] / 2, 1.0 - p.gp_mutation / 100.0,
                                                 p.gp_alpha / 100.0);
        v.gv_delta = stats::randomwalk_quantile(v.gv_rho, p.gp_indel / 100.0, p.gp_alpha / 100.0);
        v.gv_rho_delta = v.gv_rho + v.gv_delta + 1;
        v.gv_delta_shift = stats::initialise_deltashift(v.gv_delta);
        // The scanned sequence is a single chunk that starts at 0 and spans the whole file. The
        // first file holds no letters here; the left strand reaches the scan through left_data.
        second.data = letters(right);
        second.size = n;
        second.nbchunks = 1;
        second.chunkname = {"scanned"};
        second.chunkstart = {0};
        second.chunksize = {n};
        first.dots = {0};
        scores = stats::make_scoring(p, v);
        // Letters are drawn independently and uniformly, so each of the 16 pairs has probability
        // 1/16. Lambda comes first because K is computed from it.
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

// Drops the list pointers without freeing, so the previous list must go through release_mas first.
// The counters nb_align_detected and nb_single_hit are left as they are.
void prepare(search::hits& f, const uint8_t* left, int64_t size, int64_t reverse, const workload& w) {
    f.files = w.files;
    f.scores = &w.scores;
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

// Letters and gap shapes of chance chains: unrelated random sequences, gaps of 1..135 letters on tuples up
// to 6 diagonals apart, drop bound X + a tuple score.
struct kernel_inputs {
    std::vector<uint8_t> left, right;
    struct shape {
        int64_t lstart, dl, rstart, dr, x;
    };
    std::vector<shape> shapes;
    stats::scoring scores;

    kernel_inputs() {
        testkit::rng r(4242);
        left = letters(make_dna(r, 1 << 20));
        right = letters(make_dna(r, 1 << 20));
        const int64_t span = 1 << 20;
        for (int i = 0; i < 4096; ++i) {
            const int64_t dl = 1 + static_cast<int64_t>(r.below(135));
            // Clamped to 1 because a short left gap can go below it: dl = 3 with a draw of 0 gives
            // -3. The largest value is 135 + 12 - 6 = 141.
            const int64_t dr = std::max<int64_t>(1, dl + static_cast<int64_t>(r.below(13)) - 6);
            // Starts lie between 200 and span - 401, which leaves room inside the arrays for gaps
            // of up to 141 letters and extensions of 142 in either direction.
            const int64_t ls = 200 + static_cast<int64_t>(r.below(static_cast<uint64_t>(span - 600)));
            const int64_t rs = 200 + static_cast<int64_t>(r.below(static_cast<uint64_t>(span - 600)));
            shapes.push_back({ls, dl, rs, dr, 25 + 40 + static_cast<int64_t>(r.below(40))});
        }
        auto& p = driver::gp_mutable();
        auto& v = driver::gv_mutable();
        stats::build_matrix_from_costs(p.gp_costs, v);
        // Fixed values instead of derived ones, with 142 = 135 + 6 + 1 as in the workload. They
        // overwrite the shared run values.
        v.gv_rho = 135;
        v.gv_delta = 6;
        v.gv_rho_delta = 142;
        scores = stats::make_scoring(p, v);
    }
};

// Shared by the dispatch and portable variants, so both work on identical shapes and their
// checksums can be compared.
const kernel_inputs& kernel_data() {
    static const kernel_inputs k;
    return k;
}

template <bool Portable> void BM_bridge(benchmark::State& state) {
    const kernel_inputs& k = kernel_data();
    auto f = std::make_unique<search::hits>();
    // One hit state serves all the calls, so its setup stays outside the timed loop.
    search::init_hits(*f);
    int64_t sum = 0;
    for (auto _ : state) {
        int64_t round = 0;
        for (const auto& q : k.shapes) {
            if constexpr (Portable)
                round += search::portable_bridge(k.scores, k.left.data(), q.lstart, q.dl, k.right.data(),
                                                 q.rstart, q.dr, q.x, *f);
            else
                round += search::bridge(k.scores, k.left.data(), q.lstart, q.dl, k.right.data(), q.rstart,
                                        q.dr, q.x, *f);
        }
        benchmark::DoNotOptimize(round);
        sum += round;
    }
    state.counters["bridges/s"] = benchmark::Counter(static_cast<double>(k.shapes.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
}

template <bool Portable> void BM_greedy(benchmark::State& state) {
    const kernel_inputs& k = kernel_data();
    // Chosen once before the loop; both variants are then called through a pointer in the same
    // way.
    const auto begin = Portable ? search::portable_greedy_begin_extension : search::greedy_begin_extension;
    const auto end = Portable ? search::portable_greedy_end_extension : search::greedy_end_extension;
    int64_t sum = 0;
    for (auto _ : state) {
        int64_t round = 0;
        for (const auto& q : k.shapes) {
            // Uses only the start positions of a shape; the lengths are 142 on both sides and the
            // drop bound is 25.
            round += begin(k.scores, k.left.data(), q.lstart, 142, k.right.data(), q.rstart, 142, 25).gain;
            round += end(k.scores, k.left.data(), q.lstart, 142, k.right.data(), q.rstart, 142, 25).gain;
        }
        benchmark::DoNotOptimize(round);
        sum += round;
    }
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(k.shapes.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(BM_bridge<false>)->Name("BM_bridge/dispatch");
BENCHMARK(BM_bridge<true>)->Name("BM_bridge/portable");
BENCHMARK(BM_greedy<false>)->Name("BM_greedy_both_sides/dispatch");
BENCHMARK(BM_greedy<true>)->Name("BM_greedy_both_sides/portable");
// Registered last, so in the default order the workload sets the shared run values after
// kernel_inputs has written its own. One iteration is one full scan of both strands.
BENCHMARK(BM_scan_both_strands)->Args({1000000, 10000000})->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
