// Letter tables, the reverse complement of the chunks and the progress-dot table.
#include "input/input.h"
#include "testkit/testkit.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace in = tarvik::input;

namespace {

// Checks the lookup tables of the input library against tables written out by hand, then the
// functions built on them. Sequences are handled as indexes into a 32-letter alphabet, upper case
// at 0 to 15 and the same letters in lower case at 16 to 31, so index_of, indexes and text
// translate between readable strings and that form. The masking test changes process-wide state
// and therefore runs in a child process, which keeps the other tests independent of their order.
int index_of(char c) {
    // A character outside the alphabet gives npos, which becomes -1 here and 255 once indexes()
    // stores it, so callers pass only letters of the table.
    return static_cast<int>(std::string(in::alphabet).find(c));
}

std::vector<uint8_t> indexes(const std::string& s) {
    std::vector<uint8_t> v;
    for (char c : s)
        v.push_back(static_cast<uint8_t>(index_of(c)));
    return v;
}

std::string text(const tarvik::common::huge_vector<uint8_t>& v) {
    std::string s;
    for (uint8_t x : v)
        s += in::alphabet[x];
    return s;
}

TEST(Alphabet, TablesByLetter) {
    // letter, complement, nucleotide code, masked: the upper-case rows; lower case mirrors them.
    struct row {
        char letter, complement;
        int64_t code, masked;
    };
    const row rows[16] = {{'A', 'T', 0, 0}, {'C', 'G', 1, 0}, {'G', 'C', 2, 0}, {'T', 'A', 3, 0},
                          {'R', 'Y', 0, 1}, {'Y', 'R', 0, 1}, {'N', 'N', 0, 1}, {'U', 'A', 3, 0},
                          {'K', 'M', 0, 1}, {'W', 'W', 0, 1}, {'S', 'S', 0, 1}, {'M', 'K', 0, 1},
                          {'V', 'B', 0, 1}, {'H', 'D', 0, 1}, {'D', 'H', 0, 1}, {'B', 'V', 0, 1}};
    // The loop below reads entries up to 31, so a wrong length has to stop the test here.
    ASSERT_EQ(std::string(in::alphabet).size(), 32u);
    for (int i = 0; i < 16; ++i) {
        for (int lower = 0; lower < 2; ++lower) {
            const int k = i + 16 * lower;
            // Setting bit 32 turns an ASCII capital into its small letter: 'A' is 65 and 'a' is
            // 97.
            const char letter = lower ? static_cast<char>(rows[i].letter | 32) : rows[i].letter;
            const char comp = lower ? static_cast<char>(rows[i].complement | 32) : rows[i].complement;
            SCOPED_TRACE(std::string(1, letter));
            EXPECT_EQ(in::alphabet[k], letter);
            EXPECT_EQ(in::letter_of_byte[static_cast<uint8_t>(letter)], k);
            EXPECT_EQ(in::complement[k], index_of(comp));
            EXPECT_EQ(in::nucleotide_code[k], rows[i].code);
            EXPECT_EQ(in::letter_mask()[k], rows[i].masked);
        }
    }
    int letters = 0;
    // Bytes that are not letters hold a negative value. The loop above found the 32 letters in
    // place, so a count of exactly 32 proves that the rest are negative.
    for (int b = 0; b < 256; ++b)
        letters += in::letter_of_byte[b] >= 0;
    EXPECT_EQ(letters, 32); // no other byte is a letter
}

TEST(AlphabetDeathTest, LowercaseMaskingMasksOnlyLowercase) {
    // Runs in a child process: the mask is process-wide and is never unset.
    auto check = [] {
        // Taken before the call, because upper-case letters must keep the mask they had: A stays 0
        // and N stays 1.
        int64_t before[32];
        for (int k = 0; k < 32; ++k)
            before[k] = in::letter_mask()[k];
        in::mask_lowercase();
        bool ok = true;
        for (int k = 0; k < 32; ++k)
            ok = ok && in::letter_mask()[k] == (k >= 16 ? 1 : before[k]);
        // A masked lower-case a keeps its code and its complement.
        ok = ok && in::nucleotide_code[16] == 0 && in::complement[16] == 19;
        std::exit(ok ? 0 : 2);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

TEST(ReverseComplement, EachChunkInItsOwnPlace) {
    struct rc_case {
        const char* name;
        std::vector<std::string> chunks;
        std::string expected;
    };
    const rc_case cases[] = {
        {"ambiguous letter", {"ACGTN"}, "NACGT"},
        {"U becomes A", {"acgu"}, "acgt"},
        {"K M W R", {"KWR"}, "YWM"},
        {"all 32 letters", {"ACGTRYNUKWSMVHDBacgtrynukwsmvhdb"}, "vhdbkswmanryacgtVHDBKSWMANRYACGT"},
        {"two chunks", {"AAA", "CC"}, "TTTGG"},
        {"empty chunk between", {"AC", "", "G"}, "GTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tarvik::common::huge_vector<uint8_t> data;
        std::vector<int64_t> start, size;
        for (const auto& ch : c.chunks) {
            // The start is taken before the letters are appended, so an empty chunk gets the same
            // start as the chunk after it: AC, "" and G start at 0, 2 and 2.
            start.push_back(static_cast<int64_t>(data.size()));
            size.push_back(static_cast<int64_t>(ch.size()));
            for (uint8_t x : indexes(ch))
                data.push_back(x);
        }
        const auto rev = in::create_data_reverse_complement(data, static_cast<int64_t>(data.size()),
                                                            static_cast<int64_t>(size.size()), size, start);
        EXPECT_EQ(text(rev), c.expected);
    }
}

TEST(ReverseComplement, TwiceGivesBackTheSequenceWithUAsT) {
    testkit::rng r(5);
    tarvik::common::huge_vector<uint8_t> data(5000);
    for (auto& x : data)
        x = static_cast<uint8_t>(r.below(32));
    // The sizes add up to 5000 and the starts are their running sums. The one-letter chunk and the
    // empty chunk are the edge cases.
    const std::vector<int64_t> size = {1, 2000, 0, 2999}, start = {0, 1, 2001, 2001};
    const auto once = in::create_data_reverse_complement(data, 5000, 4, size, start);
    const auto twice = in::create_data_reverse_complement(once, 5000, 4, size, start);
    for (size_t k = 0; k < data.size(); ++k) {
        // U (7) becomes A (0) and then T (3), hence the 4 subtracted. Masking with 15 drops the
        // case, so u (23) becomes t (19) in the same way.
        const uint8_t want = (data[k] & 15) == 7 ? static_cast<uint8_t>(data[k] - 4) : data[k]; // U -> T
        ASSERT_EQ(twice[k], want) << "at " << k;
    }
}

TEST(Dots, ShareOfEachChunk) {
    struct dots_case {
        const char* name;
        std::vector<int64_t> sizes;
        int64_t reverse;
        std::vector<int64_t> expected;
    };
    // One strand shares out 80 dots, both strands 40 each. Each chunk takes its part of the dots
    // still left, rounded up: with three equal chunks 40/3 gives 14, then 26/2 gives 13, and the
    // last takes 13. A total size of zero gives zero dots.
    const dots_case cases[] = {
        {"both strands", {10, 30}, 2, {10, 30}},
        {"forward only", {10, 30}, 0, {20, 60}},
        {"reverse only", {10, 30}, 1, {20, 60}},
        {"one chunk", {12345}, 2, {40}},
        {"rounding up at each step", {1, 1, 1}, 2, {14, 13, 13}},
        {"tiny chunk beside a large one", {1, 1000000}, 0, {1, 79}},
        {"empty fallback chunk", {0}, 2, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in::compute_dots_table(static_cast<int64_t>(c.sizes.size()), c.sizes, c.reverse),
                  c.expected);
    }
}

TEST(Dots, AlwaysTheFullCount) {
    testkit::rng r(9);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<int64_t> sizes(1 + r.below(50));
        // The added 1 keeps every size positive, since a total of zero would give no dots. Mixing
        // tiny and huge sizes strains the rounding.
        for (auto& s : sizes)
            s = static_cast<int64_t>(r.below(3) == 0 ? r.below(5) : r.below(1u << 30)) + 1;
        const int64_t reverse = static_cast<int64_t>(r.below(3));
        const auto dots = in::compute_dots_table(static_cast<int64_t>(sizes.size()), sizes, reverse);
        ASSERT_EQ(std::accumulate(dots.begin(), dots.end(), int64_t{0}), reverse == 2 ? 40 : 80);
    }
}

} // namespace
