// Hand-built alignment lists for the grouping tests: alignments made of one or more tuples, linked into
// a grouping record's list, with the run values the sweep reads set for the test and restored afterwards.
#pragma once

#include "driver/driver.h"
#include "group/group.h"
#include "search/search.h"
#include "seed/seed.h"
#include "testkit/testkit.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace grouptest {

using tarvik::search::ma_record;
using tarvik::search::tuple;

// A gap-free piece: [left_begin, left_begin + size) against [right_begin, right_begin + size).
struct piece {
    int64_t left_begin, right_begin, size;
};

// One alignment: its pieces in chain order, its score and second-file chunk.
struct alignment_plan {
    std::vector<piece> pieces;
    int64_t score;
    int64_t right_chunk = 0;
};

// The parts the grouping works on, with a hand-built list in the hit state; frees what is left of the list
// at the end. Its second file is long enough for any position (the sweeps read only its size).
class strand {
  public:
    tarvik::input::dnafile second;
    tarvik::search::hits f;
    tarvik::align::trinucleotide_counts tri;
    tarvik::group::state g;

    void regroup() { tarvik::group::regroup_strand(f, tri, g); }

    strand() {
        second.size = int64_t{1} << 40;
        f.files = {&second, &second};
        f.scores = &testkit::current_scoring();
    }
    strand(const strand&) = delete;
    strand& operator=(const strand&) = delete;

    ~strand() {
        for (ma_record* a = f.list_ma_head; a != nullptr;) {
            ma_record* nx = a->next;
            tarvik::search::free_ma(f, a);
            a = nx;
        }
    }

    ma_record* add(const alignment_plan& s) {
        ma_record* a = new ma_record;
        tuple* last = nullptr;
        for (const piece& p : s.pieces) {
            tuple* t =
                tarvik::search::create_tuple(f, p.right_begin + p.size, p.right_begin - p.left_begin, p.size);
            (last == nullptr ? a->tuples : last->next) = t;
            last = t;
        }
        const piece& first = s.pieces.front();
        const piece& back = s.pieces.back();
        a->left_begin = first.left_begin;
        a->right_begin = first.right_begin;
        a->left_end = back.left_begin + back.size;
        a->right_end = back.right_begin + back.size;
        a->score = s.score;
        a->right_chunk = s.right_chunk;
        if (f.list_ma_tail == nullptr)
            f.list_ma_head = a;
        else
            f.list_ma_tail->next = a;
        f.list_ma_tail = a;
        return a;
    }

    std::vector<ma_record*> list() const {
        std::vector<ma_record*> v;
        for (ma_record* a = f.list_ma_head; a != nullptr; a = a->next)
            v.push_back(a);
        return v;
    }
};

// Run values of a default run (M = 5, gv_delta = 6).
class sweep_values : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& v = tarvik::driver::gv_mutable();
        saved_max_cost_ = v.gv_max_cost;
        saved_delta_ = v.gv_delta;
        saved_params_ = tarvik::driver::gp();
        v.gv_max_cost = 5;
        v.gv_delta = 6;
    }
    void TearDown() override {
        auto& v = tarvik::driver::gv_mutable();
        v.gv_max_cost = saved_max_cost_;
        v.gv_delta = saved_delta_;
        tarvik::driver::gp_mutable() = saved_params_;
    }
    static void set_windows(int64_t lo, int64_t hi, double coef) {
        auto& p = tarvik::driver::gp_mutable();
        p.gp_window_min = lo;
        p.gp_window_max = hi;
        p.gp_window_coef = coef;
    }

  private:
    int64_t saved_max_cost_ = 0, saved_delta_ = 0;
    tarvik::driver::run_parameters saved_params_;
};

} // namespace grouptest
