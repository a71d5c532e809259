// Helpers of the reader tests: reading a text through create_data, the stored letters as text, exact
// death-test patterns, gzip files.
#pragma once

#include "input/input.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

namespace input_test {

// The kept letters of a record, printed with the alphabet.
inline std::string letters_of(const tarvik::input::dnafile& f) {
    std::string s;
    for (int64_t k = 0; k < f.size; ++k)
        s += tarvik::input::alphabet[f.data[k]];
    return s;
}

// Reads `path`, returning what the reader wrote on standard error.
inline std::string read_capturing(const std::string& path, tarvik::input::dnafile& f) {
    testing::internal::CaptureStderr();
    tarvik::input::create_data(path, f);
    return testing::internal::GetCapturedStderr();
}

// A pattern that matches exactly `text` and nothing around it.
inline std::string exactly(const std::string& text) {
    std::string re = "^";
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            re += '\\';
        re += c;
    }
    return re + "$";
}

// Writes `content` gzip-compressed (one member per element) to `path`.
inline void write_gzip(const std::string& path, const std::vector<std::string>& members) {
    std::string all;
    for (const auto& m : members) {
        z_stream zs{};
        ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string out(deflateBound(&zs, m.size()) + 64, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.data()));
        zs.avail_in = static_cast<uInt>(m.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        all += out;
    }
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(all.data(), 1, all.size(), fp), all.size());
    std::fclose(fp);
}

// Every field that the reader fills, except the file name.
inline void expect_same_content(const tarvik::input::dnafile& a, const tarvik::input::dnafile& b) {
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.nbchunks, b.nbchunks);
    EXPECT_EQ(a.chunkname, b.chunkname);
    EXPECT_EQ(a.chunkstart, b.chunkstart);
    EXPECT_EQ(a.chunksize, b.chunksize);
    EXPECT_EQ(a.nucleotide_count, b.nucleotide_count);
    EXPECT_EQ(a.trinucleotide_count, b.trinucleotide_count);
}

} // namespace input_test
