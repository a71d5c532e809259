// The ungapped extensions' kernels (private to src/search): the premises under which the 16-bit kernels of
// each instruction set give the portable kernels' values, the helpers they share.
#pragma once

#include "search/kernels.h"
#include "search/search.h"
#include "stats/scoring.h"

#include <cstdint>

namespace tarvik::search {

/* Why 16-bit cells give the same values as the 64-bit bridge (bridge_narrow_regs checks each premise):
 * - a cell that some path from the start reaches ("alive") holds the best of those paths, at least
 *   -(x + y) pen and at most steps x max entry, pen being the largest of the entries and gap costs in
 *   absolute value; both bounds stay within -8000..8000, and they keep pen at most 235 on two registers
 *   a half and 121 on four;
 * - every other value ("dead") is at most the sentinel, here -16384: P of a cell whose predecessor is
 *   dead is the sentinel, and a dead G only ever adds gap costs, which are 0 or negative;
 * - no value wraps: the band's values, their biased forms j (-ext) higher in lane j (extend_vector.h) and
 *   the sums on their way lie within the sentinel - 4000 .. 12000;
 * - P and the result read only alive values or the sentinel, so they are the 64-bit kernel's exactly,
 *   dead values only ever lose a max to alive ones, and the drop rule and the end cell test (alive
 *   values lie above half the sentinel, dead ones below) decide the same way. */
inline constexpr int16_t narrow_sentinel = -16384;
inline constexpr int64_t narrow_alive_bound = 8000;
// Largest |k| a half of R registers holds: 15 or 31.
static constexpr int64_t narrow_half(int regs) {
    return 8 * regs - 1;
}
inline constexpr int64_t narrow_letters = 512; // longest gap copied into the kernel's letter buffers

// The premises of the 16-bit bridge, for one bridge with dl, dr >= 1: the number of registers a half of
// the smallest kernel whose band holds the bridge's and whose bounds it meets (2 or 4), or 0.
int bridge_narrow_regs(const stats::scoring& sc, int64_t dl, int64_t dr, int64_t x);
// The premises of the 16-bit greedy extension: every running sum stays within -16000..16000.
bool greedy_fits_narrow(const stats::scoring& sc, int64_t limit, int64_t X);

/* The greedy extension's pair at shift s after c letters consumed on the left, and the ends of an extension
 * whose best gain is reached with that pair (see greedy_extension in extend.cpp). Static, so that each file
 * compiles its own copy with its own instruction set: an inline function shared by files of different
 * flags could have its copy of the wider set picked by the linker for every file. */
template <bool End>
static inline int64_t greedy_pair_score(const stats::scoring& sc, const uint8_t* left, int64_t lb,
                                        const uint8_t* right, int64_t rb, int64_t c, int64_t s) {
    const uint8_t l = End ? left[lb + c] : left[lb - 1 - c];
    const uint8_t r = End ? right[rb + c + s] : right[rb - 1 - c - s];
    return sc.matrix[l][r];
}
template <bool End>
static inline void set_greedy_ends(extension& e, int64_t lb, int64_t rb, int64_t c, int64_t s) {
    if constexpr (End) {
        e.left = lb + c + 1;
        e.right = rb + c + s + 1;
    } else {
        e.left = lb - 1 - c;
        e.right = rb - 1 - c - s;
    }
}
} // namespace tarvik::search
