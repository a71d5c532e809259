// The reader on plain files: chunk rules, header names, composition counts, warnings and errors.
#include "input/input.h"
#include "reader_fixture.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using tarvik::input::create_data;
using tarvik::input::dnafile;

namespace {

// Pins down how create_data turns a plain FASTA text into a record: which chunks it keeps, what it
// calls them, how it counts the composition and what it writes on standard error. The tests are
// mostly tables of cases; each case is written to a temporary file, read, and compared field by
// field. Paths are known only at run time, so the tables hold placeholders that are filled in just
// before the comparison. Inputs that make the reader exit are run in child processes by the death
// tests at the end.
constexpr const char* path_name = "<path>"; // stands for the file's own path in the expected names

// One text with the record expected from it. The names, starts and sizes run in parallel, one
// entry for each kept chunk, and letters joins all the kept chunks. A case that gives no warnings
// expects standard error to stay empty.
struct layout_case {
    const char* name;
    std::string text;
    std::vector<std::string> names;
    std::vector<int64_t> starts, sizes;
    std::string letters;
    std::string warnings = {}; // "@" stands for the path
};

// s with every "@" replaced by the path.
std::string with_path(std::string s, const std::string& path) {
    for (size_t at; (at = s.find('@')) != std::string::npos;)
        s.replace(at, 1, path);
    return s;
}

TEST(Reader, ChunkLayout) {
    // Longer than the limit of 1024 characters, so the expected name is a true cut.
    const std::string long_name(2000, 'h');
    // Starts count stored letters, not file positions: once the empty b is dropped from a, b, c,
    // chunk c starts at 4, right after ACGT. Letters before the first header are not stored, but
    // they still keep a file from counting as empty. That is why "ACGT" followed by a bare header
    // gives one chunk of size 0 named by the path and a warning, not the empty-file error. A lone
    // CR ends a line just as LF does.
    const layout_case cases[] = {
        {"no header: one chunk named by the path", "ACGT\nacgt\n", {path_name}, {0}, {8}, "ACGTacgt"},
        {"empty record in the middle is dropped",
         ">a\nACGT\n>b\n>c\nGG\n",
         {"a", "c"},
         {0, 4},
         {4, 2},
         "ACGTGG"},
        {"empty first record is dropped", ">a\n>b\nAC\n", {"b"}, {0}, {2}, "AC"},
        {"empty last record is not counted", ">a\nAC\n>b\n", {"a"}, {0}, {2}, "AC"},
        {"last header ended by the end of file", ">a\nAC\n>b", {"a"}, {0}, {2}, "AC"},
        {"blanks and tabs of a header become _", ">my seq\tx\nAC\n", {"my_seq_x"}, {0}, {2}, "AC"},
        {"the three markers", ">a\nA\n#b\nC\n:c\nG\n", {"a", "b", "c"}, {0, 1, 2}, {1, 1, 1}, "ACG"},
        {"markers inside a header are text", ">a>b:c#d\nAC\n", {"a>b:c#d"}, {0}, {2}, "AC"},
        {"empty header text", ">\nAC\n", {""}, {0}, {2}, "AC"},
        {"header capped at 1024 characters",
         ">" + long_name + "\nAC\n",
         {long_name.substr(0, 1024)},
         {0},
         {2},
         "AC"},
        {"letters before the first header are dropped, with a warning",
         "ACGT\n>x\nGG\n",
         {"x"},
         {0},
         {2},
         "GG",
         "* Warning : \"4 letters before the first header of \"@\" are ignored\" \n"},
        {"letters only before the only header",
         "ACGT\n>x\n",
         {path_name},
         {0},
         {0},
         "",
         "* Warning : \"4 letters before the first header of \"@\" are ignored\" \n"},
        {"one letter before the first header, counted once per file",
         "A \n\n>x\nGG\n>y\nCC\n",
         {"x", "y"},
         {0, 2},
         {2, 2},
         "GGCC",
         "* Warning : \"1 letter before the first header of \"@\" is ignored\" \n"},
        {"Windows line ends", ">a b\r\nAC\r\nGT\r\n>c\r\nT\r\n", {"a_b", "c"}, {0, 4}, {4, 1}, "ACGTT"},
        {"old Mac line ends", ">a\rAC\rGT\r", {"a"}, {0}, {4}, "ACGT"},
        {"blanks and tabs inside sequence lines", ">a\nA C\tG \n", {"a"}, {0}, {3}, "ACG"},
        {"sequence without final line end", ">a\nACG", {"a"}, {0}, {3}, "ACG"},
        {"all 32 letters keep their case",
         ">a\nACGTRYNUKWSMVHDB\nacgtrynukwsmvhdb\n",
         {"a"},
         {0},
         {32},
         "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb"},
    };
    testkit::temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("in.fa", c.text);
        dnafile f;
        // Compared in full, so an extra warning fails the case as surely as a missing one.
        const std::string err = input_test::read_capturing(path, f);
        EXPECT_EQ(err, with_path(c.warnings, path));
        EXPECT_EQ(f.filename, path);
        std::vector<std::string> names = c.names;
        // A file without a usable header is named by its path, which exists only after dir.write,
        // so the placeholder is swapped on a copy of the expected names.
        for (auto& n : names)
            if (n == path_name)
                n = path;
        EXPECT_EQ(f.nbchunks, static_cast<int64_t>(names.size()));
        EXPECT_EQ(f.chunkname, names);
        EXPECT_EQ(f.chunkstart, c.starts);
        EXPECT_EQ(f.chunksize, c.sizes);
        EXPECT_EQ(input_test::letters_of(f), c.letters);
        EXPECT_EQ(f.size, static_cast<int64_t>(c.letters.size()));
    }
}

