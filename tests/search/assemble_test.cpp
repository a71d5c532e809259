// Hit assembly: overlap repair, the join / look-ahead / replace / skip / cut decisions, the threshold and
// entropy tests of a piece, the -O limit, the assembly passes.
#include "search/search_fixture.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace search_test {
namespace {

using search::tuple;
using search::tuple_list;

// Tuples as (left begin, right begin, size); diagonals carry the feature's offset (0 here).
struct seg {
    // Half-open ranges are derived from these: {117, 117, 20} covers 117..137 on both sequences. A
    // tuple stores only its right end, diagonal and size, so left begin has to be recovered as
    // right_end - diag - size.
    int64_t lb, rb, size;
};

/* Left text is all A and right text all C (every pair a transversion, -4), except where a test plants the
 * same letters on both sides: extensions gain nothing beyond planted text and bridges over background fail.
 */
struct assemble_fixture : ::testing::Test {
    // Declared before f and so destroyed after it: the feature holds a pointer to env.config.
    search_env env;
    static constexpr int64_t N = 3000;
    std::vector<uint8_t> left = letters(std::string(N, 'A'));
    std::vector<uint8_t> right = letters(std::string(N, 'C'));
    // Receives the address of left's buffer, so left has to be initialised first and must not be
    // reallocated. Tests overwrite letters in place for this reason.
    feature_ptr f = make_feature(left.data(), N, 0, 30);
    // The fixed seed and a new fixture for each test make the planted letters the same on every
    // run, whatever order the tests run in.
    testkit::rng g{99};

    assemble_fixture() { // entropy tested on its own
        // Entropy is at least 0, so a minimum of -1 lets even poly-A pieces through and leaves the
        // score as the deciding factor.
        env.config.entropy_min = -1;
        // Shared by pointer, so a test that later changes env.config, such as its entropy_min or
        // max_ungapped, changes what the feature sees.
        f->config = &env.config;
    }

