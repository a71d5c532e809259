// The statistics family of the gapped engine: mutation, transition/transversion and gap counters of an MA,
// and the trinucleotide counts, gathered along the MA's gapped path in sequence order.
#include "align/align.h"
#include "align/engine.h"

#include <algorithm>

namespace tarvik::align {

namespace {

/* Trinucleotide window: empty 0xFC000000; adding code c: w = ((w << 2) | c) & 0xFC00003F. After three
   letters the six top bits are clear and w is the index 16 c1 + 4 c2 + c3 of the last three (0..63). */
inline constexpr uint32_t window_empty = 0xFC000000u;
inline uint32_t window_add(uint32_t w, uint8_t x) {
    return ((w << 2) | static_cast<uint32_t>(input::nucleotide_code[x & 31])) & 0xFC00003Fu;
}

// The three windows carried across the pieces of one MA.
struct trinucleotide_windows {
    uint32_t left = window_empty;  // left letters of aligned pairs
    uint32_t right = window_empty; // right letters of aligned pairs
    uint32_t match = window_empty; // left letters of matching pairs
    // The sides of the gap run in progress, cleared by the next pair. A run counts once for each side it
    // holds letters of, as PSL's insert counts see the space between two blocks: a run may turn from left
    // to right letters, and a tuple without pairs joins the runs on both of its sides into one.
    bool run_left = false;
    bool run_right = false;
};

// Adds each step to the MA's mutation and gap counters and to the trinucleotide counts.
struct stats_recorder {
    static constexpr family_names names = {"left_alignment_SG_stats_Border", "alignment_SG_stats_Border",
                                           "right_alignment_SG_stats_Border", "alignment_SG_stats_Border",
                                           "right_alignment_SG_stats_Border"};
    trinucleotide_windows& w;
    search::ma_record& ma;
    trinucleotide_counts& f;

    void pair(uint8_t x, int64_t P, uint8_t y, int64_t Q) {
        if (letters_match(x, y)) {
            w.match = window_add(w.match, x);
            if (w.match < 64)
                ++f.match[w.match];
        } else {
            ++ma.mutations_left[P % 3];
            ++ma.mutations_right[Q % 3];
            w.match = window_empty;
            if (is_transition(x, y))
                ++ma.ts;
            else
                ++ma.tv;
        }
        w.left = window_add(w.left, x);
        if (w.left < 64)
            ++f.left[w.left];
        w.run_left = w.run_right = false;
        w.right = window_add(w.right, y);
        if (w.right < 64)
            ++f.right[w.right];
        // An incomplete window, or one holding AAA (0), adds no pair.
        if (w.left >= 1 && w.left <= 63 && w.right >= 1 && w.right <= 63)
            ++f.pair[w.left][w.right];
    }
    void gap_left(uint8_t, int64_t, bool) {
        w.match = window_empty;
        ++ma.gaps;
        ++ma.q_base_insert;
        if (!w.run_left)
            ++ma.q_num_insert;
        w.run_left = true;
    }
    void gap_right(uint8_t, int64_t, bool) {
        w.match = window_empty;
        ++ma.gaps;
        ++ma.t_base_insert;
        if (!w.run_right)
            ++ma.t_num_insert;
        w.run_right = true;
    }
};

} // namespace

int alignment_sg_stats_ma(const stats::scoring& sc, const uint8_t* left, const uint8_t* right,
                          search::ma_record& ma, trinucleotide_counts& tri) {
    std::fill(std::begin(ma.mutations_left), std::end(ma.mutations_left), 0);
    std::fill(std::begin(ma.mutations_right), std::end(ma.mutations_right), 0);
    ma.ts = ma.tv = ma.gaps = 0;
    ma.q_base_insert = ma.t_base_insert = ma.q_num_insert = ma.t_num_insert = 0;
    tri.left.fill(0);
    tri.right.fill(0);
    tri.match.fill(0);
    tri.pair.fill(0);

    trinucleotide_windows w;
    stats_recorder rec{w, ma, tri};
    walk_ma(sc, left, right, ma, rec);
    return 0;
}

} // namespace tarvik::align