// The first word of each header, the name the formats for other tools print.
TEST(Reader, FirstWordOfEachHeader) {
    const std::string long_word(2000, 'w');
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"words after a blank and a tab",
         ">CP003200.1 Klebsiella pneumoniae\tHS11286\nAC\n>b\nG\n",
         {"CP003200.1", "b"}},
        {"blanks before the word", ">  x y\nAC\n", {"x"}},
        {"underscores belong to the word", ">a_b c\nAC\n", {"a_b"}},
        {"a header of blanks keeps its name", "> \t\nAC\n", {"__"}},
        {"empty header", ">\nAC\n", {""}},
        {"no header: the path", "ACGT\n", {path_name}},
        {"dropped empty record", ">e mpty\n>kept one\nAC\n", {"kept"}},
        {"leading blanks, underscore inside the word", ">\t NC_000913.3\tE. coli\nAC\n", {"NC_000913.3"}},
        {"one per record, Windows line ends", ">a b\r\nAC\r\n>c\r\nT\r\n", {"a", "c"}},
        {"word capped with the header", ">" + long_word + " x\nAC\n", {long_word.substr(0, 1024)}},
    };
    testkit::temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("in.fa", c.text);
        dnafile f;
        // None of these texts has anything to warn about, so standard error must be empty.
        EXPECT_EQ(input_test::read_capturing(path, f), "");
        std::vector<std::string> words = c.words;
        for (auto& w : words)
            if (w == path_name)
                w = path;
        EXPECT_EQ(f.chunkword, words);
    }
}

// Reference composition: windows of three consecutive A/C/G/T/U letters within one record (ambiguous
// letters skipped, a header restarts the window), counted on the sequence and on its reverse complement.
struct composition {
    // Indexed by nucleotide code: A 0, C 1, G 2, and T or U 3.
    std::array<int64_t, 4> nuc = {};
    // A window of codes x, y, z is counted at 16x + 4y + z, so ACG is entry 6 and CGT is entry 27.
    std::array<int64_t, 64> tri = {};
};

// Counts the slow and plain way, as a yardstick for the reader. Each element of segments is one
// record, and no window reaches from one element into the next.
composition reference_composition(const std::vector<std::string>& segments) {
    composition c;
    auto code = [](char ch) {
        // Clearing bit 32 maps a small letter to its capital, so both cases share one code.
        switch (ch & ~32) {
        case 'A':
            return 0;
        case 'C':
            return 1;
        case 'G':
            return 2;
        case 'T':
        case 'U':
            return 3;
        default:
            return -1;
        }
    };
    for (const auto& seg : segments) {
        // The other letters are removed before any window is formed. The letters on both sides of
        // an N thus become neighbours, and ACNGT gives the windows ACG and CGT.
        std::vector<int> f;
        for (char ch : seg)
            if (code(ch) >= 0)
                f.push_back(code(ch));
        std::vector<int> r(f.rbegin(), f.rend());
        // With these codes the complement is 3 - x: A (0) pairs with T (3), and C (1) with G (2).
        // Together with the reversed order this gives the opposite strand.
        for (auto& x : r)
            x = 3 - x;
        for (const auto* s : {&f, &r}) {
            for (int x : *s)
                ++c.nuc[x];
            // The first full window ends at index 2, so a record with fewer than three usable
            // letters adds none.
            for (size_t k = 2; k < s->size(); ++k)
                ++c.tri[16 * (*s)[k - 2] + 4 * (*s)[k - 1] + (*s)[k]];
        }
    }
    return c;
}

