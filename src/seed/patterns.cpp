// Seed patterns: the -p parser, the weigher (rewriting, weights, spans, warnings, the exchange sort) and
// the compiled form of a pattern used to compute window keys.
#include "common/messages.h"
#include "common/params.h"
#include "input/input.h"
#include "seed/seed.h"

#include <string>
#include <string_view>
#include <utility>

namespace tarvik::seed {

namespace {

constexpr char invalid_char_warning[] = "some Invalid chars in the seed : Silently replaced by \\'-\\'";
constexpr char border_warning[] = "chars Other than Full Matches ('#'/'1'/'N') or Partial Matches "
                                  "('@'/'R'/'Y'/'S'/'W'/'M'/'K') at first or "
                                  "last position of the Seeds are Strongly Discouraged!!";

// clang-format off
// Characters whose presence gives an argument some weight.
bool is_weight_symbol(char c) {
    // The list has to agree with the characters to which rewrite_char gives a nonzero weight. It
    // is applied to the raw argument, so the spellings '1' and 'X' belong here.
    switch (c) {
    case '#': case '@': case '1': case 'X': case 'N': case 'R': case 'Y': case 'S': case 'W': case 'M': case 'K':
        return true;
    default:
        return false;
    }
}

// Characters allowed at the first and last position without the border warning.
bool is_match_symbol(char c) {
    // '1' and 'X' are absent because weigh_seeds asks after rewrite_char has run, when they
    // already read '#' and '@'.
    switch (c) {
    case '#': case '@': case 'N': case 'R': case 'Y': case 'S': case 'W': case 'M': case 'K':
        return true;
    default:
        return false;
    }
}

// Rewrites one pattern character in place and returns its weight in bits; `invalid` is set for characters
// outside the pattern alphabet (stored as jokers).
int64_t rewrite_char(char& c, bool& invalid) {
    invalid = false;
    switch (c) {
    case '#': case '1':
        c = '#';
        return 2;
    case 'N':
        return 2;
    case '@': case 'X':
        c = '@';
        return 1;
    case 'R': case 'Y': case 'S': case 'W': case 'M': case 'K':
        return 1;
    // Fixed nucleotides and lower-case classes add no key bits but stay as written, since
    // compile_seed turns most of them into requirements on the sequence.
    case 'A': case 'C': case 'G': case 'T': case 'a': case 'c': case 'g': case 't':
    case 'r': case 'y': case 's': case 'w': case 'm': case 'k': case 'n':
        return 0;
    case '-': case '_': case '*': case '0':
        c = '-';
        return 0;
    default:
        c = '-';
        invalid = true;
        return 0;
    }
}
// clang-format on

} // namespace

// Rewrites the patterns in place, so the text the caller gave is lost. Running it again on its own
// output gives the same weights, because rewritten characters map to themselves.
void weigh_seeds(common::run_parameters& p) {
    p.gv_span_max = 0;
    // Starts at the largest value so that the first seed replaces it; with no seeds it stays there
    // and the maximum stays 0.
    p.gv_span_min = INT64_MAX;
    for (int64_t i = 0; i < p.gv_motif_count; ++i) {
        std::string& m = p.gp_motif[i];
        int64_t weight = 0, span = 0;
        const int64_t n = static_cast<int64_t>(m.size());
        for (int64_t j = 0; j < n; ++j) {
            bool invalid = false;
            weight += rewrite_char(m[j], invalid);
            if (invalid)
                common::warning(invalid_char_warning);
            // Tests the rewritten character, so a border '0' or an invalid one counts as '-'. A
            // pattern of one character is tested once, not twice.
            if ((j == 0 || j == n - 1) && !is_match_symbol(m[j]))
                common::warning(border_warning);
            ++span;
        }
        p.gv_bitweight[i] = weight;
        p.gv_span[i] = span;
        if (span > p.gv_span_max)
            p.gv_span_max = span;
        if (span < p.gv_span_min)
            p.gv_span_min = span;
    }
    // Exchange sort by increasing span; not stable, and later stages iterate in exactly this order.
    for (int64_t c = 1; c < p.gv_motif_count; ++c)
        for (int64_t d = 0; d < c; ++d)
            if (p.gv_span[d] > p.gv_span[c]) {
                // Pattern, weight and span share one index and must move together. Spans 5a, 5b, 3
                // end as 3, 5b, 5a: the swap that brings 3 forward also reverses the two equal
                // ones.
                std::swap(p.gp_motif[c], p.gp_motif[d]);
                std::swap(p.gv_bitweight[c], p.gv_bitweight[d]);
                std::swap(p.gv_span[c], p.gv_span[d]);
            }
}

// Returns false with `err` filled in on failure. The weight test comes before anything is stored,
// so that failure leaves `p` untouched, while the later ones leave it already overwritten.
bool parse_patterns(const std::string& value, common::run_parameters& p, pattern_error& err) {
    bool weighted = false;
    for (char c : value)
        weighted = weighted || is_weight_symbol(c);
    if (!weighted) {
        err = {"pattern \"", value,
               "\"  doesn't have any \"#,1,N\" / \"@,X\" / \",R,Y\" symbol so no weight"};
        return false;
    }

    // Empties every slot, so that a shorter list leaves no pattern from an earlier one behind the
    // new count.
    for (std::string& m : p.gp_motif)
        m.clear();
    p.gv_motif_count = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        // For "##-#,#@" the first comma is at 4, giving "##-#"; the search resumes at 5, finds
        // none, and npos as the length takes the rest, "#@".
        p.gp_motif[p.gv_motif_count++] =
            value.substr(start, comma == std::string::npos ? comma : comma - start);
        if (comma == std::string::npos)
            break;
        // Reached only when another comma follows, so exactly max_seeds patterns are accepted and
        // one more is refused before it is written past the last slot.
        if (p.gv_motif_count == common::max_seeds) {
            err = {"pattern \"", value, "\" has too many seeds"};
            return false;
        }
        start = comma + 1;
    }