    // Same random letters at left lb.. and right rb..; returns them.
    std::string plant(int64_t lb, int64_t rb, int64_t n) {
        // Each call advances g, so the order of plant calls in a test decides which letters land
        // where.
        const std::string s = testkit::random_dna(g, static_cast<size_t>(n));
        plant_text(lb, rb, s);
        return s;
    }
    // Matching letters on both sides make the diagonal rb - lb score there. Nothing checks bounds:
    // lb and rb plus the text length must stay within N.
    void plant_text(int64_t lb, int64_t rb, const std::string& s) {
        const auto l = letters(s);
        std::copy(l.begin(), l.end(), left.begin() + lb);
        std::copy(l.begin(), l.end(), right.begin() + rb);
    }
    tuple_list* node_of(const std::vector<seg>& segs) {
        tuple_list* n = search::create_tuple_list(*f);
        tuple* last = nullptr;
        for (const seg& s : segs) {
            // The arguments are right end, diagonal, size. Segment {520, 523, 8} gives right end
            // 531 and diagonal 3, from which 531 - 3 - 8 = 520 gives the left begin back.
            tuple* t = search::create_tuple(*f, s.rb + s.size, s.rb - s.lb + f->diag_offset, s.size);
            (last ? last->next : n->first) = t;
            last = t;
        }
        return n;
    }
    // Builds one chain and runs it through chain_assembly. Resulting MAs gather in the feature, so
    // a test that looks at one chain at a time has to call clear_mas in between.
    void assemble(const std::vector<seg>& segs) {
        tuple_list* n = node_of(segs);
        search::chain_assembly(n, left.data(), N, right.data(), N, *f);
        EXPECT_EQ(n->first, nullptr) << "chain assembly consumes every tuple";
    }
    // Each MA as its tuples (left begin, right begin, size).
    std::vector<std::vector<std::array<int64_t, 3>>> mas() const {
        std::vector<std::vector<std::array<int64_t, 3>>> v;
        for (const search::ma_record* m : ma_list(*f)) {
            v.emplace_back();
            // Turns the stored right end and diagonal back into begins. It does not subtract
            // diag_offset, which node_of adds, so the result equals the planted coordinates only
            // while that offset is 0.
            for (const tuple* t = m->tuples; t; t = t->next)
                v.back().push_back({t->right_end - t->diag - t->size, t->right_end - t->size, t->size});
        }
        return v;
    }
};

// The amount trimmed is the larger of the overlap and span_min, taken from a's tail and b's head
// on both sequences. An overlap of 3 costs 12 each, one of 20 costs 20 each. A tuple shorter than
// the cut stops at size 0 instead of going negative.
TEST_F(assemble_fixture, resolve_overlaps_trims_facing_ends) {
    struct tcase {
        const char* name;
        seg a, b;
        seg a_after, b_after;
    };
    const tcase cases[] = {
        {"apart: unchanged", {100, 100, 20}, {125, 125, 20}, {100, 100, 20}, {125, 125, 20}},
        {"touching: unchanged", {100, 100, 20}, {120, 120, 20}, {100, 100, 20}, {120, 120, 20}},
        {"overlap of 3 with span_min 12: both lose 12",
         {100, 100, 20},
         {117, 117, 20},
         {100, 100, 8},
         {129, 129, 8}},
        {"overlap larger than span_min", {100, 100, 30}, {110, 110, 30}, {100, 100, 10}, {130, 130, 10}},
        {"overlap on the right only", {100, 100, 20}, {125, 115, 20}, {100, 100, 8}, {137, 127, 8}},
        {"short tuples become empty", {100, 100, 5}, {103, 103, 6}, {100, 100, 0}, {109, 109, 0}},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        // Brace initialisation rejects narrowing from int64_t, hence the casts for diagonal and
        // size.
        tuple a{nullptr, c.a.rb + c.a.size, static_cast<int32_t>(c.a.rb - c.a.lb),
                static_cast<int32_t>(c.a.size)};
        tuple b{nullptr, c.b.rb + c.b.size, static_cast<int32_t>(c.b.rb - c.b.lb),
                static_cast<int32_t>(c.b.size)};
        testing::internal::CaptureStderr();
        // True means the pair can stay linked, which holds for untouched pairs and also when both
        // tuples end up empty.
        EXPECT_TRUE(search::resolve_overlaps(a, b, 0, env.config.span_min));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Losing its tail lowers a's right_end and size together, so its begin stays: 120 - 20 and
        // 108 - 8 are both 100.
        EXPECT_EQ(a.right_end - a.size, c.a_after.rb);
        EXPECT_EQ(a.size, c.a_after.size);
        EXPECT_EQ(a.right_end - a.diag - a.size, c.a_after.lb);
        // Losing its head leaves b's right_end alone and lowers only the size, so the begin moves
        // up: 137 - 20 = 117 becomes 137 - 8 = 129.
        EXPECT_EQ(b.right_end - b.size, c.b_after.rb);
        EXPECT_EQ(b.size, c.b_after.size);
        EXPECT_EQ(b.right_end - b.diag - b.size, c.b_after.lb);
    }
}

TEST_F(assemble_fixture, resolve_overlaps_rejects_a_tuple_that_does_not_follow) {
    tuple a{nullptr, 220, 0, 20};    // right and left 200..220
    // On the left b starts exactly where a ends, but on the right it ends at 199, before a begins
    // at 200. No trimming can put the two in order.
    tuple b{nullptr, 199, -120, 99}; // right 100..199, left 220..319
    testing::internal::CaptureStderr();
    EXPECT_FALSE(search::resolve_overlaps(a, b, 0, env.config.span_min));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "* Warning : \"negative gap size in RESOLVE_OVERLAPS\" \n"
              "\t tuple : [(TBL:      200,TEL:      220),(TBR:      200,TBL:      220)] \t diag :         0 "
              "\t size :        20 \n"
              "\t tuple : [(TBL:      220,TEL:      319),(TBR:      100,TBL:      199)] \t diag :      -120 "
              "\t size :        99 \n");
    // A rejected pair keeps its sizes, so the caller can still use either tuple as it was.
    EXPECT_EQ(a.size, 20);
    EXPECT_EQ(b.size, 99);
}

