// Shared pieces of the align tests: a fixture that sets the scoring values and restores them, letter
// encoding, hand-built MAs, and a recorder that keeps every step of a path.
#pragma once

#include "align/align.h"
#include "align/engine.h"
#include "driver/driver.h"
#include "input/input.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/stats.h"
#include "testkit/testkit.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace align_test {

using namespace tarvik;

// Letter indexes of a text over the 32-letter alphabet.
inline std::vector<uint8_t> encode(const std::string& s) {
    std::vector<uint8_t> v;
    for (char c : s) {
        const char* p = std::strchr(input::alphabet, c);
        EXPECT_TRUE(p && c) << "not a letter: " << c;
        v.push_back(static_cast<uint8_t>(p ? p - input::alphabet : 6));
    }
    return v;
}

// Sets the matrix, gap costs and delta for a test; the values of the process are restored afterwards.
class scoring_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_p_ = driver::gp();
        auto& v = driver::gv_mutable();
        std::memcpy(saved_matrix_, v.gv_matrix, sizeof saved_matrix_);
        saved_max_cost_ = v.gv_max_cost;
        saved_delta_ = v.gv_delta;
        saved_tri_pair_freq_ = v.gv_tri_pair_freq;
        set_scores({5, -4, -3, -4}, -16, -4, 6);
    }
    void TearDown() override {
        driver::gp_mutable() = saved_p_;
        auto& v = driver::gv_mutable();
        std::memcpy(v.gv_matrix, saved_matrix_, sizeof saved_matrix_);
        v.gv_max_cost = saved_max_cost_;
        v.gv_delta = saved_delta_;
        v.gv_tri_pair_freq = saved_tri_pair_freq_;
    }
    // costs: match, transversion, transition, other.
    static void set_scores(const std::array<int64_t, 4>& costs, int64_t open, int64_t extend, int64_t delta) {
        auto& v = driver::gv_mutable();
        stats::build_matrix_from_costs(costs, v);
        v.gv_delta = delta;
        auto& p = driver::gp_mutable();
        p.gp_costs = costs;
        p.gp_gap_open = open;
        p.gp_gap_extend = extend;
    }

  private:
    driver::run_parameters saved_p_;
    int64_t saved_matrix_[32][32] = {};
    int64_t saved_max_cost_ = 0;
    int64_t saved_delta_ = 0;
    std::vector<double> saved_tri_pair_freq_;
    std::vector<int64_t> saved_chunksize_;
};

// The parts the statistics pass and the filter work on: a hit state whose pools the MAs' tuples come from
// and whose list the filter prunes, and the trinucleotide counts; MAs made by make_ma are released with it.
struct work_record {
    std::unique_ptr<search::hits> f = std::make_unique<search::hits>();
    align::trinucleotide_counts tri;
    int64_t helper_time = 0; // the filter's helpers' processor time
    std::vector<search::ma_record*> owned;
    work_record() { f->scores = &testkit::current_scoring(); }
    ~work_record() {
        for (search::ma_record* m : owned)
            search::free_ma(*f, m);
    }
    work_record(const work_record&) = delete;
    work_record& operator=(const work_record&) = delete;
};

// A tuple given by its begins and size (0-based).
struct segment {
    int64_t left_begin, right_begin, size;
};

// An MA over [left_begin, left_end) x [right_begin, right_end) with the given tuples, its tuples taken from
// the record's pool. `own`: released by the work record (false when the code under test frees it).
inline search::ma_record* make_ma(work_record& w, int64_t left_begin, int64_t right_begin, int64_t left_end,
                                  int64_t right_end, const std::vector<segment>& tuples, bool own = true) {
    auto* ma = new search::ma_record;
    ma->left_begin = left_begin;
    ma->right_begin = right_begin;
    ma->left_end = left_end;
    ma->right_end = right_end;
    search::tuple* last = nullptr;
    for (const segment& s : tuples) {
        search::tuple* t =
            search::create_tuple(*w.f, s.right_begin + s.size, s.right_begin - s.left_begin, s.size);
        (last ? last->next : ma->tuples) = t;
        last = t;
    }
    if (own)
        w.owned.push_back(ma);
    return ma;
}

// One step of a path as a recorder sees it.
struct step {
    char kind;    // 'M' pair, 'L'/'l' left gap letter opening/extending, 'R'/'r' right gap letter
    int64_t P, Q; // positions (the side without a letter holds -1)
    uint8_t x, y;
};

// Keeps every step; path() spells the kinds.
struct capture_recorder {
    static constexpr align::family_names names = {"capture_begin", "capture_between", "capture_end",
                                                  "capture_bk_between", "capture_bk_end"};
    std::vector<step> steps;
    void pair(uint8_t x, int64_t P, uint8_t y, int64_t Q) { steps.push_back({'M', P, Q, x, y}); }
    void gap_left(uint8_t x, int64_t P, bool opening) { steps.push_back({opening ? 'L' : 'l', P, -1, x, 0}); }
    void gap_right(uint8_t y, int64_t Q, bool opening) {
        steps.push_back({opening ? 'R' : 'r', -1, Q, 0, y});
    }
    std::string path() const {
        std::string s;
        for (const step& st : steps)
            s += st.kind;
        return s;
    }
};

// Captured text of a FILE* writer.
class captured_stream {
  public:
    captured_stream() : f_(std::tmpfile()) {}
    ~captured_stream() {
        if (f_)
            std::fclose(f_);
    }
    captured_stream(const captured_stream&) = delete;
    captured_stream& operator=(const captured_stream&) = delete;
    FILE* get() { return f_; }
    std::string text() {
        std::fflush(f_);
        std::string s;
        std::rewind(f_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0)
            s.append(buf, n);
        return s;
    }

  private:
    FILE* f_;
};

} // namespace align_test