    weigh_seeds(p);

    // The index holds three tables of 2^weight entries per seed, with keys kept in 32 bits; 30 bits is the
    // limit.
    for (int64_t i = 0; i < p.gv_motif_count; ++i)
        if (p.gv_bitweight[i] > common::max_seed_weight) {
            // The message quotes the seed as rewritten by weigh_seeds, so a '1' typed by the user
            // appears as '#'.
            err = {"pattern \"", p.gp_motif[i],
                   "\" weighs " + std::to_string(p.gv_bitweight[i]) + " bits, more than the limit of " +
                       std::to_string(common::max_seed_weight) + " bits per seed"};
            return false;
        }
    return true;
}

// Expects a pattern already rewritten by weigh_seeds: a raw '1' or 'X' would fall into the default
// cases and act as a joker. The table is filled for each pattern, the rolling form only where it
// can express the pattern.
compiled_seed compile_seed(const std::string& pattern) {
    compiled_seed s;
    s.span = static_cast<int64_t>(pattern.size());
    s.table.assign(pattern.size() * 32, 0);
    std::vector<uint8_t> shift(pattern.size(), 0);
    for (size_t i = 0; i < pattern.size(); ++i) {
        // clang-format off
        switch (pattern[i]) {
        case '#': case 'N': shift[i] = 2; break;
        case '@': case 'R': case 'Y': case 'S': case 'W': case 'M': case 'K': shift[i] = 1; break;
        default: break;
        }
        // clang-format on
        s.weight += shift[i];
    }
    // The first position gets the highest key bits. For "#@-#" the weight is 5 and `below` runs 3,
    // 2, 2, 0: bits 3-4, bit 2, none, bits 0-1. No two positions share a bit.
    int64_t below = s.weight; // key bits of the positions after position i
    for (size_t i = 0; i < pattern.size(); ++i) {
        below -= shift[i];
        const char ch = pattern[i];
        uint64_t* row = &s.table[32 * i];
        // clang-format off
        for (int l = 0; l < 32; ++l) {
            const int64_t c = input::nucleotide_code[l];
            uint64_t v = 0;
            bool ok = true;
            // One-bit classes need the code bit that separates their two members: R accepts 0 and
            // 2, equal in the low bit, so it takes the high one. '@' keeps the low bit, pairing 0
            // with 2 and 1 with 3. Lower-case classes test membership but leave `v` at 0.
            switch (ch) {
            case '#': case 'N': v = static_cast<uint64_t>(c); break;
            case '@': v = c & 1; break;
            case 'R': ok = c == 0 || c == 2; v = static_cast<uint64_t>(c >> 1); break;
            case 'Y': ok = c == 1 || c == 3; v = static_cast<uint64_t>(c >> 1); break;
            case 'S': ok = c == 1 || c == 2; v = c & 1; break;
            case 'W': ok = c == 0 || c == 3; v = static_cast<uint64_t>(c >> 1); break;
            case 'M': ok = c == 0 || c == 1; v = c & 1; break;
            case 'K': ok = c == 2 || c == 3; v = c & 1; break;
            case 'A': case 'a': ok = c == 0; break;
            case 'C': case 'c': ok = c == 1; break;
            case 'G': case 'g': ok = c == 2; break;
            case 'T': case 't': ok = c == 3; break;
            case 'r': ok = c == 0 || c == 2; break;
            case 'y': ok = c == 1 || c == 3; break;
            case 's': ok = c == 1 || c == 2; break;
            case 'w': ok = c == 0 || c == 3; break;
            case 'm': ok = c == 0 || c == 1; break;
            case 'k': ok = c == 2 || c == 3; break;
            default: break;  // jokers
            }
            // The bound keeps the shift below the 64-bit width, where it would be undefined;
            // positions that high contribute 0.
            row[l] = ok ? (below < 63 ? v << below : 0) : compiled_seed::reject_bit;
        }
        // clang-format on
    }
    // The rolling form: the word's bits of each position, then the terms by the distance they move down.
    constexpr std::string_view requirements = "RYSWMKACGTacgtryswmk";
    const auto n = static_cast<int64_t>(pattern.size());
    // These letters reject some nucleotides, which picking bits out of a word cannot express. The
    // word has two bits per position, hence at most 32 positions.
    if (n < 1 || n > 32 || pattern.find_first_of(requirements) != std::string::npos)
        return s;
    for (int64_t i = 0; i < n; ++i) {
        const char ch = pattern[static_cast<size_t>(i)];
        // The last position sits in bits 0-1 and the first in the highest pair, the same order as
        // in the table keys.
        const unsigned at = static_cast<unsigned>(2 * (n - 1 - i));
        if (ch == '#' || ch == 'N')
            s.extract |= uint64_t{3} << at;
        else if (ch == '@')
            s.extract |= uint64_t{1} << at;
    }
    unsigned key_bit = 0;
    for (unsigned bit = 0; bit < 64; ++bit) {
        if (((s.extract >> bit) & 1) == 0)
            continue;
        // The distance equals the number of unselected bits below this one. A run of '#' therefore
        // shares a term, while each '@' leaves a gap that starts a new one for the next selected
        // bit.
        const unsigned down = bit - key_bit;
        size_t t = 0;
        while (t < s.terms && s.term_shift[t] != down)
            ++t;
        if (t == s.terms) {
            // Terms gathered so far stay in `s`, so `rolling` has to be checked before they are
            // used.
            if (t == compiled_seed::max_terms)
                return s;
            s.term_shift[t] = down;
            ++s.terms;
        }
        // The mask marks the bit's place in the key, so it applies after the shift. "#-#" selects
        // bits 0, 1, 4 and 5, giving mask 0b0011 with shift 0 and mask 0b1100 with shift 2.
        s.term_mask[t] |= uint64_t{1} << key_bit++;
    }
    s.rolling = true;
    return s;
}

} // namespace tarvik::seed