TEST_F(assemble_fixture, chain_decisions) {
    struct tcase {
        const char* name;
        std::vector<std::pair<seg, int>> plants; // planted text: (left, right, size), 0 random / 1 poly-A
        std::vector<seg> chain;
        int64_t threshold;
        std::vector<std::vector<std::array<int64_t, 3>>> expected; // tuples of each MA, after trimming
        // Extension gains are taken out so that the expected value is just tuple scores plus
        // bridges, for example 40 - 36 + 200.
        std::vector<int64_t> scores; // each MA's score without its two extension gains
    };
    const int64_t B = 500; // planted text starts here on both sequences
    // A matching letter scores 5, so 20 planted letters give 100. A join needs a bridge strictly
    // above minus the smaller neighbour's score: with 40 and 200, -36 joins and -40 cuts. In the
    // replace case the tuple at B + 22 wins because the two matching letters before it add 10,
    // giving 210 against 200 through the tuple at B + 20. In the look-ahead case, dropping the
    // shifted tuple frees 15 matching letters, worth 75.
    const tcase cases[] = {
        {"adjacent tuples join with bridge 0",
         {{{B, B, 40}, 0}},
         {{B, B, 20}, {B + 20, B + 20, 20}},
         30,
         {{{B, B, 20}, {B + 20, B + 20, 20}}},
         {200}},
        {"pure gap of 6 (bridge -36) beats minus the smaller score 40: join",
         {{{B, B, 8}, 0}, {{B + 14, B + 8, 40}, 0}},
         {{B, B, 8}, {B + 14, B + 8, 40}},
         30,
         {{{B, B, 8}, {B + 14, B + 8, 40}}},
         {40 - 36 + 200}},
        {"pure gap of 7 (bridge -40) equals minus the smaller score: apart",
         {{{B, B, 8}, 0}, {{B + 15, B + 8, 40}, 0}},
         {{B, B, 8}, {B + 15, B + 8, 40}},
         30,
         {{{B, B, 8}}, {{B + 15, B + 8, 40}}},
         {40, 200}},
        {"linked tuples overlapping by 3 both lose 12; the chain score is not recomputed",
         {{{B, B, 37}, 0}},
         {{B, B, 20}, {B + 17, B + 17, 20}},
         30,
         {{{B, B, 8}, {B + 29, B + 29, 8}}},
         {100 - 46 + 100}},
        {"cut with the open chain stronger: the weaker tuple is set aside and tried first",
         {{{B, B, 40}, 0}, {{B + 200, B + 200, 10}, 0}},
         {{B, B, 40}, {B + 200, B + 200, 10}},
         30,
         {{{B + 200, B + 200, 10}}, {{B, B, 40}}},
         {50, 200}},
        {"cut: a set-aside tuple at or below the threshold is freed",
         {{{B, B, 40}, 0}, {{B + 200, B + 200, 10}, 0}},
         {{B, B, 40}, {B + 200, B + 200, 10}},
         50,
         {{{B, B, 40}}},
         {200}},
        {"cut with the next tuple stronger: the open chain ends",
         {{{B, B, 10}, 0}, {{B + 200, B + 200, 40}, 0}},
         {{B, B, 10}, {B + 200, B + 200, 40}},
         30,
         {{{B, B, 10}}, {{B + 200, B + 200, 40}}},
         {50, 200}},
        {"replace: the tuple after cur links better to prev",
         {{{B, B, 42}, 0}},
         {{B, B, 20}, {B + 20, B + 20, 20}, {B + 22, B + 22, 20}},
         30,
         {{{B, B, 20}, {B + 22, B + 22, 20}}},
         {100 + 10 + 100}},
        {"skip: a weak far tuple between two near ones is dropped",
         {{{B, B, 42}, 0}, {{B + 300, B + 500, 2}, 0}},
         {{B, B, 20}, {B + 300, B + 500, 2}, {B + 22, B + 22, 20}},
         30,
         {{{B, B, 20}, {B + 22, B + 22, 20}}},
         {100 + 10 + 100}},
        {"look-ahead: a weak joinable tuple on a shifted diagonal gives way to a better successor",
         {{{B, B, 20}, 0}, {{B + 20, B + 20, 11}, 1}, {{B + 31, B + 31, 24}, 0}},
         {{B, B, 20}, {B + 20, B + 23, 8}, {B + 35, B + 35, 20}},
         30,
         {{{B, B, 20}, {B + 35, B + 35, 20}}},
         {100 + 75 + 100}},
        {"a chain of tuples scoring 0 or less gives nothing",
         {},
         {{B, B, 20}, {B + 30, B + 30, 20}},
         -1000,
         {},
         {}},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's planted text. Left over, it could add extension gains or
        // make a bridge succeed that should fail.
        std::fill(left.begin(), left.end(), letters("A")[0]);
        std::fill(right.begin(), right.end(), letters("C")[0]);
        for (const auto& [s, kind] : c.plants) {
            // Poly-A also matches itself on a shifted diagonal, which random letters do not do
            // reliably. The look-ahead case needs this: its tuple at left B + 20, right B + 23
            // scores 8 * 5 = 40.
            if (kind == 0)
                plant(s.lb, s.rb, s.size);
            else
                plant_text(s.lb, s.rb, std::string(static_cast<size_t>(s.size), 'A'));
        }
        clear_mas(*f);
        f->ungapped_threshold = c.threshold;
        testing::internal::CaptureStderr();
        assemble(c.chain);
        // No case may reach the -O limit or hit an overlap that cannot be repaired, as both print
        // a warning.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(mas(), c.expected);
        std::vector<int64_t> scores;
        for (const search::ma_record* m : ma_list(*f)) {
            // In the overlap case this is 100 - 46 + 100 = 154, although only 8 letters of each
            // tuple remain after trimming.
            scores.push_back(m->score - m->left_ext_score - m->right_ext_score);
            expect_ma_invariants(*m, N, N);
        }
        EXPECT_EQ(scores, c.scores);
    }
}

