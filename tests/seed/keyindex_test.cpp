// The seed key index: keys of windows, forbidden keys, skipped windows, both layouts, trimming, and the
// reuse of the tables from chunk to chunk.
#include "driver/driver.h"
#include "input/input.h"
#include "seed/seed.h"
#include "seed_fixture.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KEYINDEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEYINDEX_TEST_ASAN 1
#endif
#endif
#ifndef KEYINDEX_TEST_ASAN
#define KEYINDEX_TEST_ASAN 0
#endif

namespace {

using seedtest::letters;
using seedtest::parameters_guard;
using seedtest::plain;
using seedtest::read_positions;
using tarvik::seed::key_index;

// Seed s of the parameters the fixture set.
tarvik::seed::key_seed run_seed(int64_t s) {
    return tarvik::seed::key_seed_of(tarvik::gp(), s);
}

// Key of a window by the key table, position by position; -1 when the window is rejected.
int64_t model_key(const std::string& pattern, const uint8_t* w) {
    const int64_t* mask = tarvik::input::letter_mask();
    int64_t key = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const uint8_t l = w[i];
        if (mask[l])
            return -1;
        const int64_t c = tarvik::input::nucleotide_code[l];
        auto in = [c](int64_t x, int64_t y) { return c == x || c == y; };
        // clang-format off
        switch (pattern[i]) {
        case '#': case 'N': key = 4 * key + c; break;
        case '@': key = 2 * key + c % 2; break;
        case 'R': if (!in(0, 2)) return -1; key = 2 * key + c / 2; break;
        case 'Y': if (!in(1, 3)) return -1; key = 2 * key + c / 2; break;
        case 'S': if (!in(1, 2)) return -1; key = 2 * key + c % 2; break;
        case 'W': if (!in(0, 3)) return -1; key = 2 * key + c / 2; break;
        case 'M': if (!in(0, 1)) return -1; key = 2 * key + c % 2; break;
        case 'K': if (!in(2, 3)) return -1; key = 2 * key + c % 2; break;
        case 'A': case 'a': if (c != 0) return -1; break;
        case 'C': case 'c': if (c != 1) return -1; break;
        case 'G': case 'g': if (c != 2) return -1; break;
        case 'T': case 't': if (c != 3) return -1; break;
        case 'r': if (!in(0, 2)) return -1; break;
        case 'y': if (!in(1, 3)) return -1; break;
        case 's': if (!in(1, 2)) return -1; break;
        case 'w': if (!in(0, 3)) return -1; break;
        case 'm': if (!in(0, 1)) return -1; break;
        case 'k': if (!in(2, 3)) return -1; break;
        default: break;
        }
        // clang-format on
    }
    return key;
}

// Forbidden keys of a seed made of '#' and jokers only: the words of one letter (12 bits and more) or of
// at most two letters (16 bits and more), i.e. keys with that few distinct base-4 digits.
bool model_forbidden_hash_only(int64_t key, int64_t weight) {
    if (weight < 12)
        return false;
    std::set<int64_t> digits;
    for (int64_t i = 0; i < weight / 2; ++i, key >>= 2)
        digits.insert(key & 3);
    return static_cast<int64_t>(digits.size()) <= (weight >= 16 ? 2 : 1);
}

// Positions (window ends) per key, straight from the definition; no trimming.
std::map<int64_t, std::vector<int64_t>> model_index(const std::string& pattern, int64_t weight,
                                                    const std::vector<uint8_t>& seq) {
    std::map<int64_t, std::vector<int64_t>> m;
    const int64_t n = static_cast<int64_t>(pattern.size());
    for (int64_t j = 0; j + n <= static_cast<int64_t>(seq.size()); ++j) {
        const int64_t key = model_key(pattern, seq.data() + j);
        if (key >= 0 && !model_forbidden_hash_only(key, weight))
            m[key].push_back(j + n);
    }
    return m;
}

std::unique_ptr<key_index> new_key_index() {
    auto f = std::make_unique<key_index>();
    tarvik::seed::alloc_init_feature(*f);
    return f;
}

// The entries of a 3-byte index, end marks as -1.
std::vector<int64_t> entries(const tarvik::seed::packed_positions& p) {
    std::vector<int64_t> v(static_cast<size_t>(p.size()));
    for (int64_t i = 0; i < p.size(); ++i)
        v[static_cast<size_t>(i)] = p[i];
    return v;
}

struct built {
    tarvik::common::huge_vector<int64_t> list;
    int64_t size_bytes = 0;
};
built index(key_index& f, const std::vector<uint8_t>& seq, int64_t s = 0) {
    built b;
    b.list = tarvik::seed::create_key_list(seq.data(), static_cast<int64_t>(seq.size()), run_seed(s),
                                           b.size_bytes, f);
    return b;
}

int64_t key_space(int64_t s = 0) {
    return int64_t{1} << tarvik::gp().gv_bitweight[s];
}

// Random letters with runs of N, single ambiguity letters and lowercase stretches.
std::string noisy_dna(testkit::rng& r, size_t n) {
    std::string s = testkit::random_dna(r, n);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t x = r.below(1000);
        if (x == 0)
            s[i] = 'N';
        else if (x == 1)
            s[i] = "RYKMSWBDHV"[r.below(10)];
        else if (x < 30)
            s[i] = static_cast<char>(s[i] - 'A' + 'a');
    }
    return s;
}

