// The classification of seed hits and the chain pass of hit criterion 2 against a plain classification in
// one pass (the largest window end per diagonal, the neighbour rule and the chain steps, nothing else): the
// three scans with 0, 1 and 3 classification helpers and several seed sets, on random sequences with
// repeats and with pairs of hits planted where the bounds of the note in classify.h are tight (the first
// positions of blocks, passes and tasks, the last of a pointer generation, the edges of buckets); each kernel
// set's bucket replay against the portable one, and its window keys against the seed tables.
#include "search/classify.h"
#include "search/kernels.h"
#include "search/scan_state.h"
#include "search/search_fixture.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace search_test {
namespace {

using search::variant;

struct chain_tuple {
    int64_t right_end, diag, size;
    auto operator<=>(const chain_tuple&) const = default;
};
using chain = std::vector<chain_tuple>;

// A hit as the plain classification sees it, in scan order.
struct plain_hit {
    int64_t q, seed, d, u;
    bool found;
    int64_t on, F; // the neighbour's diagonal and end, when found
};

// A scan's letters: one left sequence and the right sequences scanned against it (for the scans of a
// sequence against itself, the one sequence, and the left one is its reverse complement in the reverse scan).
struct scan_input {
    variant V = variant::two;
    std::vector<uint8_t> left;
    std::vector<std::vector<uint8_t>> right;
};

struct plain_result {
    std::vector<plain_hit> hits;
    std::vector<chain> chains; // sorted
    int64_t built = 0;
};

/* The scan in one pass (C1): per diagonal, the right end last written there and a pointer to a tuple; each
 * hit, in scan order, looks for its neighbour there, and a found hit makes its chain step at once. The hits
 * are those of the key index, read key by key. */
plain_result plain_scan(const scan_input& in, const search::scan_config& cf) {
    const auto n = static_cast<int64_t>(in.left.size());
    const int64_t off = in.V == variant::forward ? 0 : n;
    const auto nseeds = static_cast<int64_t>(cf.seeds.size());
    auto keys = std::make_unique<seed::key_index>();
    seed::alloc_init_feature(*keys);
    std::vector<tarvik::common::huge_vector<int64_t>> lists;
    std::vector<seed::compiled_seed> compiled;
    for (int64_t s = 0; s < nseeds; ++s) {
        int64_t bytes = 0;
        lists.push_back(seed::create_key_list(in.left.data(), n, {s, cf.seeds[s], cf.trim}, bytes, *keys));
        compiled.push_back(seed::compile_seed(cf.seeds[s]));
    }
    const int64_t nshift = std::min<int64_t>(2 * cf.delta + 1, static_cast<int64_t>(cf.delta_shift.size()));
    plain_result out;
    struct plain_tuple {
        int64_t right_end, diag, size, next;
    };
    for (const std::vector<uint8_t>& right : in.right) {
        const auto m = static_cast<int64_t>(right.size());
        const int64_t low = off - n - cf.delta - 1; // below every diagonal a neighbour search reads
        std::vector<int64_t> pos(static_cast<size_t>(n + m + 2 * cf.delta + 3), -1);
        std::vector<int64_t> ptr(pos.size(), -1);
        auto at = [&](int64_t d) { return static_cast<size_t>(d - low); };
        std::vector<plain_tuple> tuples;
        std::vector<int64_t> firsts;
        for (int64_t q = 0; q < m; ++q) {
            for (int64_t s = 0; s < nseeds; ++s) {
                const int64_t span = cf.spans[s];
                int64_t key = 0;
                if (q + span > m ||
                    !seed::window_key(compiled[s], right.data() + q, input::letter_mask(), key))
                    continue;
                const int64_t u = q + span;
                const auto group = seed::key_positions(keys->keycode_first[s], lists[s], key);
                for (const int64_t* p = group.begin; p != group.end; ++p) {
                    const int64_t i = *p;
                    if ((in.V == variant::forward && i >= u - cf.tandem_distance) ||
                        (in.V == variant::reverse && i >= n - u))
                        break;
                    const int64_t d = u - i + off;
                    plain_hit h{q, s, d, u, false, 0, 0};
                    const int64_t recent = std::max<int64_t>(0, u - cf.rho);
                    const int64_t lo = in.V == variant::forward ? 0 : u;
                    const int64_t hi = in.V == variant::forward ? q : q + n;
                    const bool inside = d - cf.delta >= lo && d + cf.delta <= hi;
                    for (int64_t j = 0; j < nshift && !h.found; ++j) {
                        const int64_t e = inside || j == 0 ? d + cf.delta_shift[j]
                                                           : std::clamp(d + cf.delta_shift[j], lo, hi);
                        if (pos[at(e)] >= recent && pos[at(e)] - e >= u - d - cf.rho)
                            h = {q, s, d, u, true, e, pos[at(e)]};
                    }
                    out.hits.push_back(h);
                    if (!h.found) {
                        pos[at(d)] = u;
                        ptr[at(d)] = -1;
                        continue;
                    }
                    int64_t t = ptr[at(h.on)];
                    if (t < 0) {
                        ++out.built;
                        t = static_cast<int64_t>(tuples.size());
                        tuples.push_back({h.F, h.on, cf.span_min, -1});
                        firsts.push_back(t);
                        ptr[at(h.on)] = t;
                    }
                    for (;;) {
                        plain_tuple& x = tuples[static_cast<size_t>(t)];
                        if (x.diag == d && x.right_end >= u - (span + 1)) {
                            if (u >= x.right_end) {
                                x.size += u - x.right_end;
                                x.right_end = u;
                                pos[at(d)] = u;
                                ptr[at(d)] = t;
                            }
                            break;
                        }
                        if (x.next < 0) {
                            const auto appended = static_cast<int64_t>(tuples.size());
                            x.next = appended;
                            tuples.push_back({u, d, span, -1}); // x is not read again
                            pos[at(d)] = u;
                            ptr[at(d)] = appended;
                            break;
                        }
                        t = x.next;
                    }
                }
            }
        }
        for (const int64_t first : firsts) {
            out.chains.emplace_back();
            for (int64_t t = first; t >= 0; t = tuples[static_cast<size_t>(t)].next) {
                const plain_tuple& x = tuples[static_cast<size_t>(t)];
                out.chains.back().push_back({x.right_end, x.diag, x.size});
            }
        }
    }
    std::sort(out.chains.begin(), out.chains.end());
    return out;
}

// The chains handed to assembly, each as it was then.
struct observed_chains {
    std::vector<chain> chains;
    static void observe(void* ctx, const search::tuple* first, int64_t) {
        auto& log = *static_cast<observed_chains*>(ctx);
        log.chains.emplace_back();
        for (const search::tuple* t = first; t; t = t->next)
            log.chains.back().push_back({t->right_end, t->diag, t->size});
    }
    observed_chains() { search::set_chain_observer(&observe, this); }
    ~observed_chains() { search::set_chain_observer(nullptr, nullptr); }
    observed_chains(const observed_chains&) = delete;
    observed_chains& operator=(const observed_chains&) = delete;
};

struct split_result {
    std::vector<chain> chains; // sorted
    int64_t built = 0, hits = 0;
};

/* The scan itself on the same letters, with `helpers` classification helpers; with `guests`, an assembly pool
 * of one helper that the classification helpers join as guests. The thresholds let no chain through, so
 * every chain reaches assembly as the chain pass left it. */
split_result split_scan(const scan_input& in, const search::scan_config& cf, int helpers, bool guests) {
    input::dnafile second;
    for (const std::vector<uint8_t>& r : in.right) {
        second.chunkname.push_back("r" + std::to_string(second.nbchunks));
        second.chunkstart.push_back(static_cast<int64_t>(second.data.size()));
        second.chunksize.push_back(static_cast<int64_t>(r.size()));
        second.data.insert(second.data.end(), r.begin(), r.end());
        ++second.nbchunks;
    }
    second.size = static_cast<int64_t>(second.data.size());
    second.dots.assign(static_cast<size_t>(second.nbchunks), 0);
    auto f = make_feature({&second, &second}, in.left.data(), static_cast<int64_t>(in.left.size()),
                          in.V == variant::reverse ? 1 : 0, int64_t{1} << 40, int64_t{1} << 40);
    f->config = &cf;
    search::scan_workers_ptr workers;
    search::assembly_pool_ptr pool;
    if (helpers > 0) {
        workers = search::create_scan_workers(helpers);
        f->scan_pool = workers.get();
    }
    if (guests) {
        pool = search::create_assembly_pool(1, helpers);
        f->pool = pool.get();
    }
    observed_chains log;
    if (in.V == variant::two)
        search::scan_two_sequences(*f, *f);
    else if (in.V == variant::forward)
        search::scan_one_sequence_forward(*f, *f);
    else
        search::scan_one_sequence_reverse(in.right[0].data(), *f, *f);
    split_result out{log.chains, f->nb_chains_built, f->nb_single_hit};
    std::sort(out.chains.begin(), out.chains.end());
    return out;
}

// Random letters with `copies` mutated copies of stretches of `source` (of itself when empty), both ways
// round.
std::string with_repeats(testkit::rng& g, int64_t n, int copies, const std::string& source = "") {
    std::string s = testkit::random_dna(g, static_cast<size_t>(n));
    const std::string& from_text = source.empty() ? s : source;
    for (int c = 0; c < copies; ++c) {
        const auto from = static_cast<size_t>(g.below(from_text.size() - 2000));
        const auto to = static_cast<size_t>(g.below(s.size() - 2000));
        std::string copy = testkit::mutate(g, from_text.substr(from, 1500), 0.12, 0.02);
        if (c % 2)
            copy = testkit::reverse_complement(copy);
        s.replace(to, copy.size(), copy);
    }
    s.resize(static_cast<size_t>(n));
    return s;
}

std::vector<uint8_t> reverse_complement(const std::vector<uint8_t>& s) {
    std::vector<uint8_t> rc(s.size());
    for (size_t k = 0; k < s.size(); ++k)
        rc[k] = static_cast<uint8_t>(3 - s[s.size() - 1 - k]); // A C G T are 0 1 2 3
    return rc;
}

// The seed sets of the tests, each by increasing span.
struct seed_set {
    const char* name;
    std::vector<std::string> seeds;
};
const seed_set seed_sets[] = {
    {"the default seeds", {"###-#@-##@##", "###--#-#--#-###"}},
    {"one contiguous seed", {"##########"}},
    {"three seeds of spans 11, 14 and 18", {"##@#-#-##@#", "#@##-#--#-#@##", "##@#--@--##-#--###"}},
};

/* Plants a hit of seed s with window end u on diagonal d of the first right sequence: a copy of the left
 * window that ends at i = u - d + off (the scans of a sequence against itself copy within it, the reverse
 * one the reverse complement of the window that starts at d - u). The source is drawn again until its match
 * positions hold three letters at least, so that the index never leaves its key out as a word of one or two
 * letters. The window of every other seed that would end at u too is broken at one of its care positions
 * that seed s does not care about, so that the planted hit is the only one ending there, and the letters
 * facing each other on d just outside the copy differ. */
void plant_hit(scan_input& in, const search::scan_config& cf, testkit::rng& g, int64_t s, int64_t u,
               int64_t d) {
    const int64_t span = cf.spans[s], q = u - span;
    std::vector<uint8_t>& r = in.right[0];
    const auto n = static_cast<int64_t>(in.left.size());
    // Letter k of the left window, and its source.
    auto source = [&](int64_t k) -> uint8_t& {
        if (in.V == variant::reverse)
            return r[d - u + span - 1 - k]; // complemented
        return in.V == variant::forward ? r[u - d - span + k] : in.left[u - d + n - span + k];
    };
    auto left_letter = [&](int64_t k) {
        return in.V == variant::reverse ? static_cast<uint8_t>(3 - source(k)) : source(k);
    };
    for (;;) {
        bool seen[4] = {};
        int distinct = 0;
        for (int64_t k = 0; k < span; ++k)
            if (cf.seeds[s][k] == '#' && !seen[left_letter(k)]) {
                seen[left_letter(k)] = true;
                ++distinct;
            }
        if (distinct >= 3)
            break;
        for (int64_t k = 0; k < span; ++k)
            source(k) = static_cast<uint8_t>(g.below(4));
    }
    for (int64_t k = 0; k < span; ++k)
        r[q + k] = left_letter(k);
    // Outside the copy, the letters of the diagonal mismatch, so that no window reaching past it is a hit
    // (every seed cares about its first and last positions). facing_at(p) is where the left letter facing
    // right position p on d lies, in r for the scans of a sequence against itself (complemented in the
    // reverse one), or -1 beyond the left sequence.
    const auto m = static_cast<int64_t>(r.size());
    auto facing_at = [&](int64_t p) {
        const int64_t at = in.V == variant::reverse   ? d - p - 1
                           : in.V == variant::forward ? p - d
                                                      : p - d + n;
        return at >= 0 && at < (in.V == variant::two ? n : m) ? at : -1;
    };
    auto facing = [&](int64_t at) {
        if (in.V == variant::reverse)
            return static_cast<uint8_t>(3 - r[at]);
        return in.V == variant::forward ? r[at] : in.left[at];
    };
    for (int64_t j = 1; j <= cf.span_max; ++j)
        for (const int64_t p : {q - j, u - 1 + j})
            if (p >= 0 && p < m && facing_at(p) >= 0)
                r[p] = static_cast<uint8_t>((facing(facing_at(p)) + 1) & 3);
    for (size_t t = 0; t < cf.seeds.size(); ++t) {
        const int64_t other = cf.spans[t];
        if (static_cast<int64_t>(t) == s || other > span)
            continue;
        bool broken = false;
        for (int64_t k = 0; k < other && !broken; ++k) {
            const int64_t at = span - other + k; // in the planted window
            if (cf.seeds[t][k] != '-' && cf.seeds[s][at] == '-') {
                r[q + at] = static_cast<uint8_t>((r[q + at] + 1) & 3); // a transversion
                broken = true;
            }
        }
        ASSERT_TRUE(broken) << "seed " << cf.seeds[t] << " within " << cf.seeds[s];
    }
    if (in.V != variant::two)
        in.left = in.V == variant::forward ? r : reverse_complement(r);
}

// Two planted hits: the later one, ending at u2, takes the earlier one's end u1 on diagonal d, or is lone.
struct planted_pair {
    int64_t u1, u2, d;
    bool lone = false;
};

/* The inputs of one case: random sequences with repeats (a second file of three records), and on the first
 * right sequence pairs of hits that meet exactly at the recency bound (C2): a hit of the longest seed
 * `epoch` positions before one of the shortest seed at the first position of a block (the pass edges of the
 * classifier that runs alone, and of tasks with helpers), and a found hit of the longest seed at the last
 * position of a pointer generation one position shorter than the epoch, whose chain a hit of the shortest
 * seed `epoch` positions on continues (C5); in the scan of a second sequence, a hit of the left sequence's
 * last window that clamping leaves lone. */
scan_input make_input(variant V, const search::scan_config& cf, testkit::rng& g,
                      std::vector<planted_pair>& pairs) {
    scan_input in;
    in.V = V;
    const int64_t m = 52000;
    if (V == variant::two) {
        const std::string left = with_repeats(g, 20000, 4);
        in.left = letters(left);
        in.right = {letters(with_repeats(g, m, 6, left)), letters(with_repeats(g, 3000, 1, left)),
                    letters(with_repeats(g, 24000, 3, left))};
    } else {
        in.right = {letters(with_repeats(g, m, 8))};
        in.left = V == variant::forward ? in.right[0] : reverse_complement(in.right[0]);
    }
    const auto n = static_cast<int64_t>(in.left.size());
    const int64_t longest = static_cast<int64_t>(cf.seeds.size()) - 1;
    // Diagonals whose copies come from stretches no planted hit overwrites: the start of the sequence for
    // the forward scan, its end for the reverse one, anywhere on the separate left sequence.
    auto diagonal = [&](int64_t u, int64_t k) {
        const int64_t from = 3000 + 700 * k;
        return V == variant::forward ? u - from : V == variant::reverse ? u + (m - from) : u - from + n;
    };
    pairs.clear();
    int64_t k = 0;
    for (const int64_t block : {int64_t{16385}, int64_t{32769}}) {
        const int64_t u2 = block + cf.spans[0], u1 = u2 - cf.rho, d = diagonal(u1, k++);
        plant_hit(in, cf, g, longest, u1, d);
        plant_hit(in, cf, g, 0, u2, d);
        pairs.push_back({u1, u2, d});
    }
    if (V == variant::two) {
        // A hit of the left sequence's last window, on diagonal u, and a hit 3 diagonals below it 60 letters
        // before: the shifts below the window's lowest diagonal are clamped to it, so the later hit is lone.
        const int64_t u = 24000;
        plant_hit(in, cf, g, 0, u - 60, u - 3);
        plant_hit(in, cf, g, 0, u, u);
        pairs.push_back({u - 60, u, u, true});
    }
    for (const int64_t generation : {int64_t{40}, int64_t{70}}) {
        const int64_t u1 = generation * (cf.epoch - 1) - 1 + cf.spans[longest], d = diagonal(u1, k++);
        plant_hit(in, cf, g, longest, u1 - 40, d);
        plant_hit(in, cf, g, longest, u1, d);
        plant_hit(in, cf, g, 0, u1 + cf.rho, d);
        pairs.push_back({u1, u1 + cf.rho, d});
    }
    return in;
}

const char* name_of(variant V) {
    return V == variant::two ? "two sequences" : V == variant::forward ? "forward" : "reverse";
}

// How many of the planted pairs the plain classification finds as planted: the later hit takes the earlier
// one's end, or is lone while the earlier one is there. A chance hit of the random letters on a diagonal
// tried first may take a pair's place.
int64_t pairs_met(const plain_result& want, const std::vector<planted_pair>& pairs) {
    int64_t met = 0;
    for (const planted_pair& p : pairs) {
        auto is = [&](auto pred) { return std::any_of(want.hits.begin(), want.hits.end(), pred); };
        if (p.lone)
            met += is([&](const plain_hit& h) { return h.u == p.u2 && h.d == p.d && !h.found; }) &&
                   is([&](const plain_hit& h) { return h.u == p.u1; });
        else
            met += is([&](const plain_hit& h) {
                return h.u == p.u2 && h.found && h.F == p.u1 && (h.d == p.d || h.on == p.d);
            });
    }
    return met;
}

struct classify_fixture : ::testing::Test {
    search_env env;
    testkit::rng g{3232};
};

TEST_F(classify_fixture, split_scans_make_the_chains_of_the_scan_in_one_pass) {
    for (const seed_set& set : seed_sets) {
        search::scan_config cf = env.config;
        cf.set_seeds(set.seeds);
        for (const variant V : {variant::two, variant::forward, variant::reverse}) {
            SCOPED_TRACE(std::string(set.name) + ", " + name_of(V));
            std::vector<planted_pair> pairs;
            const scan_input in = make_input(V, cf, g, pairs);
            const plain_result want = plain_scan(in, cf);
            EXPECT_EQ(pairs_met(want, pairs), static_cast<int64_t>(pairs.size()));
            ASSERT_GT(want.built, 100);
            for (const int helpers : {0, 1, 3}) {
                for (const bool guests : {false, true}) {
                    if (guests && helpers == 0)
                        continue;
                    SCOPED_TRACE(testing::Message() << helpers << " helpers" << (guests ? ", guests" : ""));
                    const split_result got = split_scan(in, cf, helpers, guests);
                    EXPECT_EQ(got.hits, static_cast<int64_t>(want.hits.size()));
                    EXPECT_EQ(got.built, want.built);
                    EXPECT_TRUE(got.chains == want.chains) << "chains differ";
                }
            }
        }
    }
}

/* The scans over a left sequence indexed in bands of 3-byte positions (2^24 - 2 window ends a band in a run,
 * a few thousand here), for each scan and 0 or 3 classification helpers: the chains and counts of the scan
 * in one pass, on the inputs above with more pairs planted across band edges, the earlier hit's left window
 * ending at the last position of a band and the later one's in the next band, and with the left sequence's
 * last window end on the first position of a band (a band of half the left sequence). */
TEST_F(classify_fixture, split_scans_over_an_index_in_bands_make_the_chains_of_one_pass) {
    search::scan_config cf = env.config;
    for (const variant V : {variant::two, variant::forward, variant::reverse}) {
        std::vector<planted_pair> pairs;
        const scan_input planted = make_input(V, cf, g, pairs);
        const auto n = static_cast<int64_t>(planted.left.size());
        const int64_t off = V == variant::forward ? 0 : n;
        for (const int64_t band : {int64_t{4099}, n / 2}) {
            SCOPED_TRACE(testing::Message() << name_of(V) << ", bands of " << band);
            scan_input in = planted;
            std::vector<planted_pair> edges = pairs;
            for (int64_t b = 1, k = 0; b * band + 100 < n && k < 3; ++b, ++k) {
                // Within the bounds of each scan: the forward one's left window ends before the right one's,
                // the reverse one's sum of ends stays below n.
                const int64_t i1 = b * band - 1;
                const int64_t u1 = V == variant::forward   ? i1 + 2500
                                   : V == variant::reverse ? n - i1 - 2500
                                                           : 10500 + 4700 * k;
                const int64_t d = u1 - i1 + off;
                plant_hit(in, cf, g, 1, u1, d);
                plant_hit(in, cf, g, 0, u1 + 50, d);
                edges.push_back({u1, u1 + 50, d});
            }
            const plain_result want = plain_scan(in, cf);
            EXPECT_EQ(pairs_met(want, edges), static_cast<int64_t>(edges.size()));
            cf.index_band = band;
            for (const int helpers : {0, 3}) {
                SCOPED_TRACE(testing::Message() << helpers << " helpers");
                const split_result got = split_scan(in, cf, helpers, helpers > 0);
                EXPECT_EQ(got.hits, static_cast<int64_t>(want.hits.size()));
                EXPECT_EQ(got.built, want.built);
                EXPECT_TRUE(got.chains == want.chains) << "chains differ";
            }
            cf.index_band = env.config.index_band;
        }
    }
}

/* The classification called on a view directly, in calls that end where the test chooses (each call's last
 * bucket pass carries its hits into the next call, as at a block's end) and with passes of a few hits inside
 * them, then from a warm-up before a planted pair: the found hits are those of the plain classification,
 * in scan order. */
TEST_F(classify_fixture, found_hits_at_every_pass_edge_and_after_a_warm_up) {
    search::scan_config cf = env.config;
    for (const variant V : {variant::two, variant::forward, variant::reverse}) {
        SCOPED_TRACE(name_of(V));
        std::vector<planted_pair> pairs;
        scan_input in = make_input(V, cf, g, pairs);
        in.right.resize(1);
        const plain_result want = plain_scan(in, cf);
        EXPECT_EQ(pairs_met(want, pairs), static_cast<int64_t>(pairs.size()));
        const auto m = static_cast<int64_t>(in.right[0].size());
        auto f = make_feature({&env.first, &env.first}, in.left.data(), static_cast<int64_t>(in.left.size()),
                              V == variant::reverse ? 1 : 0, 1000000);
        f->config = &cf;
        search::scan_state st;
        search::open_scan(st, *f, *f, V, m);
        ASSERT_EQ(st.index.width, 3);
        search::right_view w = search::make_view(cf, st.index, f->left_size, f->diag_offset);
        w.R = in.right[0].data();
        w.r_len = m;
        using packed = seed::packed_reader;
        auto classify = [&](search::classifier_of<int32_t>& c, int64_t a, int64_t b, bool emit,
                            std::vector<search::found_hit32>& out) {
            if (V == variant::two)
                search::classify_hits<variant::two, int32_t, packed>(c, w, a, b, emit, out);
            else if (V == variant::forward)
                search::classify_hits<variant::forward, int32_t, packed>(c, w, a, b, emit, out);
            else
                search::classify_hits<variant::reverse, int32_t, packed>(c, w, a, b, emit, out);
        };
        auto expected_from = [&](int64_t a) {
            std::vector<search::found_hit32> v;
            for (const plain_hit& h : want.hits)
                if (h.found && h.q >= a)
                    v.push_back({static_cast<int32_t>(h.d), static_cast<int32_t>(h.u),
                                 static_cast<int32_t>(h.F), static_cast<int16_t>(cf.spans[h.seed]),
                                 static_cast<int16_t>(h.on - h.d)});
            return v;
        };
        auto same = [](const std::vector<search::found_hit32>& x, const std::vector<search::found_hit32>& y) {
            return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& a, const auto& b) {
                return a.d == b.d && a.u == b.u && a.F == b.F && a.span == b.span && a.shift == b.shift;
            });
        };
        // Calls that end at each planted pair's later position and at random ones.
        std::vector<int64_t> edges = {0, m};
        for (const planted_pair& p : pairs)
            edges.push_back(p.u2 - cf.spans[0]);
        for (int k = 0; k < 30; ++k)
            edges.push_back(static_cast<int64_t>(g.below(static_cast<uint64_t>(m))));
        std::sort(edges.begin(), edges.end());
        for (const int64_t pass_hits : {int64_t{8192}, int64_t{16}}) {
            SCOPED_TRACE(testing::Message() << "passes of " << pass_hits << " hits");
            search::classifier_of<int32_t> c;
            search::start_classifier(c, st.index, cf.epoch, true);
            c.pass_hits = pass_hits;
            std::vector<search::found_hit32> got;
            for (size_t k = 0; k + 1 < edges.size(); ++k)
                classify(c, edges[k], edges[k + 1], true, got);
            EXPECT_EQ(c.classified, static_cast<int64_t>(want.hits.size()));
            EXPECT_TRUE(same(got, expected_from(0)));
        }
        for (const planted_pair& p : pairs) {
            const int64_t a = p.u2 - cf.spans[0];
            SCOPED_TRACE(testing::Message() << "from a warm-up before " << a);
            search::classifier_of<int32_t> c;
            search::start_classifier(c, st.index, cf.epoch, false);
            std::vector<search::found_hit32> got;
            classify(c, a - cf.epoch, a, false, got);
            EXPECT_TRUE(got.empty());
            classify(c, a, m, true, got);
            EXPECT_TRUE(same(got, expected_from(a)));
        }
        search::close_scan(st, *f);
    }
}