TEST_F(assemble_fixture, threshold_is_strict) {
    plant(500, 500, 20); // one tuple scoring 100, no extension gain
    for (int64_t threshold : {100, 99}) {
        SCOPED_TRACE(threshold);
        clear_mas(*f);
        f->ungapped_threshold = threshold;
        // The count carries over from the first round to the second, so only the difference is
        // compared.
        const int64_t before = f->tu_count[7];
        assemble({{500, 500, 20}});
        EXPECT_EQ(ma_list(*f).size(), threshold == 100 ? 0u : 1u);
        // The candidate is counted before the threshold decides: at threshold 100 there is no MA,
        // yet the class still grows by one.
        EXPECT_EQ(f->tu_count[7], before + 1) << "100 counts in class 7 (64..127)";
    }
}

TEST_F(assemble_fixture, low_entropy_pieces_are_rejected) {
    env.config.entropy_min = 2.8;
    std::string periodic;
    for (int i = 0; i < 20; ++i)
        periodic += "AC";
    // These 40 letters hold 38 trinucleotides, 19 ACA and 19 CAC, hence 1 bit. The tuple scores
    // 200, the same as the random one below, so only the letter mix sets the two apart.
    plant_text(500, 500, periodic);
    plant(1500, 1500, 40);
    assemble({{500, 500, 40}});
    EXPECT_TRUE(ma_list(*f).empty()) << "ACAC... has 1 bit of trinucleotide entropy";
    assemble({{1500, 1500, 40}});
    ASSERT_EQ(ma_list(*f).size(), 1u);
    EXPECT_GT(f->list_ma_head->entropy, 2.8f);
}

TEST_F(assemble_fixture, segment_entropy) {
    // A sequence whose 64 trinucleotides are all different has 6 bits.
    std::string de_bruijn = "AA";
    {
        const char* acgt = "ACGT";
        std::vector<bool> seen(64, false);
        int code = 0;
        // Greedy construction: each round appends the highest letter whose trinucleotide is still
        // unused. The start code 0 stands for the leading A's, so the first step gives AAT. The 2
        // starting letters plus 64 appended ones make 66, with each trinucleotide present once,
        // and log2(64) = 6.
        for (int k = 0; k < 64; ++k)
            for (int c = 3; c >= 0; --c) {
                const int next = ((code << 2) | c) & 63;
                if (!seen[next]) {
                    seen[next] = true;
                    code = next;
                    de_bruijn += acgt[c];
                    break;
                }
            }
    }
    struct tcase {
        std::string text;
        int64_t start, n;
        double bits;
    };
    // Fewer than three letters hold no trinucleotide and give 0. The last case tests the start
    // offset: from position 2 the 10 letters give ACG, CGT, GTA and TAC twice each, so 2 bits.
    const tcase cases[] = {
        {"AC", 0, 2, 0.0},       {"ACGTACGT", 0, 0, 0.0},
        {"AAAAAAAA", 0, 8, 0.0}, {"NNNNAAAA", 0, 8, 0.0}, // other letters count as A
        {"ACACACAC", 0, 8, 1.0}, {"TTACGTACGTAC", 2, 10, 2.0},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto l = letters(c.text);
        EXPECT_NEAR(search::segment_entropy(l.data(), c.start, c.n), c.bits, 1e-12);
    }
    const auto d = letters(de_bruijn);
    // The construction adds nothing in a round with no free trinucleotide, so the length is
    // checked before 66 letters are read.
    ASSERT_GE(d.size(), 66u);
    EXPECT_NEAR(search::segment_entropy(d.data(), 0, 66), 6.0, 1e-12);
}