TEST(KeyIndex, WindowKeyPerPatternCharacter) {
    // Keys: first position most significant; '#' 2 bits (A0 C1 G2 T3), '@' purine 0 / pyrimidine 1,
    // R/Y/W the high bit of the code, S/M/K the low bit; fixed letters and lowercase classes add nothing.
    const struct {
        const char* pattern;
        const char* window;
        int64_t key; // -1: rejected
    } cases[] = {
        {"##", "AC", 1},    {"##", "GT", 11}, {"##", "UA", 12},   {"##", "ac", 1},  {"N#", "CA", 4},
        {"#@#", "CTG", 14}, {"@#", "GA", 0},  {"@#", "TC", 5},    {"R#", "AA", 0},  {"R#", "GA", 4},
        {"R#", "CA", -1},   {"Y#", "CA", 0},  {"Y#", "TA", 4},    {"Y#", "AA", -1}, {"S#", "GA", 0},
        {"S#", "CA", 4},    {"S#", "TA", -1}, {"W#", "AA", 0},    {"W#", "TA", 4},  {"W#", "GA", -1},
        {"M#", "AA", 0},    {"M#", "CA", 4},  {"M#", "TA", -1},   {"K#", "GA", 0},  {"K#", "TA", 4},
        {"K#", "CA", -1},   {"A#", "AC", 1},  {"a#", "aC", 1},    {"A#", "CC", -1}, {"t#", "TG", 2},
        {"r#", "GC", 1},    {"r#", "TC", -1}, {"y#", "cA", 0},    {"s#", "AA", -1}, {"w#", "TT", 3},
        {"m#", "GG", -1},   {"k#", "gG", 2},  {"n#", "TC", 1},    {"-#", "TC", 1},  {"-#", "NC", -1},
        {"#-", "CR", -1},   {"##", "CN", -1}, {"#-#", "AYA", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.window);
        const auto w = letters(c.window);
        const auto cs = tarvik::seed::compile_seed(c.pattern);
        int64_t key = -7;
        const bool ok = tarvik::seed::window_key(cs, w.data(), tarvik::input::letter_mask(), key);
        EXPECT_EQ(ok, c.key >= 0);
        if (c.key >= 0) {
            EXPECT_EQ(key, c.key);
        }
        EXPECT_EQ(model_key(c.pattern, w.data()), c.key);

        // The index of a chunk holding just this window stores its end under the same key.
        parameters_guard g;
        g.seeds(std::string(c.pattern) + ",#"); // '#' keeps the argument weighted for weightless patterns
        const auto& P = tarvik::gp();
        const int64_t s = P.gp_motif[0] == c.pattern ? 0 : 1;
        auto f = new_key_index();
        const built b = index(*f, w, s);
        const int64_t K = key_space(s);
        int64_t found = 0;
        for (int64_t k = 0; k < K; ++k) {
            const auto pos = read_positions(f->keycode_first[s], b.list, k);
            if (!pos.empty()) {
                EXPECT_EQ(k, c.key);
                EXPECT_EQ(pos, std::vector<int64_t>{static_cast<int64_t>(w.size())});
                ++found;
            }
        }
        EXPECT_EQ(found, c.key >= 0 ? 1 : 0);
        EXPECT_EQ(b.size_bytes, 8 * (found + 1));
    }
}

