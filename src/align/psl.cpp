// The PSL block lists of layout 5: the gapped path of an MA cut into gap-free blocks, printing one of
// the four block fields (count, sizes, left starts, right starts) per call.
#include "align/align.h"
#include "align/engine.h"

#include <cinttypes>

namespace tarvik::align {

namespace {

// The block state of one alignment_sg_psl_ma call.
struct psl_block_state {
    int64_t left_start = 0;  // open block's begin on the left sequence
    int64_t right_start = 0; // and on the right sequence
    int64_t size = 0;        // its pairs so far
    bool open = false;
    int64_t count = 0; // blocks so far
};

// Pairs grow the open block (opening one when none is); the first gap letter after a block completes it
// and prints its value. A block that received no pair is neither printed nor counted.
struct psl_recorder {
    static constexpr family_names names = {"left_alignment_SG_PSL_Border", "alignment_SG_PSL_Border_noflush",
                                           "right_alignment_SG_PSL_Border", "alignment_SG_PSL_Border",
                                           "right_alignment_SG_PSL_Border_noflush"};
    FILE* out;
    psl_block_state& b;
    int kind;

    void pair(uint8_t, int64_t P, uint8_t, int64_t Q) {
        if (!b.open) {
            b.open = true;
            b.size = 0;
            ++b.count;
        }
        if (b.size == 0) {
            b.left_start = P;
            b.right_start = Q;
        }
        ++b.size;
    }
    void gap_left(uint8_t, int64_t, bool) { close(); }
    void gap_right(uint8_t, int64_t, bool) { close(); }

    void close() {
        if (!b.open)
            return;
        b.open = false;
        if (b.size == 0) {
            --b.count;
            return;
        }
        if (kind == 1)
            std::fprintf(out, "%" PRId64 ",", b.left_start);
        else if (kind == 2)
            std::fprintf(out, "%" PRId64 ",", b.right_start);
        else if (kind == 3)
            std::fprintf(out, "%" PRId64 ",", b.size);
    }
};

} // namespace

void alignment_sg_psl_ma(FILE* out, const uint8_t* left, const uint8_t* right, const search::ma_record& ma,
                         int kind, const stats::scoring& sc) {
    if (kind < 1 || kind > 4)
        return;
    // The first block opens at the MA's begin; in every alignment the assembly makes, the first pair of the
    // path (the begin side's forced pair, or the first tuple's) stands there.
    psl_block_state b;
    b.left_start = ma.left_begin;
    b.right_start = ma.right_begin;
    b.open = true;
    b.count = 1;
    psl_recorder rec{out, b, kind};
    walk_ma(sc, left, right, ma, rec);
    rec.close();
    if (kind == 4)
        std::fprintf(out, "%" PRId64, b.count);
}

} // namespace tarvik::align
