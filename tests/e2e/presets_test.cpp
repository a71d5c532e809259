// --preset: each preset's run is the run of the options it stands for (standard output byte for byte, the
// report but for its preset line), options after it override its values and options before it are
// overridden, and the report names the preset with its options.
#include "driver/driver.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testkit::run_tarvik;

// The run report without its preset line and the lines of processor and real time.
std::string report_without_preset(const std::string& err) {
    std::istringstream in(err);
    std::string kept, line;
    while (std::getline(in, line))
        if (line.rfind("  preset ", 0) != 0 && line.find("cpu-time") == std::string::npos &&
            line.find("real-time") == std::string::npos)
            kept += line + "\n";
    return kept;
}

// Copies at a few divergences on both strands, so that every preset finds alignments.
struct preset_fixture {
    testkit::temp_dir dir;
    std::string first, second;

    preset_fixture() {
        testkit::rng r(34);
        const std::string a = testkit::random_dna(r, 40000);
        auto copy = [&](size_t from, size_t n, double sub, double indel, bool reverse) {
            const std::string m = testkit::mutate(r, a.substr(from, n), sub, indel);
            return reverse ? testkit::reverse_complement(m) : m;
        };
        // One statement a piece, so that every compiler draws them in the same order.
        const std::string b6 = testkit::random_dna(r, 5000);
        const std::string b5 = copy(30000, 3000, 0.27, 0.08, false);
        const std::string b4 = testkit::random_dna(r, 6000);
        const std::string b3 = copy(15000, 4000, 0.18, 0.04, true);
        const std::string b2 = testkit::random_dna(r, 7000);
        const std::string b1 = copy(2000, 5000, 0.04, 0.01, false);
        first = dir.write("first.fa", testkit::fasta({{"a", a}}));
        second = dir.write("second.fa", testkit::fasta({{"b", b1 + b2 + b3 + b4 + b5 + b6}}));
    }

    testkit::run_result run(std::vector<std::string> options) const {
        options.insert(options.begin(), "-d");
        options.insert(options.begin() + 1, "2");
        options.push_back(first);
        options.push_back(second);
        return run_tarvik(options);
    }
};

std::vector<std::string> words_of(const tarvik::driver::preset& x) {
    return {x.words.begin(), x.words.end()};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Presets, EachRunsAsTheOptionsItStandsFor) {
    preset_fixture f;
    ASSERT_FALSE(tarvik::driver::presets().empty());
    for (const auto& x : tarvik::driver::presets()) {
        SCOPED_TRACE(x.name);
        const auto by_name = f.run({"--preset", x.name});
        const auto by_words = f.run(words_of(x));
        ASSERT_EQ(by_name.status, 0) << by_name.err;
        ASSERT_EQ(by_words.status, 0) << by_words.err;
        EXPECT_NE(by_name.out.find('\n'), by_name.out.rfind('\n')) << "no alignment found";
        EXPECT_EQ(by_name.out, by_words.out);
        EXPECT_EQ(report_without_preset(by_name.err), report_without_preset(by_words.err));
        // The report names it right under its heading, with options a shell can take again.
        const std::string line = "* Parameters\n  preset " + std::string(x.name) + " = " +
                                 tarvik::driver::preset_options(x) + "\n  seed[0]";
        EXPECT_NE(by_name.err.find(line), std::string::npos) << by_name.err;
        EXPECT_EQ(by_words.err.find("  preset "), std::string::npos);
    }
}

// A value of each option a preset may set, other than any preset's.
const std::map<std::string, std::string> other_values = {{"-p", "##@#-#@-##"}, {"-m", "12"}, {"-i", "3"},
                                                         {"-a", "7"},          {"-X", "33"}, {"-E", "5"}};

TEST(Presets, LaterOptionsOverrideAndEarlierOnesAreOverridden) {
    preset_fixture f;
    const std::vector<std::string> later = {"-X", "33", "-m", "12", "-p", "##@#-#@-##,#@##--#-##"};
    for (const auto& x : tarvik::driver::presets()) {
        SCOPED_TRACE(x.name);
        const auto after = f.run(std::vector<std::string>{"--preset", x.name} + later);
        const auto expanded = f.run(words_of(x) + later);
        ASSERT_EQ(after.status, 0) << after.err;
        EXPECT_EQ(after.out, expanded.out);
        EXPECT_NE(after.err.find("  x-drop cost = 33\n  mutation rate = 12%\n"), std::string::npos);
        // The options the preset sets, given before it with other values, give way to the preset's.
        std::vector<std::string> before;
        for (size_t k = 0; k + 1 < x.words.size(); k += 2) {
            const auto other = other_values.find(x.words[k]);
            ASSERT_NE(other, other_values.end()) << x.words[k];
            before.push_back(x.words[k]);
            before.push_back(other->second);
        }
        const auto overridden = f.run(before + std::vector<std::string>{"--preset", x.name});
        const auto alone = f.run({"--preset", x.name});
        EXPECT_EQ(overridden.out, alone.out);
        EXPECT_EQ(report_without_preset(overridden.err), report_without_preset(alone.err));
    }
}

} // namespace
