// Usage text: byte-exact against the committed expected text, and showing current values.
#include "driver/driver.h"
#include "seed/seed.h"
#include "testkit/testkit.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Renders usage text into memory and compares it with expected files from the test data. Both
// writers share one signature, so text_of can take either as a function pointer. Default
// parameters must reproduce the files exactly; for changed parameters the expected text is derived
// from the same file by replacing single values, which also proves that nothing else moves.
std::string text_of(void (*write)(FILE*, const tarvik::driver::run_parameters&),
                    const tarvik::driver::run_parameters& p) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    write(f, p);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

std::string usage_of(const tarvik::driver::run_parameters& p) {
    return text_of(tarvik::driver::write_usage, p);
}

// Replaces the one occurrence of `from` in `text`.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced, so callers must pass enough surrounding text to make it
    // the right one. A missing match is reported with the searched text, and the string comes back
    // unchanged.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(Usage, DefaultTextMatchesTheExpectedFile) {
    const std::string expected = testkit::read_file(testkit::data_path("usage.txt"));
    // Without this, an empty expected text would match an empty output.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(usage_of(tarvik::driver::run_parameters{}), expected);
}

// The extension block follows the classic text as its own piece, so the classic text stays as it is.
TEST(Usage, ExtensionBlockMatchesTheExpectedFile) {
    const std::string expected = testkit::read_file(testkit::data_path("usage_extensions.txt"));
    const std::string block =
        text_of(tarvik::driver::write_extension_usage, tarvik::driver::run_parameters{});
    EXPECT_EQ(block, expected);
    // An empty block is accepted when the expected file is empty too. Otherwise rfind with
    // position 0 can match only at the very start, which makes it a prefix test.
    if (!block.empty()) {
        EXPECT_EQ(block.rfind("* Extensions :\n", 0), 0u);
    }
}

TEST(Usage, ShowsCurrentValues) {
    const std::string expected = testkit::read_file(testkit::data_path("usage.txt"));
    tarvik::driver::run_parameters p;
    p.gp_xdrop = 30;
    p.gp_evalue = 0.001;
    p.gp_entropy = 1.5;
    p.gp_max_ungapped = 7;
    p.gp_selected_chunk = 2;
    p.gp_tandem_distance = 9;
    p.gp_hit_criterion = 1;
    p.gp_trim = 0.5;
    p.gp_alpha = 10;
    p.gp_indel = 12;
    p.gp_mutation = 30;
    p.gp_window_min = 1;
    p.gp_window_max = 2;
    p.gp_window_coef = 2.5;
    tarvik::seed::pattern_error err;
    // Parsing stores the patterns in p, so it has to succeed before the usage is rendered.
    ASSERT_TRUE(tarvik::seed::parse_patterns("####,#@#@#", p, err));
    std::string want = expected;
    want = replace_once(want, "(default 25)\n", "(default 30)\n");
    want = replace_once(want, "(default 10)\n", "(default 0.001)\n");
    // This value is shown with two decimals, so 1.5 is expected as 1.50.
    want = replace_once(want, "(default 2.80)", "(default 1.50)");
    want = replace_once(want, "(default 1000000)", "(default 7)");
    want = replace_once(want, "file (default 0)", "file (default 2)");
    want = replace_once(want, "(default 16 bp)", "(default 9 bp)");
    want = replace_once(want, "\"###-#@-##@##,###--#-#--#-###\")", "\"####,#@#@#\")");
    want = replace_once(want, "a hit (default 2)", "a hit (default 1)");
    // The E-value replacement above has already put another "(default 0.001)" into the text, so
    // the following "-a" is needed to pick the trim value.
    want = replace_once(want, "(default 0.001)\n      -a", "(default 0.5)\n      -a");
    want = replace_once(want, "(default 5%)", "(default 10%)");
    want = replace_once(want, "(default 8%)", "(default 12%)");
    want = replace_once(want, "(default 25%)", "(default 30%)");
    want = replace_once(want, "<64,65536>", "<1,2>");
    want = replace_once(want, "alignments (default 16)", "alignments (default 2.5)");
    EXPECT_EQ(usage_of(p), want);
}

} // namespace
