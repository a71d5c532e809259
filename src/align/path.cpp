// The columns of an MA's gapped path, for the formats other tools read (CIGAR strings, MAF rows): the same
// walk, engine and tie-breaks as the aligned text, kept as one code per column instead of printed.
#include "align/align.h"
#include "align/engine.h"

#include <string>

namespace tarvik::align {

namespace {

// Appends 'M' for a pair, 'I' for a left letter facing a gap and 'D' for a right letter facing a gap.
// `next_left` and `next_right` are the positions the next column should start at. The walk covers both
// spans one letter after another; should a region have been left empty (a corner outside its band, tuples
// that overlap), letters it skips become gap columns and steps behind the positions reached are dropped,
// so the columns always spell out both spans exactly once.
struct column_recorder {
    static constexpr family_names names = {"left_alignment_SG_columns_Border", "alignment_SG_columns_Border",
                                           "right_alignment_SG_columns_Border", "alignment_SG_columns_Border",
                                           "right_alignment_SG_columns_Border"};
    std::string& columns;
    int64_t next_left;
    int64_t next_right;

    void fill_left(int64_t P) {
        for (; next_left < P; ++next_left)
            columns += 'I';
    }
    void fill_right(int64_t Q) {
        for (; next_right < Q; ++next_right)
            columns += 'D';
    }
    void pair(uint8_t, int64_t P, uint8_t, int64_t Q) {
        if (P < next_left || Q < next_right)
            return;
        fill_left(P);
        fill_right(Q);
        columns += 'M';
        next_left = P + 1;
        next_right = Q + 1;
    }
    void gap_left(uint8_t, int64_t P, bool) {
        if (P < next_left)
            return;
        fill_left(P);
        columns += 'I';
        next_left = P + 1;
    }
    void gap_right(uint8_t, int64_t Q, bool) {
        if (Q < next_right)
            return;
        fill_right(Q);
        columns += 'D';
        next_right = Q + 1;
    }
};

} // namespace

std::string alignment_columns(const uint8_t* left, const uint8_t* right, const search::ma_record& ma,
                              const stats::scoring& sc) {
    std::string columns;
    columns.reserve(static_cast<size_t>((ma.left_end - ma.left_begin) + (ma.right_end - ma.right_begin)));
    column_recorder rec{columns, ma.left_begin, ma.right_begin};
    walk_ma(sc, left, right, ma, rec);
    rec.fill_left(ma.left_end);
    rec.fill_right(ma.right_end);
    return columns;
}

} // namespace tarvik::align