TEST(KeyIndex, ForbiddenLowComplexityKeys) {
    const struct {
        const char* pattern;
        std::vector<std::pair<const char*, bool>> windows; // window, indexed
        int64_t marks;                                     // forbidden keys marked at creation
    } cases[] = {
        {"#####@", {{"AAAAAA", true}, {"TTTTTT", true}}, 0},
        {"######",
         {{"AAAAAA", false}, {"CCCCCC", false}, {"GGGGGG", false}, {"TTTTTT", false}, {"ACACAC", true}},
         4},
        {"@@@@@@@@@@@@", {{"GAGAGAGAGAGA", false}, {"CTCTCTCTCTCT", false}, {"ACACACACACAC", true}}, 2},
        {"#######@", {{"AAAAAAAA", false}, {"AAAAAAAG", false}, {"ACACACAC", true}}, 4},
        {"########",
         {{"AAAAAAAA", false},
          {"ACACACAC", false},
          {"GTTGGTGT", false},
          {"CGGCCCGC", false},
          {"ACGAAAAA", true}},
         4 + 6 * (256 - 2)},
        // Only '#' and '@' positions form the forbidden words: without them only key 0 is marked.
        {"RRRRRRRRRRRR", {{"AAAAAAAAAAAA", false}, {"GGGGGGGGGGGG", true}}, 1},
        {"###-#@-##@##",
         {{"AAAAAAAAAAAA", false},
          {"CCCCCCCCCCCC", false},
          {"GGGGGGGGGGGG", false},
          {"TTTTTTTTTTTT", false},
          {"ACACACACACAC", false},
          {"GTGTTTGGGTGT", false},
          {"ACGTTGCAACGT", true}},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        parameters_guard g;
        g.seeds(c.pattern);
        auto f = new_key_index();
        for (const auto& [window, indexed] : c.windows) {
            SCOPED_TRACE(window);
            const auto w = letters(window);
            const built b = index(*f, w);
            const int64_t key = model_key(c.pattern, w.data());
            ASSERT_GE(key, 0);
            EXPECT_EQ(read_positions(f->keycode_first[0], b.list, key).size(), indexed ? 1u : 0u);
            EXPECT_EQ(b.size_bytes, indexed ? 16 : 8);
        }
        if (c.marks >= 0) {
            EXPECT_EQ(std::count(f->keycode_first[0].begin(), f->keycode_first[0].end(), -2), c.marks);
        }
    }
}

TEST(KeyIndex, MatchesDefinitionInBothLayouts) {
    const struct {
        const char* pattern;
        size_t length;
        bool full_layout;
    } cases[] = {
        {"#@-Y#", 5000, false},        // 6 bits
        {"#-##-#", 20000, false},      // 8 bits, every key met
        {"########", 3000, false},     // 16 bits, forbidden keys, few keys met
        {"##-#-##-###", 200000, true}, // 16 bits, more than 16384 distinct keys
        // Keys of '#', 'N', '@' and jokers at the edges of the word the index reads them from: an 'N'
        // weighted like '#', an 'n' joker, the longest span it holds (32) and one more, 8 pieces and 9.
        {"N-#@n#", 4000, false},
        {"#n#@@#-N", 30000, false},
        {"#------------------------------@", 5000, false},
        {"#-------------------------------@", 5000, false},
        {"@-@-@-@-@-@-@-@", 5000, false},
        {"@-@-@-@-@-@-@-@-@", 5000, false},
    };
    testkit::rng r(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        parameters_guard g;
        g.seeds(c.pattern);
        g.trim(0);
        const auto seq = letters(noisy_dna(r, c.length));
        auto f = new_key_index();
        const built b = index(*f, seq);
        EXPECT_EQ(f->keycode_first_list_size[0] == tarvik::seed::key_list_capacity, c.full_layout);
        const auto model = model_index(c.pattern, tarvik::gp().gv_bitweight[0], seq);
        int64_t total = 0;
        for (int64_t k = 0; k < key_space(); ++k) {
            const auto it = model.find(k);
            const std::vector<int64_t> want = it == model.end() ? std::vector<int64_t>{} : it->second;
            total += static_cast<int64_t>(want.size());
            const auto got = read_positions(f->keycode_first[0], b.list, k);
            ASSERT_EQ(got, want) << "key " << k;
            const auto range = tarvik::seed::key_positions(f->keycode_first[0], b.list, k);
            ASSERT_EQ(std::vector<int64_t>(range.begin, range.end), want) << "key " << k;
        }
        EXPECT_EQ(b.size_bytes, 8 * (total + 1));
        EXPECT_EQ(f->nb_keys_removed, 0);
    }
}

TEST(KeyIndex, ChunkShorterThanSpan) {
    parameters_guard g;
    auto f = new_key_index();
    const auto seq = letters("ACGTACGTACG"); // 11 letters, the default seeds span 12 and 15
    for (int64_t s = 0; s < 2; ++s) {
        const built b = index(*f, seq, s);
        EXPECT_EQ(b.size_bytes, 8);
        for (int64_t k = 0; k < key_space(s); ++k)
            ASSERT_TRUE(read_positions(f->keycode_first[s], b.list, k).empty());
    }
    const built empty = index(*f, {}, 0);
    EXPECT_EQ(empty.size_bytes, 8);
}

TEST(KeyIndex, EmptySeedIndexesEveryPosition) {
    parameters_guard g;
    g.seeds("##,,##");
    ASSERT_EQ(tarvik::gp().gv_span[0], 0);
    auto f = new_key_index();
    const built b = index(*f, letters("ACGNT"), 0);
    EXPECT_EQ(read_positions(f->keycode_first[0], b.list, 0), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(b.size_bytes, 8 * 7);
}

TEST(KeyIndex, LowercaseMaskedWithOption) {
    parameters_guard g;
    g.seeds("#-#");
    const auto seq = letters("ACGTacgTACGT");
    auto count_windows = [&] {
        auto f = new_key_index();
        const built b = index(*f, seq);
        return b.size_bytes / 8 - 1;
    };
    EXPECT_EQ(count_windows(), 10); // lowercase letters take part without -l
    // Masking is process-wide and final, so it is tried in a child process.
    EXPECT_EXIT(
        {
            tarvik::input::mask_lowercase();
            // Windows of 3 letters that touch positions 4..6 are skipped: starts 2..6 go, 0, 1, 7, 8, 9 stay.
            std::exit(count_windows() == 5 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

TEST(KeyIndex, HugeTrimRemovesEveryRepeatedKey) {
    const struct {
        const char* pattern;
        size_t length;
    } cases[] = {{"#-##-#", 300}, {"##-#-##-###", 200000}};
    testkit::rng r(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        parameters_guard g;
        g.seeds(c.pattern);
        g.trim(1e100);
        const auto seq = letters(noisy_dna(r, c.length));
        const auto model = model_index(c.pattern, tarvik::gp().gv_bitweight[0], seq);
        auto f = new_key_index();
        const built b = index(*f, seq);
        int64_t removed = 0, kept = 0;
        for (int64_t k = 0; k < key_space(); ++k) {
            const auto it = model.find(k);
            const auto got = read_positions(f->keycode_first[0], b.list, k);
            if (it == model.end() || it->second.size() > 1) {
                ASSERT_TRUE(got.empty()) << "key " << k;
                removed += it != model.end();
            } else {
                ASSERT_EQ(got, it->second) << "key " << k;
                ++kept;
            }
        }
        EXPECT_GT(removed, 0);
        EXPECT_EQ(f->nb_keys_removed, removed);
        EXPECT_EQ(b.size_bytes, 8 * (kept + 1));
    }
}

TEST(KeyIndex, TrimRemovesOnlyTheTopCountClasses) {
    // Full layout, t = 2 over 65536 keys: fewer than 2 * 256 keys may go, and those that go are exactly the
    // keys counted above some class limit.
    parameters_guard g;
    g.seeds("##-#-##-###");
    g.trim(2);
    testkit::rng r(9);
    std::string text = testkit::random_dna(r, 150000);
    const std::string unit = testkit::random_dna(r, 23);
    for (int i = 0; i < 60; ++i) // a few heavy keys
        text += unit;
    const auto seq = letters(text);
    const auto model = model_index("##-#-##-###", 16, seq);
    auto f = new_key_index();
    const built b = index(*f, seq);
    ASSERT_EQ(f->keycode_first_list_size[0], tarvik::seed::key_list_capacity);
    size_t min_removed = SIZE_MAX, max_kept = 0;
    int64_t removed = 0;
    for (const auto& [k, want] : model) {
        const auto got = read_positions(f->keycode_first[0], b.list, k);
        if (got.empty()) {
            min_removed = std::min(min_removed, want.size());
            ++removed;
        } else {
            ASSERT_EQ(got, want);
            max_kept = std::max(max_kept, want.size());
        }
    }
    EXPECT_GT(removed, 0);
    EXPECT_LT(removed, 2 * 256);
    EXPECT_EQ(f->nb_keys_removed, removed);
    EXPECT_GT(min_removed, max_kept);
}

TEST(KeyIndex, DefaultTrimKeepsEverything) {
    parameters_guard g; // default seeds and -t 0.001
    testkit::rng r(3);
    std::string text = testkit::random_dna(r, 100000);
    for (int i = 0; i < 200; ++i)
        text += "ACGTTGCAACGTGGCA";
    const auto seq = letters(text);
    auto f = new_key_index();
    for (int64_t s = 0; s < 2; ++s) {
        const built b = index(*f, seq, s);
        EXPECT_EQ(f->keycode_first_list_size[s], tarvik::seed::key_list_capacity);
        EXPECT_GT(b.size_bytes, 8 * 99000);
    }
    EXPECT_EQ(f->nb_keys_removed, 0);
}

// A text with every word of `k` letters once (a de Bruijn sequence), then its first word again.
std::string every_word_once_and_one_twice(int k) {
    const char* const abc = "ACGT";
    std::vector<int> a(static_cast<size_t>(4 * k), 0);
    std::string s;
    auto db = [&](auto&& self, int t, int p) -> void {
        if (t > k) {
            if (k % p == 0)
                for (int j = 1; j <= p; ++j)
                    s += abc[a[static_cast<size_t>(j)]];
            return;
        }
        a[static_cast<size_t>(t)] = a[static_cast<size_t>(t - p)];
        self(self, t + 1, p);
        for (int c = a[static_cast<size_t>(t - p)] + 1; c < 4; ++c) {
            a[static_cast<size_t>(t)] = c;
            self(self, t + 1, t);
        }
    };
    db(db, 1, 1);
    // The first k - 1 letters again close the cycle; one more letter makes the first word again.
    return s + s.substr(0, static_cast<size_t>(k));
}

// The bound under which the trim removes no key, whatever the text (the premise of indexing several
// first-file records as one, C11 in src/search/classify.h): a seed of 4 bits, 16 keys, over a text with
// every key once and one key twice. At t = 1/4 the class limit's running sum is all 16 keys and none goes;
// a little more and the class limit is that of the 15 single keys, and the repeated one goes.
TEST(KeyIndex, TrimRemovesNoKeyUpToItsBound) {
    const auto seq = letters(every_word_once_and_one_twice(2));
    ASSERT_EQ(seq.size(), 16u + 2);
    const struct {
        double trim;
        bool keeps;
    } cases[] = {{0.25, true}, {0.25 * (1 + 1e-9), false}, {0.001, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trim);
        parameters_guard g;
        g.seeds("##");
        g.trim(c.trim);
        auto f = new_key_index();
        index(*f, seq);
        EXPECT_EQ(f->nb_keys_removed, c.keeps ? 0 : 1);
        EXPECT_EQ(tarvik::seed::trim_keeps_every_key(4, c.trim), c.keeps);
    }
    EXPECT_TRUE(tarvik::seed::trim_keeps_every_key(18, 0.001)); // the default seeds and -t
    EXPECT_FALSE(tarvik::seed::trim_keeps_every_key(22, 0.001));
}

// Indexes `chunks` in turn with one feature and compares every lookup with a fresh feature's index.
void expect_reuse_matches_fresh(const std::vector<std::string>& chunks, int64_t nseeds) {
    auto reused = new_key_index();
    for (size_t c = 0; c < chunks.size(); ++c) {
        SCOPED_TRACE(testing::Message() << "chunk " << c);
        const auto seq = letters(chunks[c]);
        for (int64_t s = 0; s < nseeds; ++s) {
            auto fresh = new_key_index();
            const built a = index(*reused, seq, s);
            const built b = index(*fresh, seq, s);
            EXPECT_EQ(a.size_bytes, b.size_bytes);
            EXPECT_EQ(reused->keycode_first_list_size[s], fresh->keycode_first_list_size[s]);
            for (int64_t k = 0; k < key_space(s); ++k)
                ASSERT_EQ(read_positions(reused->keycode_first[s], a.list, k),
                          read_positions(fresh->keycode_first[s], b.list, k))
                    << "seed " << s << " key " << k;
        }
    }
}

TEST(KeyIndex, ReusedTablesGiveTheSameLookups) {
    parameters_guard g;
    g.seeds("##-#-##-###,#@-Y#-#");
    g.trim(0.5);
    testkit::rng r(21);
    const std::string big1 = noisy_dna(r, 120000), big2 = noisy_dna(r, 90000);
    const std::string small1 = noisy_dna(r, 3000), small2 = noisy_dna(r, 600);
    expect_reuse_matches_fresh({big1, small1, small2, big2, big1, small1, "ACGT", big2}, 2);
}

TEST(KeyIndex, ForbiddenKeysStayForbiddenAfterFullLayout) {
    parameters_guard g; // default seeds
    testkit::rng r(4);
    const std::string low = std::string(40, 'A') + std::string(40, 'C') + "ACGTTGCAACGT";
    expect_reuse_matches_fresh({testkit::random_dna(r, 100000), low}, 2);

    auto f = new_key_index();
    index(*f, letters(testkit::random_dna(r, 100000)));
    ASSERT_EQ(f->keycode_first_list_size[0], tarvik::seed::key_list_capacity);
    const built b = index(*f, letters(low));
    EXPECT_TRUE(read_positions(f->keycode_first[0], b.list, 0).empty()); // poly-A
    auto fresh = new_key_index();
    index(*fresh, letters("ACGT"));
    EXPECT_GT(std::count(fresh->keycode_first[0].begin(), fresh->keycode_first[0].end(), -2), 4);
    EXPECT_EQ(std::count(f->keycode_first[0].begin(), f->keycode_first[0].end(), -2),
              std::count(fresh->keycode_first[0].begin(), fresh->keycode_first[0].end(), -2));
}

// The last key's group after a chunk in the full layout: the table's closing entry from that chunk must not
// cut the group of key K - 1 in a later listed chunk.
TEST(KeyIndex, LastKeyFoundAfterFullLayout) {
    parameters_guard g;
    g.seeds("#######-Y"); // 15 bits; the all-T window has key K - 1 and is not forbidden
    g.trim(0);
    const int64_t K = key_space();
    const std::string tail = "GATTTTTTTTT";
    auto chunk_b = [&](size_t period_letters) {
        std::string s;
        for (size_t i = 0; i < period_letters; ++i)
            s += "ACGT"[i % 4];
        return s + tail;
    };
    // Start of key K-1's group in chunk B as a function of its periodic prefix.
    auto start_in = [&](size_t period_letters) {
        auto f = new_key_index();
        const built b = index(*f, letters(chunk_b(period_letters)));
        EXPECT_FALSE(read_positions(f->keycode_first[0], b.list, K - 1).empty());
        return f->keycode_first[0][K - 1];
    };
    const int64_t base = start_in(4000);
    const int64_t step = start_in(4004) - base; // two accepted windows per period of 4 letters
    ASSERT_EQ(step, 2);

    testkit::rng r(8);
    for (size_t extra = 0; extra < 16; ++extra) {
        const auto a = letters(testkit::random_dna(r, 80000 + extra));
        auto f = new_key_index();
        const built ba = index(*f, a);
        ASSERT_EQ(f->keycode_first_list_size[0], tarvik::seed::key_list_capacity);
        ASSERT_EQ(f->keycode_first[0][K], ba.size_bytes / 8); // total + 1
        const int64_t want_start = ba.size_bytes / 8;
        if ((want_start - base) % step != 0 || want_start < base)
            continue;
        const size_t period = 4000 + 4 * static_cast<size_t>((want_start - base) / step);
        ASSERT_EQ(start_in(period), want_start);
        const built bb = index(*f, letters(chunk_b(period)));
        EXPECT_EQ(read_positions(f->keycode_first[0], bb.list, K - 1),
                  (std::vector<int64_t>{static_cast<int64_t>(period + tail.size())}));
        return;
    }
    FAIL() << "no first chunk with a matching total";
}

} // namespace

namespace {

// Tables that cannot fit in the machine's memory for both strand tasks are refused up front instead of
// being filled until the system ends the process.
TEST(KeyIndex, TablesBeyondPhysicalMemoryAreAnAllocationFailure) {
    const double physical =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    const double heaviest = 2 * 8.0 * 3 * static_cast<double>(int64_t{1} << 30); // two tasks, a 30-bit seed
    if (physical >= heaviest)
        GTEST_SKIP() << "this machine could hold the tables";
    parameters_guard g;
    g.seeds("###############");
    auto f = new_key_index();
    const auto seq = letters("ACGTACGTACGTACGTACGT");
    EXPECT_EXIT(index(*f, seq), testing::ExitedWithCode(1),
                testing::Eq("* Error : allocation failed \"feature->keycode_bucket[seed]\", function "
                            "\"CreateKeyList()\"\n"));
}

} // namespace

namespace {

// The whole index of a chunk straight from the definition: keycode_first for keys 0 .. K and the grouped
// position array, for seeds of '#', '@', jokers and fixed letters.
struct reference_index {
    std::vector<int64_t> first;
    std::vector<int64_t> list;
    int64_t removed = 0;
    int64_t listed = 0;
    int64_t size_bytes = 0;
};

// Forbidden keys of such a seed: the words of one letter (12 bits and more) or of a two-letter alphabet
// (16 bits and more), read back from the key: every '#' digit one of the letters, every '@' bit the class
// of one of them.
bool reference_forbidden(const std::string& pattern, int64_t weight, int64_t key) {
    if (weight < 12)
        return false;
    std::vector<std::pair<char, int64_t>> digits; // from the last weighted position back
    for (size_t i = pattern.size(); i-- > 0;) {
        if (pattern[i] == '#') {
            digits.push_back({'#', key & 3});
            key >>= 2;
        } else if (pattern[i] == '@') {
            digits.push_back({'@', key & 1});
            key >>= 1;
        }
    }
    auto over = [&](int64_t a, int64_t b) {
        for (const auto& [c, d] : digits)
            if (c == '#' ? d != a && d != b : d != a % 2 && d != b % 2)
                return false;
        return true;
    };
    for (int64_t a = 0; a < 4; ++a)
        for (int64_t b = a; b < 4; ++b)
            if ((a == b || weight >= 16) && over(a, b))
                return true;
    return false;
}

reference_index reference_build(const std::string& pattern, int64_t weight, const std::vector<uint8_t>& seq,
                                double trim) {
    const int64_t K = int64_t{1} << weight;
    const auto n = static_cast<int64_t>(pattern.size());
    std::vector<std::vector<int64_t>> ends(static_cast<size_t>(K));
    std::vector<int64_t> order; // keys in order of first occurrence
    for (int64_t j = 0; j + n <= static_cast<int64_t>(seq.size()); ++j) {
        const int64_t key = model_key(pattern, seq.data() + j);
        if (key < 0 || reference_forbidden(pattern, weight, key))
            continue;
        if (ends[key].empty())
            order.push_back(key);
        ends[key].push_back(j + n);
    }
    const bool full = static_cast<int64_t>(order.size()) >= tarvik::seed::key_list_capacity;
    if (!full)
        order.resize(std::min<size_t>(order.size(), tarvik::seed::key_list_capacity));
    auto class_of = [](int64_t c) {
        int k = 0;
        while (k < 63 && c >= (int64_t{1} << (k + 1)))
            ++k;
        return k;
    };
    int64_t histogram[64] = {};
    if (full) {
        for (int64_t k = 0; k < K; ++k)
            ++histogram[class_of(static_cast<int64_t>(ends[k].size()))];
    } else {
        for (int64_t k : order)
            ++histogram[class_of(static_cast<int64_t>(ends[k].size()))];
    }
    const double h = static_cast<double>(K) * (1.0 - (trim + 1e-32) / std::sqrt(static_cast<double>(K)));
    int limit = 63;
    int64_t running = 0;
    for (int k = 0; k < 63 && limit == 63; ++k) {
        running += histogram[k];
        if (static_cast<double>(running) > h)
            limit = k;
    }
    reference_index r;
    std::vector<char> kept(static_cast<size_t>(K), 0);
    for (int64_t k = 0; k < K; ++k) {
        const auto c = static_cast<int64_t>(ends[k].size());
        kept[k] = c > 0 && (limit == 63 || c <= (int64_t{1} << (limit + 1)) - 1);
        r.removed += c > 0 && !kept[k];
    }
    r.first.assign(static_cast<size_t>(K + 1), -1);
    int64_t total = 0;
    if (full) {
        for (int64_t k = 0; k < K; ++k) {
            r.first[k] = static_cast<int64_t>(r.list.size());
            if (kept[k])
                r.list.insert(r.list.end(), ends[k].begin(), ends[k].end());
        }
        total = static_cast<int64_t>(r.list.size());
        r.list.push_back(-1);
        r.first[K] = total + 1;
        r.listed = tarvik::seed::key_list_capacity;
    } else {
        for (int64_t k = 0; k < K; ++k)
            if (reference_forbidden(pattern, weight, k))
                r.first[k] = -2;
        for (int64_t k : order) {
            r.first[k] = static_cast<int64_t>(r.list.size());
            if (kept[k]) {
                r.list.insert(r.list.end(), ends[k].begin(), ends[k].end());
                total += static_cast<int64_t>(ends[k].size());
            }
            r.list.push_back(-1);
        }
        r.listed = static_cast<int64_t>(order.size());
    }
    r.size_bytes = 8 * (total + 1);
    return r;
}

// Text that repeats: tandem copies of short units, runs of one and two letters, a few N.
std::string repetitive_dna(testkit::rng& r, size_t n) {
    std::string s;
    while (s.size() < n) {
        switch (r.below(4)) {
        case 0: {
            const std::string unit = testkit::random_dna(r, 1 + r.below(30));
            for (uint64_t k = 2 + r.below(40); k > 0; --k)
                s += unit;
            break;
        }
        case 1:
            s += std::string(1 + r.below(60), "ACGT"[r.below(4)]);
            break;
        case 2:
            for (uint64_t k = r.below(40); k > 0; --k)
                s += r.below(2) != 0 ? "AC" : "GT";
            break;
        default:
            s += testkit::random_dna(r, r.below(200));
            if (r.below(3) == 0)
                s += 'N';
        }
    }
    s.resize(n);
    return s;
}

// Builds seq with every position width on tables reused from the chunks before (on `team` when given) and
// checks each index against the reference.
void expect_reference_builds(const std::vector<uint8_t>& seq, const reference_index& want, key_index& r64,
                             key_index& r32, key_index& r24, const tarvik::seed::build_team* team = nullptr) {
    const auto L = static_cast<int64_t>(seq.size());
    int64_t bytes = 0;
    const auto list64 = tarvik::seed::create_key_list(seq.data(), L, run_seed(0), bytes, r64, team);
    ASSERT_EQ(plain(list64), want.list);
    EXPECT_EQ(bytes, want.size_bytes);
    EXPECT_EQ(r64.keycode_first_list_size[0], want.listed);
    ASSERT_EQ(plain(r64.keycode_first[0]), want.first);

    const auto list32 = tarvik::seed::create_key_list32(seq.data(), L, run_seed(0), bytes, r32, team);
    EXPECT_EQ(bytes, want.size_bytes);
    EXPECT_EQ(r32.keycode_first_list_size[0], want.listed);
    ASSERT_EQ(plain(list32), want.list);
    ASSERT_EQ(plain(r32.keycode_first32[0]), want.first);

    const auto list24 = tarvik::seed::create_key_list24(seq.data(), L, run_seed(0), bytes, r24, team);
    EXPECT_EQ(bytes, want.size_bytes);
    EXPECT_EQ(r24.keycode_first_list_size[0], want.listed);
    ASSERT_EQ(entries(list24), want.list);
    ASSERT_EQ(plain(r24.keycode_first32[0]), want.first);
    EXPECT_TRUE(r24.keycode_bucket32[0].empty());
}

// Both position widths and both layouts, against the reference, for fresh tables and for tables reused over
// a run of chunks in turn (listed after full and the reverse, trimming on and off).
TEST(KeyIndex, BuildMatchesReferenceExactly) {
    const struct {
        const char* pattern;
        double trim;
    } seeds[] = {
        {"###-#@-##@##", 0.001}, {"###--#-#--#-###", 0.001}, {"#@-#", 0},           {"######", 0.5},
        {"##-#-##-###", 2},      {"##A#-##g#", 1e100},       {"@@@@@@@@@@@@", 0.5},
    };
    testkit::rng r(77);
    const std::vector<std::string> chunks = {
        noisy_dna(r, 90000),       repetitive_dna(r, 40000), "ACGTACGTAC",
        repetitive_dna(r, 150000), noisy_dna(r, 3000),       std::string(500, 'A') + std::string(300, 'C'),
        noisy_dna(r, 70000),
    };
    for (const auto& sd : seeds) {
        SCOPED_TRACE(sd.pattern);
        parameters_guard g;
        g.seeds(sd.pattern);
        g.trim(sd.trim);
        const int64_t weight = tarvik::gp().gv_bitweight[0];
        auto reused64 = new_key_index();
        auto reused32 = new_key_index();
        auto reused24 = new_key_index();
        int64_t removed = 0;
        for (size_t c = 0; c < chunks.size(); ++c) {
            SCOPED_TRACE(testing::Message() << "chunk " << c);
            const auto seq = letters(chunks[c]);
            const auto L = static_cast<int64_t>(seq.size());
            const reference_index want = reference_build(sd.pattern, weight, seq, sd.trim);
            removed += want.removed;
            auto fresh = new_key_index();
            int64_t bytes = 0;
            const auto list64 = tarvik::seed::create_key_list(seq.data(), L, run_seed(0), bytes, *fresh);
            EXPECT_EQ(bytes, want.size_bytes);
            EXPECT_EQ(fresh->keycode_first_list_size[0], want.listed);
            EXPECT_EQ(fresh->nb_keys_removed, want.removed);
            ASSERT_EQ(plain(fresh->keycode_first[0]), want.first);
            ASSERT_EQ(plain(list64), want.list);
            EXPECT_TRUE(fresh->keycode_bucket[0].empty());

            ASSERT_NO_FATAL_FAILURE(expect_reference_builds(seq, want, *reused64, *reused32, *reused24));
            // One width at a time: the 32-bit builds hold no 64-bit tables, and no fill cursors survive them.
            EXPECT_TRUE(reused32->keycode_first[0].empty());
            EXPECT_TRUE(reused32->keycode_count[0].empty());
            EXPECT_TRUE(reused32->keycode_bucket32[0].empty());
            EXPECT_TRUE(reused24->keycode_first[0].empty());
        }
        EXPECT_EQ(reused64->nb_keys_removed, removed);
        EXPECT_EQ(reused32->nb_keys_removed, removed);
        EXPECT_EQ(reused24->nb_keys_removed, removed);
    }
}

// A build team of plain threads, one per task, that counts the builds handed to it.
struct thread_team {
    tarvik::seed::build_team team;
    int64_t builds = 0; // calls of run: five per build in slices (count, sum, trim, place, fill), one when
                        // a build falls back to one pass
    thread_team(int64_t workers, int64_t min_slice) {
        team.run = [](void* self, int64_t n, void (*task)(void*, int64_t), void* context) {
            ++static_cast<thread_team*>(self)->builds;
            std::vector<std::thread> threads;
            for (int64_t k = 1; k < n; ++k)
                threads.emplace_back(task, context, k);
            task(context, 0);
            for (std::thread& t : threads)
                t.join();
        };
        team.self = this;
        team.workers = workers;
        team.min_slice = min_slice;
    }
};

// Built in slices on a team, the index is the one of a single pass, for every width, for fresh and reused
// tables, in both layouts (a repetitive chunk with few distinct keys in its first slice falls back to one
// pass) and with keys trimmed.
TEST(KeyIndex, BuildInSlicesMatchesReference) {
    const struct {
        const char* pattern;
        double trim;
    } seeds[] = {{"###-#@-##@##", 0.001}, {"###--#-#--#-###", 2}, {"##-#-##-###", 0.5}, {"#@-#", 0}};
    testkit::rng r(91);
    const std::vector<std::string> chunks = {
        noisy_dna(r, 90000),
        repetitive_dna(r, 60000),
        noisy_dna(r, 2500),
        repetitive_dna(r, 150000),
        noisy_dna(r, 120000) + std::string(3000, 'A') + noisy_dna(r, 30000),
    };
    thread_team threads(5, 7000);
    int64_t sliced = 0; // builds of the 64-bit index that counted and grouped in slices
    for (const auto& sd : seeds) {
        SCOPED_TRACE(sd.pattern);
        parameters_guard g;
        g.seeds(sd.pattern);
        g.trim(sd.trim);
        const int64_t weight = tarvik::gp().gv_bitweight[0];
        auto reused64 = new_key_index();
        auto reused32 = new_key_index();
        auto reused24 = new_key_index();
        for (size_t c = 0; c < chunks.size(); ++c) {
            SCOPED_TRACE(testing::Message() << "chunk " << c);
            const auto seq = letters(chunks[c]);
            const reference_index want = reference_build(sd.pattern, weight, seq, sd.trim);
            const int64_t runs_before = threads.builds;
            ASSERT_NO_FATAL_FAILURE(
                expect_reference_builds(seq, want, *reused64, *reused32, *reused24, &threads.team));
            // Each width's build ran on the team: five sliced runs each, or one that fell back.
            sliced += threads.builds - runs_before == 15;
            EXPECT_EQ(reused24->nb_keys_removed, reused64->nb_keys_removed);
        }
    }
    EXPECT_GE(sliced, 4); // the two long noisy chunks for both 18-bit seeds at least
}

/* The window ends of each key, read from a 3-byte index of several bands the way the scans read it (each
 * band's ends after a band step, as offsets from the band's first position), with the band steps of each
 * kept group counted in `steps`. Groups end at the next key's start, or at their end mark. */
std::vector<std::vector<int64_t>> banded_groups(const key_index& f, const tarvik::seed::packed_positions& p,
                                                int64_t K, int64_t band, std::vector<int64_t>& steps) {
    std::vector<std::vector<int64_t>> out(static_cast<size_t>(K));
    steps.assign(static_cast<size_t>(K), 0);
    const auto& first = f.keycode_first32[0];
    for (int64_t key = 0; key < K; ++key) {
        const int64_t e = first[key];
        if (e < 0 || e == first[key + 1])
            continue;
        const int64_t end = first[key + 1] > e ? first[key + 1] : p.size();
        int64_t base = 0;
        for (int64_t i = e; i < end && p[i] >= 0; ++i) {
            if (p[i] == band) {
                base += band;
                ++steps[static_cast<size_t>(key)];
            } else {
                out[static_cast<size_t>(key)].push_back(base + p[i]);
            }
        }
    }
    return out;
}

// The window ends of each key in the reference index.
std::vector<std::vector<int64_t>> reference_groups(const reference_index& want, int64_t K) {
    std::vector<std::vector<int64_t>> out(static_cast<size_t>(K));
    for (int64_t key = 0; key < K; ++key) {
        const int64_t e = want.first[static_cast<size_t>(key)];
        const int64_t f = want.first[static_cast<size_t>(key) + 1];
        if (e < 0 || e == f)
            continue;
        const int64_t end = f > e ? f : static_cast<int64_t>(want.list.size());
        for (int64_t i = e; i < end && want.list[static_cast<size_t>(i)] >= 0; ++i)
            out[static_cast<size_t>(key)].push_back(want.list[static_cast<size_t>(i)]);
    }
    return out;
}

/* A chunk of several bands of 3-byte positions: every key's ends are the reference's, in increasing order,
 * each kept group with exactly bands - 1 band steps, whatever the layout (full, listed), the trim, the
 * tables (fresh or reused) and the build (one pass, or slices on a team, which are cut at each band's first
 * window too). The bands put ends at their edges: the chunk's last window end on a band's first position or
 * on its last, bands shorter than a seed's slices and one of half the chunk. */
TEST(KeyIndex, BuildInBandsGivesTheEndsOfOneBand) {
    const struct {
        const char* pattern;
        double trim;
    } seeds[] = {{"###-#@-##@##", 0.001}, {"##-#-##-###", 2}, {"#@-#", 0}};
    testkit::rng r(45);
    const std::vector<std::string> chunks = {noisy_dna(r, 150000), repetitive_dna(r, 50000),
                                             noisy_dna(r, 3000)};
    thread_team threads(4, 5000);
    for (const auto& sd : seeds) {
        SCOPED_TRACE(sd.pattern);
        parameters_guard g;
        g.seeds(sd.pattern);
        g.trim(sd.trim);
        const int64_t weight = tarvik::gp().gv_bitweight[0];
        const int64_t K = int64_t{1} << weight;
        auto reused = new_key_index();
        for (size_t c = 0; c < chunks.size(); ++c) {
            const auto seq = letters(chunks[c]);
            const auto L = static_cast<int64_t>(seq.size());
            const reference_index want = reference_build(sd.pattern, weight, seq, sd.trim);
            const auto want_groups = reference_groups(want, K);
            for (const int64_t band : {L / 3, L / 3 + 1, L / 2, int64_t{997}}) {
                const tarvik::seed::build_team* const teams[] = {nullptr, &threads.team};
                for (const tarvik::seed::build_team* team : teams) {
                    SCOPED_TRACE(testing::Message()
                                 << "chunk " << c << ", band " << band << (team ? ", team" : ""));
                    tarvik::seed::key_seed ks = run_seed(0);
                    ks.band = band;
                    int64_t bytes = 0;
                    const auto list =
                        tarvik::seed::create_key_list24(seq.data(), L, ks, bytes, *reused, team);
                    EXPECT_EQ(bytes, want.size_bytes);
                    EXPECT_EQ(reused->keycode_first_list_size[0], want.listed);
                    std::vector<int64_t> steps;
                    ASSERT_TRUE(banded_groups(*reused, list, K, band, steps) == want_groups);
                    const int64_t bands = L / band + 1;
                    for (int64_t key = 0; key < K; ++key) {
                        if (!want_groups[static_cast<size_t>(key)].empty()) {
                            ASSERT_EQ(steps[static_cast<size_t>(key)], bands - 1) << "key " << key;
                        }
                    }
                }
            }
        }
    }
}

// A key index that changes width keeps giving the reference lookups: the 3- and 4-byte indexes share the
// 32-bit tables, the 8-byte one has its own.
TEST(KeyIndex, WidthChangeStartsFromFreshTables) {
    parameters_guard g; // default seeds
    testkit::rng r(31);
    const auto big = letters(noisy_dna(r, 80000));
    const auto low = letters(std::string(40, 'A') + std::string(40, 'C') + testkit::random_dna(r, 500));
    auto f = new_key_index();
    int64_t bytes = 0;
    for (int round = 0; round < 2; ++round) {
        for (const auto* seq : {&big, &low}) {
            const auto L = static_cast<int64_t>(seq->size());
            const reference_index want = reference_build("###-#@-##@##", 18, *seq, 0.001);
            const auto l24 = tarvik::seed::create_key_list24(seq->data(), L, run_seed(0), bytes, *f);
            ASSERT_EQ(entries(l24), want.list);
            const auto l32 = tarvik::seed::create_key_list32(seq->data(), L, run_seed(0), bytes, *f);
            ASSERT_EQ(plain(l32), want.list);
            ASSERT_TRUE(f->keycode_first[0].empty());
            const auto l64 = tarvik::seed::create_key_list(seq->data(), L, run_seed(0), bytes, *f);
            ASSERT_EQ(plain(l64), want.list);
            ASSERT_EQ(plain(f->keycode_first[0]), want.first);
            ASSERT_TRUE(f->keycode_first32[0].empty());
        }
    }
}

// Bytes per position by chunk length, at the edges of each width.
TEST(KeyIndex, PositionWidthByChunkLength) {
    using tarvik::seed::key_list24_band;
    using tarvik::seed::key_list24_band_max_weight;
    using tarvik::seed::key_list24_max_letters;
    using tarvik::seed::key_list32_max_letters;
    const struct {
        const char* name;
        int64_t letters, weight;
        int width;
    } cases[] = {
        {"empty chunk", 0, 30, 3},
        {"one letter", 1, 30, 3},
        {"one band, any seed", key_list24_band - 1, 30, 3},
        {"two bands, seeds of 24 bits", key_list24_band, key_list24_band_max_weight, 3},
        {"two bands, a seed of 25 bits", key_list24_band, key_list24_band_max_weight + 1, 4},
        {"longest 3-byte chunk", key_list24_max_letters, 18, 3},
        {"past the 3-byte index", key_list24_max_letters + 1, 18, 4},
        {"longest 32-bit chunk", key_list32_max_letters, 18, 4},
        {"past the 32-bit index", key_list32_max_letters + 1, 18, 8},
        {"2^40 letters", int64_t{1} << 40, 18, 8},
    };
    // The largest offset in a band, band - 1, and the band step, band, are both below the end mark 2^24 - 1.
    EXPECT_EQ(key_list24_band, 0xFFFFFE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tarvik::seed::key_list_width(c.letters, c.weight), c.width);
    }
}

// 3-byte entries: each value comes back as written, the end mark as -1, a neighbour's bytes untouched, and
// each entry is stored in its own three bytes as its value plus one, least significant byte first.
TEST(KeyIndex, PackedPositionsReadBackAtTheEdges) {
    using tarvik::seed::packed_positions;
    const int64_t top = tarvik::seed::key_list24_band;
    const std::vector<int64_t> values = {0, top, -1, 1, 0x123456, -1, 0x800000, 0x7FFFFF, 255, 256, top, -1};
    // Every value as the last entry too, the one whose 4-byte load takes the padding byte.
    for (size_t n = 1; n <= values.size(); ++n) {
        SCOPED_TRACE(testing::Message() << n << " entries");
        packed_positions p(static_cast<int64_t>(n));
        EXPECT_EQ(p.size(), static_cast<int64_t>(n));
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(p[static_cast<int64_t>(i)], -1) << "entry " << i << " starts as an end mark";
        // Written back to front, so that each write lands beside entries already written.
        for (size_t i = n; i-- > 0;)
            packed_positions::store(p.data(), static_cast<int64_t>(i), values[i]);
        EXPECT_EQ(entries(p), std::vector<int64_t>(values.begin(), values.begin() + static_cast<long>(n)));
        const tarvik::seed::packed_reader r = p.reader();
        for (size_t i = 0; i < n; ++i) {
            const auto* b = static_cast<const uint8_t*>(r.at(static_cast<int64_t>(i)));
            const int64_t raw = b[0] | (b[1] << 8) | (b[2] << 16);
            EXPECT_EQ(raw, values[i] + 1) << "entry " << i;
            EXPECT_EQ(b, p.data() + 3 * i);
        }
    }
}

// The padding is all the load of the last entry goes past it: one entry more is read out of the
// allocation, and the address sanitizer reports it.
TEST(KeyIndex, PackedPositionsLastEntryReadStaysInTheAllocation) {
#if KEYINDEX_TEST_ASAN
    tarvik::seed::packed_positions p(5);
    tarvik::seed::packed_positions::store(p.data(), 4, tarvik::seed::key_list24_band);
    EXPECT_EQ(p[4], tarvik::seed::key_list24_band);
    const tarvik::seed::packed_reader r = p.reader();
    volatile int64_t sink = 0;
    // The allocation is exactly 3 * 5 + 1 bytes, and the load of entry 5 starts at its end.
    EXPECT_DEATH(sink = r[5], "0 bytes (to the right of|after) 16-byte region");
    (void)sink;
#else
    GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

} // namespace
