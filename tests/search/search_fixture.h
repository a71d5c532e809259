// Shared set-up of the search tests: run values as the driver derives them with the default seeds, strand
// records prepared as the driver prepares them, letter conversion and the MA invariants.
#pragma once

#include "driver/driver.h"
#include "input/input.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/stats.h"
#include "testkit/testkit.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace search_test {

namespace driver = tarvik::driver;
namespace input = tarvik::input;
namespace search = tarvik::search;
namespace seed = tarvik::seed;
namespace stats = tarvik::stats;

// Letter indexes of a text of A, C, G, T (and other alphabet letters).
inline std::vector<uint8_t> letters(const std::string& s) {
    std::vector<uint8_t> v(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        v[i] = static_cast<uint8_t>(input::letter_of_byte[static_cast<unsigned char>(s[i])]);
    return v;
}

// The scan values the driver derives from the default parameters, with rho 135 and delta 6.
inline const search::scan_config& default_scan_config() {
    static const search::scan_config c = search::make_scan_config(tarvik::common::run_parameters{}, 135, 6);
    return c;
}

// Sets the values the scoring record is made of (rho 135, delta 6, default costs) and puts back what was
// there before when it goes away; `config` is a test's own copy of the default scan values.
class search_env {
  public:
    search_env() : saved_p_(driver::gp()) {
        auto& v = driver::gv_mutable();
        saved_rho_ = v.gv_rho;
        saved_delta_ = v.gv_delta;
        saved_rho_delta_ = v.gv_rho_delta;
        saved_shift_ = v.gv_delta_shift;
        saved_max_cost_ = v.gv_max_cost;
        std::copy(&v.gv_matrix[0][0], &v.gv_matrix[0][0] + 32 * 32, &saved_matrix_[0]);
        set_rho_delta(135, 6);
        stats::build_matrix_from_costs(driver::gp().gp_costs, v);
    }
    ~search_env() {
        driver::gp_mutable() = saved_p_;
        auto& v = driver::gv_mutable();
        v.gv_rho = saved_rho_;
        v.gv_delta = saved_delta_;
        v.gv_rho_delta = saved_rho_delta_;
        v.gv_delta_shift = saved_shift_;
        v.gv_max_cost = saved_max_cost_;
        std::copy(&saved_matrix_[0], &saved_matrix_[0] + 32 * 32, &v.gv_matrix[0][0]);
    }
    search_env(const search_env&) = delete;
    search_env& operator=(const search_env&) = delete;

    static void set_rho_delta(int64_t rho, int64_t delta) {
        auto& v = driver::gv_mutable();
        v.gv_rho = rho;
        v.gv_delta = delta;
        v.gv_rho_delta = rho + delta + 1;
        v.gv_delta_shift = tarvik::stats::initialise_deltashift(delta);
    }
    // The run's two files; in a one-file test `files.second` names `first`.
    input::dnafile first, second;
    search::scan_config config = default_scan_config();
    input::file_pair files{&first, &second};

  private:
    driver::run_parameters saved_p_;
    int64_t saved_rho_ = 0, saved_delta_ = 0, saved_rho_delta_ = 0, saved_max_cost_ = 0;
    std::vector<int64_t> saved_shift_;
    std::array<int64_t, 32 * 32> saved_matrix_{};
};

// The records a scan works on: the hit state and the key index.
struct strand_record : search::hits, seed::key_index {};

// Frees the record's MAs and empties its list.
inline void clear_mas(search::hits& f) {
    for (search::ma_record* m = f.list_ma_head; m;) {
        search::ma_record* n = m->next;
        search::free_ma(f, m);
        m = n;
    }
    f.list_ma_head = f.list_ma_tail = nullptr;
}

// Frees the record's MA list with the record (a run keeps its alignments to the end; a test does not).
struct feature_deleter {
    void operator()(strand_record* f) const {
        clear_mas(*f);
        delete f;
    }
};
using feature_ptr = std::unique_ptr<strand_record, feature_deleter>;

// A strand record for `left` over `files`, prepared the way the driver prepares it before a worker starts,
// with the default scan values; a test that changes them points `config` at its own.
inline feature_ptr make_feature(const input::file_pair& files, const uint8_t* left, int64_t left_size,
                                int64_t reverse, int64_t ungapped_threshold, int64_t min_score = 0) {
    feature_ptr f(new strand_record);
    seed::alloc_init_feature(*f);
    search::init_hits(*f);
    f->files = files;
    f->scores = &testkit::current_scoring();
    f->config = &default_scan_config();
    f->list_ma_head = f->list_ma_tail = nullptr;
    f->right_pos = 0;
    f->right_chunk = 0;
    f->diag_offset = 0;
    f->nb_dots = 0;
    f->ungapped_threshold = ungapped_threshold;
    f->min_score = min_score;
    f->left_data = left;
    f->left_size = left_size;
    f->reverse = reverse;
    f->left_chunk = 0;
    return f;
}
// The same over two empty files, for the steps that read no file.
inline feature_ptr make_feature(const uint8_t* left, int64_t left_size, int64_t reverse,
                                int64_t ungapped_threshold, int64_t min_score = 0) {
    static const input::dnafile none;
    return make_feature({&none, &none}, left, left_size, reverse, ungapped_threshold, min_score);
}

// Fills a dnafile record from named sequences (letters back to back, one chunk each).
inline void fill_file(input::dnafile& d, const std::vector<std::string>& chunks) {
    d = input::dnafile{};
    for (size_t c = 0; c < chunks.size(); ++c) {
        d.chunkname.push_back("chunk" + std::to_string(c));
        d.chunkstart.push_back(static_cast<int64_t>(d.data.size()));
        d.chunksize.push_back(static_cast<int64_t>(chunks[c].size()));
        auto l = letters(chunks[c]);
        d.data.insert(d.data.end(), l.begin(), l.end());
    }
    d.size = static_cast<int64_t>(d.data.size());
    d.nbchunks = static_cast<int64_t>(chunks.size());
    d.dots.assign(chunks.size(), 0);
}

inline std::vector<const search::ma_record*> ma_list(const search::hits& f) {
    std::vector<const search::ma_record*> v;
    for (const search::ma_record* m = f.list_ma_head; m; m = m->next)
        v.push_back(m);
    return v;
}

// The invariants the gapped alignment relies on, for an MA of a left sequence of left_len letters and a
// right sequence of right_len letters.
inline void expect_ma_invariants(const search::ma_record& m, int64_t left_len, int64_t right_len) {
    const int64_t band = driver::gv().gv_delta + 1;
    EXPECT_LE(0, m.left_begin);
    EXPECT_LE(m.left_begin, m.left_end);
    EXPECT_LE(m.left_end, left_len);
    EXPECT_LE(0, m.right_begin);
    EXPECT_LE(m.right_begin, m.right_end);
    EXPECT_LE(m.right_end, right_len);
    ASSERT_NE(m.tuples, nullptr);
    const search::tuple* last = nullptr;
    for (const search::tuple* t = m.tuples; t; t = t->next) {
        const int64_t rb = t->right_end - t->size, le = t->right_end - t->diag, lb = le - t->size;
        EXPECT_GE(t->size, 0);
        EXPECT_LE(m.left_begin, lb);
        EXPECT_LE(le, m.left_end);
        EXPECT_LE(m.right_begin, rb);
        EXPECT_LE(t->right_end, m.right_end);
        if (last) {
            EXPECT_GE(rb - last->right_end, 0) << "right gap between consecutive tuples";
            EXPECT_GE(lb - (last->right_end - last->diag), 0) << "left gap between consecutive tuples";
        }
        last = t;
    }
    EXPECT_LE(std::abs((m.right_begin - m.left_begin) - m.tuples->diag), band);
    EXPECT_LE(std::abs((m.right_end - m.left_end) - last->diag), band);
}

} // namespace search_test