// Class k above 0 holds scores from 2^(k-1) to 2^k - 1. When a class count passes max_ungapped,
// the threshold rises to the top of that class, and min_score follows only if it is lower: 127
// leaves 200 alone, 511 replaces it.
TEST_F(assemble_fixture, O_limit_raises_the_thresholds_once_per_class) {
    env.config.max_ungapped = 1;
    f->ungapped_threshold = 30;
    f->min_score = 200;
    struct step {
        int64_t T;
        std::string err;
        int64_t threshold, min_score;
    };
    const std::string warn = "\n* Warning : \"-O limit reached => increasing score threshold\" \n";
    // The steps share one feature, so their order matters. 90 is the second score in class 7 and
    // raises the limit, 120 is the third and stays silent. 0 and -5 overfill class 0 without any
    // warning.
    const step steps[] = {
        {100, "", 30, 200},
        {90, warn + "  the ungapped score threshold is now set to 127, the minimal alignment score is 200\n",
         127, 200},
        {120, "", 127, 200},
        {300, "", 127, 200},
        {400, warn + "  the ungapped score threshold is now set to 511, the minimal alignment score is 511\n",
         511, 511},
        {0, "", 511, 511},
        {-5, "", 511, 511},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.T);
        testing::internal::CaptureStderr();
        search::check_ungapped_limit(*f, s.T);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), s.err);
        EXPECT_EQ(f->ungapped_threshold, s.threshold);
        EXPECT_EQ(f->min_score, s.min_score);
    }
    EXPECT_EQ(f->tu_count[7], 3);
    EXPECT_EQ(f->tu_count[9], 2);
    EXPECT_EQ(f->tu_count[0], 2);
}

