// The seed key index record, and the one-block two-dimensional table int_directtable.
#include "common/messages.h"
#include "common/params.h"
#include "seed/seed.h"

#include <new>
#include <utility>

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

void alloc_init_feature(key_index& f) {
    for (int64_t s = 0; s < common::max_seeds; ++s) {
        f.keycode_first[s].clear();
        f.keycode_bucket[s].clear();
        f.keycode_count[s].clear();
        f.keycode_first32[s].clear();
        f.keycode_bucket32[s].clear();
        f.keycode_count32[s].clear();
        f.keycode_first_list_size[s] = 0;
        // The list of first occurrences is allocated by create_key_list for the seeds in use.
        f.keycode_first_list_pos[s].clear();
    }
}

void swap_key_tables(key_index& a, key_index& b) {
    std::swap(a.keycode_first, b.keycode_first);
    std::swap(a.keycode_bucket, b.keycode_bucket);
    std::swap(a.keycode_count, b.keycode_count);
    std::swap(a.keycode_first32, b.keycode_first32);
    std::swap(a.keycode_bucket32, b.keycode_bucket32);
    std::swap(a.keycode_count32, b.keycode_count32);
    std::swap(a.keycode_first_list_pos, b.keycode_first_list_pos);
    std::swap(a.keycode_first_list_size, b.keycode_first_list_size);
}

} // namespace tarvik::seed