TEST(Reader, CompositionCountsFoldBothStrands) {
    testkit::temp_dir dir;
    {
        SCOPED_TRACE("ACNGT: the N is skipped by the window");
        dnafile f;
        create_data(dir.write("a.fa", ">a\nACNGT\n"), f);
        std::array<int64_t, 64> tri{};
        // ACGT is its own reverse complement, so both strands give the same two windows and each
        // is counted twice.
        tri[16 * 0 + 4 * 1 + 2] = 2; // ACG, and its reverse complement CGT
        tri[16 * 1 + 4 * 2 + 3] = 2; // CGT, and ACG
        EXPECT_EQ(f.trinucleotide_count, tri);
        // The N is in no count: four letters on two strands make 8, two of each.
        EXPECT_EQ(f.nucleotide_count, (std::array<int64_t, 4>{2, 2, 2, 2}));
    }
    {
        SCOPED_TRACE("random records with ambiguous letters, U, lower case and letters before the header");
        testkit::rng r(7);
        // Repeating ACGT makes the plain letters more frequent, while N, R, Y, K and W bring in
        // letters that the windows skip. Every character is a valid letter, so all 300 of a
        // segment count towards the size.
        const char pool[] = "ACGTACGTACGTacgtNnRyUuKW";
        std::vector<std::string> segments(4);
        // The array's size includes the closing zero byte, which must not be drawn.
        for (auto& s : segments)
            for (int k = 0; k < 300; ++k)
                s += pool[r.below(sizeof pool - 1)];
        const std::string text =
            segments[0] + "\n>one\n" + segments[1] + "\n>two\n" + segments[2] + "\n" + segments[3] + "\n";
        dnafile f;
        create_data(dir.write("b.fa", text), f);
        // Records two and three segments make one record: the window runs on across the line end.
        const composition want = reference_composition({segments[0], segments[1], segments[2] + segments[3]});
        EXPECT_EQ(f.nucleotide_count, want.nuc);
        EXPECT_EQ(f.trinucleotide_count, want.tri);
        EXPECT_EQ(f.size, 900); // the 300 letters before the first header are counted but not kept
    }
}

struct warning_case {
    const char* name;
    std::string text;
    std::string letters;
    std::string warnings; // with "@" for the path
};

TEST(Reader, InvalidCharactersWarnOncePerByteValue) {
    const std::string tail = " (ignored and not reported anymore on this file)\n";
    const warning_case cases[] = {
        {"X reported once however often it occurs", ">a\nAXC\nXXG\nX\n", "ACG",
         "* Warning : file \"@\" : invalid character 'X' (\"0x58\") on Unix line 2 (Windows line 1), column "
         "2" +
             tail},
        {"each byte value reported at its first place", "AC\nGEX\nE1X\n", "ACG",
         "* Warning : file \"@\" : invalid character 'E' (\"0x45\") on Unix line 2 (Windows line 1), column "
         "2" +
             tail +
             "* Warning : file \"@\" : invalid character 'X' (\"0x58\") on Unix line 2 (Windows line 1), "
             "column 3" +
             tail +
             "* Warning : file \"@\" : invalid character '1' (\"0x31\") on Unix line 3 (Windows line 2), "
             "column 2" +
             tail},
        {"Windows line ends: third line is Unix line 5", ">a\r\nAC\r\nGXT\r\n", "ACGT",
         "* Warning : file \"@\" : invalid character 'X' (\"0x58\") on Unix line 5 (Windows line 3), column "
         "2" +
             tail},
        {"blanks and tabs move the column", "A \t*C\n", "AC",
         "* Warning : file \"@\" : invalid character '*' (\"0x2A\") on Unix line 1 (Windows line 1), column "
         "4" +
             tail},
        {"control byte shown by its code only, two wide",
         "A\x01"
         "C\n",
         "AC",
         "* Warning : file \"@\" : invalid character (\"0x 1\") on Unix line 1 (Windows line 1), "
         "column 2" +
             tail},
        {"NUL byte", std::string("A\0C\n", 4), "AC",
         "* Warning : file \"@\" : invalid character (\"0x 0\") on Unix line 1 (Windows line 1), column 2" +
             tail},
        {"byte above 127", "AC\xC3G\n", "ACG",
         "* Warning : file \"@\" : invalid character (\"0xC3\") on Unix line 1 (Windows line 1), "
         "column 3" +
             tail},
        {"DEL and the last printable byte",
         "A~\x7F"
         "C\n",
         "AC",
         "* Warning : file \"@\" : invalid character '~' (\"0x7E\") on Unix line 1 (Windows line 1), "
         "column 2" +
             tail +
             "* Warning : file \"@\" : invalid character (\"0x7F\") on Unix line 1 (Windows line 1), "
             "column 3" +
             tail},
        {"header lines are not checked", ">a X*\nAC\n", "AC", ""},
    };
    testkit::temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("w.fa", c.text);
        dnafile f;
        // Warnings come in the order in which the bytes first occur: in the second case E, X and
        // then 1, while the later E and X stay silent.
        const std::string err = input_test::read_capturing(path, f);
        EXPECT_EQ(err, with_path(c.warnings, path));
        // An invalid byte is left out and the letters around it join, so AXC is stored as AC.
        EXPECT_EQ(input_test::letters_of(f), c.letters);
    }
}