TEST_F(assemble_fixture, O_limit_applies_to_the_candidate_that_fills_the_class) {
    env.config.max_ungapped = 1;
    plant(500, 500, 20);
    plant(1500, 1500, 20);
    testing::internal::CaptureStderr();
    assemble({{500, 500, 20}});
    // This second 100 takes class 7 to a count of 2. The threshold becomes 127 before the
    // candidate itself is tested, so it is rejected by the rise it caused.
    assemble({{1500, 1500, 20}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("-O limit reached"), std::string::npos);
    EXPECT_EQ(ma_list(*f).size(), 1u) << "the second 100 is below the raised threshold 127";
    EXPECT_EQ(f->ungapped_threshold, 127);
}

TEST_F(assemble_fixture, unrepairable_link_warns_and_drops_a_tuple) {
    // An inconsistent largest cost (0) makes the overlap charge cheap enough to join a tuple that lies
    // before its predecessor on the right sequence: the link is abandoned, the successor removed.
    auto& v = driver::gv_mutable();
    for (int a = 0; a < 4; ++a)
        v.gv_matrix[a][a] = 50;
    v.gv_max_cost = 0;
    testkit::current_scoring(); // the record's scoring takes the new values
    f->ungapped_threshold = 0;
    plant(200, 200, 20);
    // Right 100..199 lies wholly before the first tuple's right 200..220, while the left parts
    // touch at 220. This is the same geometry that resolve_overlaps rejects in its own test.
    plant(220, 100, 99);
    testing::internal::CaptureStderr();
    assemble({{200, 200, 20}, {220, 100, 99}});
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix, as the warning goes on with the details of both
    // tuples.
    EXPECT_EQ(err.rfind("* Warning : \"negative gap size in RESOLVE_OVERLAPS\" \n", 0), 0u) << err;
    const auto got = mas();
    ASSERT_EQ(got.size(), 1u);
    // The first tuple survives untrimmed, even though the dropped one is longer and scores more.
    EXPECT_EQ(got[0], (std::vector<std::array<int64_t, 3>>{{200, 200, 20}}));
}

struct pass_fixture : assemble_fixture {
    // A chain whose single tuple ends at right position `end` (background letters: it scores below 1).
    tuple_list* add_chain(int64_t end) {
        // Ten background pairs score -40, so the passes consume these chains without producing an
        // MA and the tests can look at the chain list alone.
        tuple* t = search::create_tuple(*f, end, 0, 10);
        return search::append_chain(*f, t);
    }
    std::vector<int64_t> remaining() const {
        std::vector<int64_t> v;
        // The head node is an empty placeholder with the real chains after it, so the walk starts
        // at its successor. A chain without tuples would show up as -1.
        for (const tuple_list* n = f->tl_head->next; n; n = n->next)
            v.push_back(n->first ? n->first->right_end : -1);
        return v;
    }
};

TEST_F(pass_fixture, periodic_pass_leaves_active_chains_and_the_tail) {
    const int64_t rd = driver::gv().gv_rho_delta;
    struct tcase {
        const char* name;
        std::vector<int64_t> ends; // right end of each chain's tuple, in chain order
        std::vector<int64_t> left_over;
    };
    // A chain is active while its right end is at least pos - rd. The two values sit on either
    // side of that boundary, one position apart.
    const int64_t pos = 2000, old = pos - rd - 1, active = pos - rd;
    const tcase cases[] = {
        {"inactive chains go, the tail stays", {old, 100, old}, {old}},
        {"active chains stay", {old, active, old, active, old}, {active, active, old}},
        {"four active chains do not stop the walk",
         {active, active, active, active, old, old},
         {active, active, active, active, old}},
        {"the walk stops at the fifth active chain",
         {active, active, active, active, active, old, old},
         {active, active, active, active, active, old, old}},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty chain list is one placeholder node that serves as both head and tail, and each
        // case starts from a new one.
        f->tl_head = f->tl_tail = search::create_tuple_list(*f);
        for (int64_t e : c.ends)
            add_chain(e);
        f->right_pos = pos;
        // With false the pass spares active chains and the last chain, even an inactive one, and
        // gives up at the fifth active chain. Inactive chains beyond that point therefore wait for
        // a later pass.
        search::assembly_pass(left.data(), N, right.data(), N, false, *f);
        EXPECT_EQ(remaining(), c.left_over);
        // With true nothing is spared, and the tail has to return to the head because the node it
        // pointed to is gone.
        search::assembly_pass(left.data(), N, right.data(), N, true, *f);
        EXPECT_TRUE(remaining().empty());
        EXPECT_EQ(f->tl_tail, f->tl_head);
    }
}

TEST_F(pass_fixture, assembly_clears_the_slots_of_consumed_tuples) {
    f->tl_head = f->tl_tail = search::create_tuple_list(*f);
    tuple_list* gone = add_chain(100);
    tuple_list* kept = add_chain(2900);
    // A further chain becomes the tail, so the one before it survives because it is active and not
    // because of its place in the list.
    add_chain(2900);
    std::vector<tuple*> slots(16, nullptr);
    // The tuple pointers are taken before the pass, since a consumed chain no longer leads to its
    // tuple. Diagonals 3 and 4 select the slots of the same index.
    tuple* a = gone->first;
    a->diag = 3;
    tuple* b = kept->first;
    b->diag = 4;
    slots[3] = a;
    slots[4] = b;
    f->right_pos = 2900;
    search::assembly_pass(left.data(), N, right.data(), N, false, *f, {slots.data(), 15});
    // A slot left pointing at a consumed tuple would dangle, so it is reset, while the slot of a
    // surviving chain must keep its pointer.
    EXPECT_EQ(slots[3], nullptr);
    EXPECT_EQ(slots[4], b);
    search::assembly_pass(left.data(), N, right.data(), N, true, *f, {slots.data(), 15});
    EXPECT_EQ(slots[4], nullptr);
}

} // namespace
} // namespace search_test
