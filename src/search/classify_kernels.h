// The classification's kernels (private to src/search): what the replay of one bucket of gathered hits on
// its table of largest window ends reads and writes, the neighbour search every kernel shares, and each
// instruction set's replay, chosen at run time with the extensions' kernels (kernels() in extend.cpp).
#pragma once

#include "search/classify.h"

#include <cstdint>
#include <vector>

namespace tarvik::search {

/* One bucket's replay (C3): its hits in scan order, each of them on M over the bucket and its margins.
 * ends[r - low] holds M of diagonal dlo + r, as the packed x of the hit that set it (C3; none where no hit
 * lies), so that an end F is recent for a hit of packed x exactly when F's x is at least
 * (x & ~63) - (rho << 6) (C2: F >= u - rho, the low six bits never matter). The vector kernels test that
 * over the hit's 2 delta + 1 diagonals at once; where it holds, find_neighbour makes the neighbour search of
 * the scan in one pass. V is the classifier's value type. */
template <class V> struct replay_frame {
    using gathered_hit = typename classifier_of<V>::gathered_hit;
    V* ends = nullptr;
    int64_t low = 0;    // ends[r - low] holds M(dlo + r)
    V rho64 = 0;        // rho << 6
    int64_t window = 0; // 2 delta + 1
    // The neighbour search's values.
    int64_t base = 0, dlo = 0, delta = 0, rho = 0, left_size = 0, nshift = 0;
    const int64_t* shift = nullptr; // the shift order
    const int64_t* span = nullptr;  // per seed
    variant scan = variant::two;
    const left_batch* batch = nullptr; // the records of the left sequence, or none: one record (C11)
    int64_t pass_from = 0, nseeds = 0; // the found hits' order keys: (q - pass_from) nseeds + seed
    std::vector<typename classifier_of<V>::ordered_hit>* found = nullptr;
};

/* The neighbour search of the hit (r, x) in shift order, clamped (C1; in a batch to the hit's record, C11),
 * appending it to f.found when it has
 * a neighbour; for a hit whose window holds a recent end. Bit j of `recent` is set exactly when the end of
 * window position j (diagonal d - delta + j) is recent (bits of positions 2 delta + 1 on aside); positions
 * of 64 on are tested here. A margin copy, which only raises M, has no neighbour. */
template <class V> void find_neighbour(const replay_frame<V>& f, V r, V x, uint64_t recent);

// The replay of hits [e, end) of one bucket (their M is raised as they come, C1; the margin copies are
// tested as the others, and find_neighbour leaves them) with 32-bit values, for each instruction set:
// the portable loop (classify.cpp), AVX2 and AVX-512 (classify_avx2.cpp,
// classify_avx512.cpp, x86-64 builds only).
using replay_kernel = void (*)(const replay_frame<int32_t>& f, const classifier_of<int32_t>::gathered_hit* e,
                               const classifier_of<int32_t>::gathered_hit* end);
void replay_portable(const replay_frame<int32_t>& f, const classifier_of<int32_t>::gathered_hit* e,
                     const classifier_of<int32_t>::gathered_hit* end);
void replay_avx2(const replay_frame<int32_t>& f, const classifier_of<int32_t>::gathered_hit* e,
                 const classifier_of<int32_t>::gathered_hit* end);
void replay_avx512(const replay_frame<int32_t>& f, const classifier_of<int32_t>::gathered_hit* e,
                   const classifier_of<int32_t>::gathered_hit* end);

} // namespace tarvik::search
