// Shared set-up of the output tests: two hand-built files, run parameters
// restored after each test, and hand-built alignment records whose letters really align.
#pragma once

#include "driver/driver.h"
#include "search/search.h"
#include "testkit/testkit.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace output_test {

using tarvik::search::ma_record;
using tarvik::search::tuple;

// Files of 1,000,000 letters each, so that e-values use m = n = 1e6:
//   first:  q1 (600000 letters, from 0), q2 (400000, from 600000)
//   second: t1 (500000, from 0), t2 (300000, from 500000), t3 (200000, from 800000)
inline tarvik::input::dnafile make_file(const std::vector<std::pair<std::string, int64_t>>& chunks,
                                        uint64_t seed) {
    tarvik::input::dnafile f;
    testkit::rng r(seed);
    for (const auto& [name, size] : chunks) {
        f.chunkname.push_back(name);
        f.chunkstart.push_back(f.size);
        f.chunksize.push_back(size);
        for (int64_t i = 0; i < size; ++i)
            f.data.push_back(static_cast<uint8_t>(r.below(4)));
        f.size += size;
    }
    f.nbchunks = static_cast<int64_t>(chunks.size());
    return f;
}

// Reverse complement of each chunk in its own place (A C G T, their lower-case forms and N only).
inline tarvik::common::huge_vector<uint8_t> reverse_complement_chunks(const tarvik::input::dnafile& f) {
    tarvik::common::huge_vector<uint8_t> rev(f.data.size());
    auto complement = [](uint8_t x) -> uint8_t {
        if (x < 4)
            return static_cast<uint8_t>(3 - x);
        if (x >= 16 && x < 20)
            return static_cast<uint8_t>(16 + 3 - (x - 16));
        return x;
    };
    for (int64_t c = 0; c < f.nbchunks; ++c) {
        const int64_t s = f.chunkstart[c], n = f.chunksize[c];
        for (int64_t i = 0; i < n; ++i)
            rev[s + i] = complement(f.data[s + n - 1 - i]);
    }
    return rev;
}

// Runs the test with the two files above and restores the run parameters afterwards.
class output_env : public testing::Test {
  protected:
    void SetUp() override {
        saved_parameters_ = tarvik::gp();
        first_ = make_file({{"q1", 600000}, {"q2", 400000}}, 11);
        second_ = make_file({{"t1", 500000}, {"t2", 300000}, {"t3", 200000}}, 23);
        auto& p = tarvik::driver::gp_mutable();
        p.gp_lambda = 0.17758;
        p.gp_k = 0.16214;
        p.gp_selected_chunk = 0;
        p.gp_max_ungapped = 1000000;
    }
    void TearDown() override { tarvik::driver::gp_mutable() = saved_parameters_; }

    tarvik::input::dnafile& first() { return first_; }
    tarvik::input::dnafile& second() { return second_; }
    const tarvik::input::file_pair& files() const { return files_; }
    static void set_sort(int64_t v) {
        auto& p = tarvik::driver::gp_mutable();
        p.gp_sort = v;
        p.gp_sort_group = v / 10;
        p.gp_sort_key = v % 10;
        p.gp_sort_chunk_key = v / 10;
    }

    // A record linked to nothing, with its positions (0-based, ends exclusive) and chunks.
    ma_record& make_ma(int64_t left_chunk, int64_t right_chunk, bool reverse, int64_t lb, int64_t le,
                       int64_t rb, int64_t re, int64_t score) {
        ma_record& a = records_.emplace_back();
        a.left_chunk = left_chunk;
        a.right_chunk = right_chunk;
        a.reverse = reverse ? 1 : 0;
        a.left_begin = lb;
        a.left_end = le;
        a.right_begin = rb;
        a.right_end = re;
        a.score = score;
        return a;
    }
    // Appends a gap-free segment [lb, lb + size) against [rb, rb + size) to the record's tuples.
    void add_tuple(ma_record& a, int64_t lb, int64_t rb, int64_t size) {
        tuple& t = tuples_.emplace_back();
        t.right_end = rb + size;
        t.diag = rb - lb;
        t.size = size;
        tuple** link = &a.tuples;
        while (*link)
            link = &(*link)->next;
        *link = &t;
    }
    // Copies the record's left strand letters [lb, lb + size) onto its right letters [rb, rb + size).
    void copy_segment(const ma_record& a, int64_t lb, int64_t rb, int64_t size) {
        if (first().data_rev.empty())
            first().data_rev = reverse_complement_chunks(first());
        const auto& left = a.reverse ? first().data_rev : first().data;
        const int64_t ls = first().chunkstart[a.left_chunk], rs = second().chunkstart[a.right_chunk];
        for (int64_t i = 0; i < size; ++i)
            second().data[rs + rb + i] = left[ls + lb + i] & 15;
    }
    // Changes the right letter facing left position lb + offset by a transition (or a transversion).
    void mutate_right(const ma_record& a, int64_t offset, bool transition) {
        uint8_t& x = second().data[second().chunkstart[a.right_chunk] + a.right_begin + offset];
        x = static_cast<uint8_t>(x ^ (transition ? 2 : 1));
    }
    // Links the records into a list in the given order and returns its first element.
    static ma_record* link(const std::vector<ma_record*>& order) {
        for (size_t i = 0; i + 1 < order.size(); ++i)
            order[i]->next = order[i + 1];
        if (!order.empty())
            order.back()->next = nullptr;
        return order.empty() ? nullptr : order.front();
    }

  private:
    tarvik::driver::run_parameters saved_parameters_;
    tarvik::input::dnafile first_, second_;
    tarvik::input::file_pair files_{&first_, &second_};
    std::deque<ma_record> records_;
    std::deque<tuple> tuples_;
};

// Everything a call writes to a stream, as text.
template <class F> std::string capture(F&& write) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    write(out);
    std::fclose(out);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1)
        parts.push_back(s.substr(from, at - from));
    parts.push_back(s.substr(from));
    return parts;
}

} // namespace output_test
