// The quoting rule of texts taken from outside: every byte that could act on a terminal or break a line is
// shown as \xHH, well-formed UTF-8 text stays as it is.
#include "common/messages.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Messages, PrintableShowsControlBytesAndBrokenUtf8ByTheirCode) {
    const struct {
        const char* name;
        std::string text, shown;
    } cases[] = {
        {"plain ASCII", "r1/first.fa -o x", "r1/first.fa -o x"},
        {"line ends, tab, escape, bell", "a\nb\r\tc\x1b[31m\a", "a\\x0Ab\\x0D\\x09c\\x1B[31m\\x07"},
        {"NUL and DEL", std::string("x\0y\x7f", 4), "x\\x00y\\x7F"},
        {"two-byte letter", "g\xc3\xa9nome", "g\xc3\xa9nome"},
        {"C1 control in UTF-8 (CSI)",
         "a\xc2\x9b"
         "2J",
         "a\\xC2\\x9B2J"},
        {"first letter after the C1 range", "\xc2\xa0", "\xc2\xa0"},
        {"lone C1 byte",
         "a\x9b"
         "2J",
         "a\\x9B2J"},
        {"Latin-1 letter", "g\xe9nome", "g\\xE9nome"},
        {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"three-byte letter", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"cut three-byte sequence", "\xe2\x82", "\\xE2\\x82"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
        {"surrogate half", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"four-byte letter", "\xf0\x9f\xa7\xac", "\xf0\x9f\xa7\xac"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"continuation byte alone at the end", "ab\x80", "ab\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tarvik::common::printable(c.text), c.shown);
        // What the writer streams is the same text.
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        ASSERT_NE(out, nullptr);
        tarvik::common::write_printable(out, c.text);
        std::fclose(out);
        EXPECT_EQ(std::string(buffer, size), c.shown);
        std::free(buffer);
    }
}

} // namespace