TEST(Reader, WarningsAreFreshForEveryFile) {
    testkit::temp_dir dir;
    // Both files hold the same invalid byte. If the reader remembered it from the first file, the
    // second would give no warning.
    const std::string a = dir.write("a.fa", "AXC\n"), b = dir.write("b.fa", "GGX\n");
    dnafile fa, fb;
    // The blank after the number keeps "column 2" from also matching a column such as 20.
    EXPECT_NE(input_test::read_capturing(a, fa).find("column 2 "), std::string::npos);
    EXPECT_NE(input_test::read_capturing(b, fb).find("column 3 "), std::string::npos);
}

struct error_case {
    const char* name;
    std::string text;
    std::string message; // with "@" for the path
};

TEST(ReaderDeathTest, MalformedFilesEndWithStatusOne) {
    // A marker is accepted only as the first character of a line. A blank or a letter before it
    // makes it an error, and the column counts that blank too. A file without a single letter is
    // empty, whatever headers, blanks or invalid bytes it holds. In the last case the warning
    // comes before the error, and the pattern covers both messages.
    const error_case cases[] = {
        {"blank before the marker", " >a\nAC\n",
         "* Error : file \"@\" : invalid header char '>' on Unix line 1 (Windows line 1), column 2\n"},
        {"marker after letters, Windows line ends", "AC\r\nGT#x\r\n",
         "* Error : file \"@\" : invalid header char '#' on Unix line 3 (Windows line 2), column 3\n"},
        {"colon in a sequence line", ">a\nAC:\n",
         "* Error : file \"@\" : invalid header char ':' on Unix line 2 (Windows line 1), column 3\n"},
        {"only header lines", ">a\n>b\n#c\n", "* Error : empty file \"@\"\n"},
        {"no byte at all", "", "* Error : empty file \"@\"\n"},
        {"blank lines only", "\n \r\n\t\n", "* Error : empty file \"@\"\n"},
        {"only invalid characters", "XX\n",
         "* Warning : file \"@\" : invalid character 'X' (\"0x58\") on Unix line 1 (Windows line 1), column "
         "1 "
         "(ignored and not reported anymore on this file)\n* Error : empty file \"@\"\n"},
    };
    testkit::temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("bad.fa", c.text);
        dnafile f;
        // The reader ends the process on these inputs, so each call runs in a child. The message
        // holds brackets, dots and other pattern characters, which exactly() escapes so that they
        // match literally.
        EXPECT_EXIT(create_data(path, f), testing::ExitedWithCode(1),
                    input_test::exactly(with_path(c.message, path)));
    }
}

TEST(ReaderDeathTest, UnopenableAndUnreadablePaths) {
    testkit::temp_dir dir;
    dnafile f;
    // A missing file already fails when it is opened: errno 2 is ENOENT.
    const std::string missing = dir.path() + "/missing.fa";
    EXPECT_EXIT(create_data(missing, f), testing::ExitedWithCode(1),
                input_test::exactly("* Error : unable to open \"" + missing + "\": errno = 2 \n"));
    // A directory can be opened for reading, and only the read fails, with EISDIR (21 on Linux).
    // That is why this message says "read" and not "open".
    EXPECT_EXIT(create_data(dir.path(), f), testing::ExitedWithCode(1),
                input_test::exactly("* Error : unable to read \"" + dir.path() +
                                    "\": errno = 21 (Is a directory) \n"));
}

} // namespace