/* Pairs of hits delta diagonals apart, the later one above the earlier and below it, on diagonals that meet
 * every residue modulo 256: whatever the width of the buckets, the earlier hit of some pairs lies in the
 * margin of the later one's bucket (C3). The right sequence is masked letters but for the planted windows. */
TEST_F(classify_fixture, neighbours_delta_diagonals_apart_across_bucket_edges) {
    const search::scan_config& cf = env.config;
    scan_input in;
    const int64_t pairs = 512, n = 400 * pairs + 400, step = 250, m = 400 + step * pairs;
    in.left = letters(testkit::random_dna(g, static_cast<size_t>(n)));
    in.right = {letters(std::string(static_cast<size_t>(m), 'N'))}; // no hit but the planted ones
    std::vector<planted_pair> planted;
    for (int64_t t = 0; t < pairs; ++t) {
        const int64_t dir = t < pairs / 2 ? 1 : -1;
        const int64_t u2 = 400 + step * t + cf.spans[0], u1 = u2 - 60;
        // The later hit's left window ends at 400 t + 100 + r, r in [0, 256), where its diagonal is t
        // modulo 256; the earlier one's 60 -+ delta letters before: each pair copies stretches of its own.
        const int64_t first = 400 * t + 100;
        const int64_t r = ((u2 + n - first - t) % 256 + 256) % 256;
        const int64_t d2 = u2 + n - first - r, d1 = d2 + dir * cf.delta;
        plant_hit(in, cf, g, 1, u1, d1);
        plant_hit(in, cf, g, 0, u2, d2);
        planted.push_back({u1, u2, d1});
    }
    const plain_result want = plain_scan(in, cf);
    EXPECT_GE(pairs_met(want, planted), pairs - 4);
    for (const int helpers : {0, 3}) {
        SCOPED_TRACE(testing::Message() << helpers << " helpers");
        const split_result got = split_scan(in, cf, helpers, false);
        EXPECT_EQ(got.built, want.built);
        EXPECT_TRUE(got.chains == want.chains) << "chains differ";
    }
}

