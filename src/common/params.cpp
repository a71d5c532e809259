// The process-wide run parameters and derived values, and the seal that keeps them read-only while
// the workers run.
#include "common/params.h"

#include <cstring>
#include <memory>

namespace tarvik::common {

namespace {

// Both tables are plain globals read without a lock, so writes through the mutable handles must be
// finished before a second thread reads them. The const accessors return references to these same
// objects, so a later write shows through references already held.
run_parameters g_parameters;
run_values g_values;

// Snapshot taken by seal(): the parameters and the scalar derived values the workers read.
struct sealed_snapshot {
    // run_values cannot be copied, so its fields are held one by one, while run_parameters is
    // copied whole. A derived value is compared only if it has a member here, an assignment in
    // seal() and a term in check_sealed().
    run_parameters p;
    int64_t rho = 0, delta = 0, rho_delta = 0, max_cost = 0;
    std::vector<int64_t> delta_shift;
    int64_t matrix[32][32] = {};
    std::array<double, 16> gv_pair_freq = {};
    std::vector<double> gv_tri_pair_freq;
};
std::unique_ptr<sealed_snapshot> g_snapshot;
bool g_sealed = false;

} // namespace

const run_parameters& gp() {
    return g_parameters;
}
const run_values& gv() {
    return g_values;
}

run_parameters& gp_mutable() {
    return g_parameters;
}
run_values& gv_mutable() {
    return g_values;
}

// Without TARVIK_CHECKED this only sets the flag, and check_sealed() does nothing.
void seal() {
    g_sealed = true;
#ifdef TARVIK_CHECKED
    auto s = std::make_unique<sealed_snapshot>();
    s->p = g_parameters;
    s->rho = g_values.gv_rho;
    s->delta = g_values.gv_delta;
    s->rho_delta = g_values.gv_rho_delta;
    s->max_cost = g_values.gv_max_cost;
    s->delta_shift = g_values.gv_delta_shift;
    // An array member cannot be assigned, so all 32 * 32 * 8 = 8192 bytes are copied.
    std::memcpy(s->matrix, g_values.gv_matrix, sizeof s->matrix);
    s->gv_pair_freq = g_values.gv_pair_freq;
    s->gv_tri_pair_freq = g_values.gv_tri_pair_freq;
    g_snapshot = std::move(s);
#endif
}

void check_sealed() {
#ifdef TARVIK_CHECKED
    // Before seal() there is no snapshot to compare with.
    if (!g_sealed || !g_snapshot)
        return;
    const sealed_snapshot& s = *g_snapshot;
    // Doubles are compared exactly, so a NaN in either table would count as a change.
    bool same = s.p == g_parameters && s.rho == g_values.gv_rho && s.delta == g_values.gv_delta &&
                s.rho_delta == g_values.gv_rho_delta && s.max_cost == g_values.gv_max_cost &&
                s.delta_shift == g_values.gv_delta_shift &&
                std::memcmp(s.matrix, g_values.gv_matrix, sizeof s.matrix) == 0 &&
                s.gv_pair_freq == g_values.gv_pair_freq && s.gv_tri_pair_freq == g_values.gv_tri_pair_freq;
    if (!same) {
        std::fputs("* Error : run parameters changed while the workers ran\n", stderr);
        std::abort();
    }
#endif
}

} // namespace tarvik::common
