// Helpers of the seed tests: letters from text, seed lists installed for one test, the index reader.
#pragma once

#include "driver/driver.h"
#include "input/input.h"
#include "seed/seed.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace seedtest {

inline std::vector<uint8_t> letters(const std::string& text) {
    std::vector<uint8_t> out;
    for (unsigned char c : text) {
        const int8_t l = tarvik::input::letter_of_byte[c];
        EXPECT_GE(l, 0) << "not a letter: " << c;
        out.push_back(static_cast<uint8_t>(l));
    }
    return out;
}

// Installs seeds and parameters for one test and restores the previous run parameters afterwards.
class parameters_guard {
  public:
    parameters_guard() : saved_(tarvik::driver::gp_mutable()) {}
    ~parameters_guard() { tarvik::driver::gp_mutable() = saved_; }
    parameters_guard(const parameters_guard&) = delete;
    parameters_guard& operator=(const parameters_guard&) = delete;

    void seeds(const std::string& list) const {
        tarvik::seed::pattern_error err;
        testing::internal::CaptureStderr();
        const bool ok = tarvik::seed::parse_patterns(list, tarvik::driver::gp_mutable(), err);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << err.a << err.b << err.c;
    }
    void trim(double t) const { tarvik::driver::gp_mutable().gp_trim = t; }

  private:
    tarvik::driver::run_parameters saved_;
};

// The entries of an index table as plain values, to compare with a reference.
template <class V> std::vector<int64_t> plain(const V& v) {
    return std::vector<int64_t>(v.begin(), v.end());
}

// Positions of a key exactly as a scan reads them: none when keycode_first is negative or equals the next
// key's entry; otherwise from that index up to the first negative entry or the next key's entry.
inline std::vector<int64_t> read_positions(const tarvik::common::huge_vector<int64_t>& first,
                                           const tarvik::common::huge_vector<int64_t>& lc, int64_t key) {
    std::vector<int64_t> out;
    const int64_t e = first[key];
    if (e < 0)
        return out;
    const int64_t f = first[key + 1];
    if (e == f)
        return out;
    for (int64_t idx = e; f <= e || idx < f; ++idx) {
        if (idx >= static_cast<int64_t>(lc.size())) {
            ADD_FAILURE() << "group of key " << key << " runs off the position array";
            break;
        }
        if (lc[idx] < 0)
            break;
        out.push_back(lc[idx]);
    }
    return out;
}

} // namespace seedtest
