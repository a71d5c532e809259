// The per-strand work record (feature): creation and its work buffers; the one-block two-dimensional
// table int_directtable.
#include "common/messages.h"
#include "common/params.h"
#include "seed/seed.h"

#include <algorithm>
#include <exception>
#include <new>

namespace tarvik::seed {

int_directtable::int_directtable(int64_t rows, int64_t cols, int64_t initial) {
    // Sizes that cannot be represented are an allocation failure like any other.
    const bool representable = rows >= 0 && cols >= 0 && (rows == 0 || cols <= INT64_MAX / 8 / rows);
    int64_t* cells = representable ? new (std::nothrow) int64_t[static_cast<size_t>(rows * cols)] : nullptr;
    if (!cells)
        common::allocation_failed("itable", "int_directtable");
    cells_.reset(cells);
    rows_ = rows;
    cols_ = cols;
    fill(initial);
}

void int_directtable::fill(int64_t value) {
    const int64_t n = rows_ * cols_;
    int64_t* c = cells_.get();
    for (int64_t i = 0; i < n; ++i)
        c[i] = value;
}

void AllocInitFeature(feature& f) {
    for (int64_t s = 0; s < common::max_seeds; ++s) {
        f.keycode_first[s].clear();
        f.keycode_bucket[s].clear();
        f.keycode_count[s].clear();
        f.keycode_first_list_size[s] = 0;
        // The list of first occurrences is allocated by CreateKeyList for the seeds in use.
        f.keycode_first_list_pos[s].clear();
    }
}

void initialise_aligment(int64_t n, feature& f) {
    f.buffer01.clear();
    f.buffer01_capacity = n + 1;
}

void grow_buffer01(feature& f, int64_t n) {
    const int64_t have = static_cast<int64_t>(f.buffer01.size());
    if (have >= n)
        return;
    // Doubling keeps the number of growths small; new entries are zero like a fresh table.
    const int64_t want = std::min(f.buffer01_capacity, std::max(n, 2 * have));
    try {
        f.buffer01.resize(static_cast<size_t>(want), 0);
    } catch (const std::exception&) {
        common::allocation_failed("feature->buffer01", "initialise_aligment");
    }
}

void CreateCountMA(feature& f) {
    try {
        f.TUcount.assign(64, 0);
    } catch (const std::exception&) {
        common::allocation_failed("f->TUcount", "CreateCountMA");
    }
}

void InitFeature(std::unique_ptr<feature>& out) {
    // A fresh record has every counter, timer, threshold and list at 0 or empty (see its field defaults).
    feature* f = new (std::nothrow) feature;
    if (!f)
        common::allocation_failed("feature", "InitFeature");
    out.reset(f);
    AllocInitFeature(*f);
    f->nb_dots = 1;
    initialise_aligment(buffer01_entries, *f);
    CreateCountMA(*f);
    f->tri_count_pair = int_directtable(64, 64, 0);
}

} // namespace tarvik::seed