/* Each vector kernel set's bucket replay against the portable one, on buckets of random hits and ends: the
 * ends it leaves and the found hits, in their order. A set this processor cannot run is skipped with a
 * message. */
struct replay_kernels : ::testing::TestWithParam<search::kernel_set> {
    search::kernel_set before = search::current_kernel_set();
    void SetUp() override {
        if (!search::use_kernel_set(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << search::kernel_set_name(GetParam())
                         << " kernels";
    }
    void TearDown() override { search::use_kernel_set(before); }
};

TEST_P(replay_kernels, bucket_replays_match_the_portable_replay) {
    using C = search::classifier_of<int32_t>;
    struct tcase {
        const char* name;
        int64_t delta;
        variant scan;
        int64_t copies; // margin copies in 64 hits
    };
    const tcase cases[] = {
        {"delta 6: a window of 13 ends", 6, variant::two, 4},
        {"delta 1: a window of 3, under a lane mask", 1, variant::two, 4},
        {"delta 3: a window of 7", 3, variant::two, 4},
        {"delta 4: a window of 9, in two loads that overlap", 4, variant::two, 4},
        {"delta 7: a window of 15", 7, variant::two, 4},
        {"delta 8: a window of 17, in three loads", 8, variant::two, 4},
        {"delta 20: a window of 41", 20, variant::two, 4},
        {"delta 40: a window of 81, ends beyond the 64 bits", 40, variant::two, 4},
        {"the forward scan: shifts clamped to the window's diagonals", 6, variant::forward, 4},
        {"the reverse scan", 6, variant::reverse, 4},
        {"margin copies only", 6, variant::two, 64},
    };
    testkit::rng g(3301);
    const std::vector<int64_t> spans = {12, 15};
    for (const tcase& tc : cases) {
        SCOPED_TRACE(tc.name);
        const int64_t delta = tc.delta, rho = 135, width = 1024, hits = 3000, first_u = 1000, last_u = 11000;
        const std::vector<int64_t> shift = stats::initialise_deltashift(delta);
        const bool forward = tc.scan == variant::forward;
        search::replay_frame<int32_t> f;
        // The bucket's diagonals d = r + dlo: below the hits' window ends in the forward scan, above them in
        // the others, close to them at one end of the bucket, where the shifts are clamped.
        f.low = 20000;
        f.dlo = forward ? first_u - f.low - width / 2 : last_u - f.low - width / 2;
        f.rho64 = static_cast<int32_t>(rho << 6);
        f.window = 2 * delta + 1;
        f.base = 0;
        f.left_size = 1000000;
        f.delta = delta;
        f.rho = rho;
        f.nshift = 2 * delta + 1;
        f.shift = shift.data();
        f.span = spans.data();
        f.scan = tc.scan;
        f.nseeds = 2;
        // A few ends around u - rho of the hits, the others none.
        // The bucket's table between as many ends as the kernels may read on either side, none.
        std::vector<int32_t> ends(static_cast<size_t>(delta + width + 2 * delta + delta + 16), C::none);
        for (int32_t& e :
             std::span(ends).subspan(static_cast<size_t>(delta), static_cast<size_t>(width + 2 * delta)))
            if (g.below(8) == 0)
                e = static_cast<int32_t>((first_u - rho + static_cast<int64_t>(g.below(last_u - first_u)))
                                             << 6 |
                                         static_cast<int64_t>(g.below(64)));
        std::vector<C::gathered_hit> bucket;
        for (int64_t k = 0; k < hits; ++k) {
            const int64_t seed = static_cast<int64_t>(g.below(2)), span = spans[static_cast<size_t>(seed)];
            const bool copy = static_cast<int64_t>(g.below(64)) < tc.copies;
            const int64_t o =
                copy ? (g.below(2)
                            ? static_cast<int64_t>(g.below(static_cast<uint64_t>(delta)))
                            : width + delta + static_cast<int64_t>(g.below(static_cast<uint64_t>(delta))))
                     : delta + static_cast<int64_t>(g.below(static_cast<uint64_t>(width)));
            // A hit's diagonal lies in [lo, hi] of its window: d <= q forward, d >= u otherwise.
            const int64_t d = f.dlo + f.low + o;
            const int64_t u_min = forward ? std::max(first_u, d + span) : first_u;
            const int64_t u_max = forward ? last_u : std::min(last_u, d);
            const int64_t u = u_min + static_cast<int64_t>(g.below(static_cast<uint64_t>(u_max - u_min + 1)));
            bucket.push_back(
                {static_cast<int32_t>(f.low + o), static_cast<int32_t>(u << 6 | seed << 1 | (copy ? 1 : 0))});
        }
        std::sort(bucket.begin(), bucket.end(), [](const auto& x, const auto& y) { return x.x < y.x; });
        auto replay = [&](search::replay_kernel kernel, std::vector<int32_t> m,
                          std::vector<C::ordered_hit>& found) {
            found.clear();
            f.ends = m.data() + delta;
            f.found = &found;
            kernel(f, bucket.data(), bucket.data() + bucket.size());
            return m;
        };
        std::vector<C::ordered_hit> want, got;
        const std::vector<int32_t> want_ends = replay(search::replay_portable, ends, want);
        const std::vector<int32_t> got_ends = replay(search::kernels().replay, ends, got);
        // Both ways of every test taken (a margin copy never has a neighbour).
        if (tc.copies == 64) {
            EXPECT_TRUE(want.empty());
        } else {
            EXPECT_GT(want.size(), static_cast<size_t>(hits) / 20);
            EXPECT_LT(want.size(), static_cast<size_t>(hits) * 19 / 20);
        }
        EXPECT_TRUE(got_ends == want_ends);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "found hit " << k);
            const search::found_hit32 &x = got[k].h, &y = want[k].h;
            EXPECT_EQ(got[k].order, want[k].order);
            EXPECT_TRUE(x.d == y.d && x.u == y.u && x.F == y.F && x.span == y.span && x.shift == y.shift);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(sets, replay_kernels,
                         ::testing::Values(search::kernel_set::avx2, search::kernel_set::avx512),
                         [](const auto& info) { return std::string(search::kernel_set_name(info.param)); });

/* Each kernel set's window keys (the key walk's rolling words) against the keys of the seed tables, window
 * by window, read in batches of several sizes from a position after the sequence's start: letters of every
 * kind (masked ambiguity letters and runs of N, U, lowercase letters with and without -l), seeds of spans 1
 * to 32 with '@' positions and jokers. */
struct window_key_kernels : replay_kernels {};

TEST_P(window_key_kernels, window_keys_match_the_seed_tables) {
    struct tcase {
        const char* name;
        std::vector<std::string> seeds;
        bool lowercase_masked;
    };
    const tcase cases[] = {
        {"the default seeds", {"###-#@-##@##", "###--#-#--#-###"}, false},
        {"the default seeds, lowercase letters masked", {"###-#@-##@##", "###--#-#--#-###"}, true},
        {"spans 1 and 32", {"#", "##-----------------------------#"}, false},
        {"transitions and jokers, three seeds", {"#@#@", "##@-#@@#--#", "#--@---#-@@--------#"}, false},
    };
    testkit::rng g(3302);
    std::string text = testkit::random_dna(g, 3000);
    for (size_t k = 0; k < text.size(); k += 1 + g.below(97))
        text[k] = "NRYUacgtun"[g.below(10)];
    text.replace(1500, 40, std::string(40, 'N'));
    const std::vector<uint8_t> R = letters(text);
    const auto L = static_cast<int64_t>(R.size());
    for (const tcase& tc : cases) {
        SCOPED_TRACE(tc.name);
        if (tc.lowercase_masked)
            input::mask_lowercase();
        std::vector<seed::compiled_seed> seeds;
        for (const std::string& p : tc.seeds)
            seeds.push_back(seed::compile_seed(p));
        const search::rolling_seeds rs = search::rolling_seeds_of(seeds);
        ASSERT_EQ(rs.n, static_cast<int64_t>(seeds.size()));
        std::vector<int64_t> ring(seeds.size() * search::ring_size);
        const int64_t from = 7, sizes[] = {1, 7, 16, 64, 3, 40};
        search::rolling_words words;
        int64_t checked = 0;
        for (int64_t t = from, k = 0; t < L + rs.span_max; ++k) {
            const int64_t n = sizes[k % 6];
            search::kernels().window_keys(rs, words, R.data(), L, t, n, ring.data());
            for (int64_t q = std::max(from, t - rs.span_max + 1); q < t + n - rs.span_max + 1 && q < L; ++q) {
                for (size_t s = 0; s < seeds.size(); ++s) {
                    int64_t key = -1;
                    if (q + seeds[s].span > L ||
                        !seed::window_key(seeds[s], R.data() + q, input::letter_mask(), key))
                        key = -1;
                    ASSERT_EQ(ring[s * search::ring_size + (q & search::ring_mask)], key)
                        << "window " << q << " of seed " << tc.seeds[s];
                    ++checked;
                }
            }
            t += n;
        }
        EXPECT_EQ(checked, (L - from) * static_cast<int64_t>(seeds.size()));
        if (tc.lowercase_masked)
            input::unmask_lowercase();
    }
    // A seed with a requirement, or one of 33 letters, has no rolling form: the walk reads the seed tables.
    EXPECT_EQ(search::rolling_seeds_of({seed::compile_seed("##R##")}).n, 0);
    EXPECT_EQ(search::rolling_seeds_of({seed::compile_seed("#"), seed::compile_seed(std::string(33, '#'))}).n,
              0);
}

INSTANTIATE_TEST_SUITE_P(sets, window_key_kernels,
                         ::testing::Values(search::kernel_set::portable, search::kernel_set::avx2,
                                           search::kernel_set::avx512),
                         [](const auto& info) { return std::string(search::kernel_set_name(info.param)); });

} // namespace
} // namespace search_test
