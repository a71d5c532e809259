// The reader on every kind of input: blocks of a large plain file, gzip files, pipes; each must give the
// record that the plain file gives.
#include "input/input.h"
#include "reader_fixture.h"
#include "testkit/testkit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tarvik::input::create_data;
using tarvik::input::dnafile;

namespace {

// Checks that create_data fills the same record whatever carries the bytes: a plain file, a gzip
// file, a FIFO or an inherited pipe. The large plain file is first compared with expectations
// computed from the pieces it was built from. The comparison tests then read a text from a plain
// file as the reference and hold the other route against it with expect_same_content. The last two
// tests cover a whole program run and the exits on damaged or empty input, where the reader ends
// the process and so runs in a child.
constexpr size_t block = size_t{1} << 20; // the reader's block size, so that the cases straddle blocks

// A file of three records laid out so that a header, a CR LF pair and a letter run cross block borders.
struct large_case {
    std::string text;
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
    std::string letters;
    std::string warning; // with "@" for the path
};

// Builds the text piece by piece, using its current length to put chosen bytes on block borders.
// The expected fields come from the same pieces, so changing a length here keeps them right, but
// may move a border away from the spot it is meant to hit.
large_case make_large_case() {
    testkit::rng r(11);
    large_case c;
    // Four bytes of header, block - 12 letters and a line feed make block - 7 bytes, so the next
    // header has 7 bytes in the first block and 13 in the second.
    const std::string a = testkit::random_dna(r, block - 12);
    c.text = ">r1\n" + a + "\n";
    c.text += ">second record\tname\n"; // starts 7 bytes before the first border
    // The length is chosen to end the text at 2 * block - 1 bytes. The '\r' then fills the second
    // block and its '\n' opens the third, so the reader has to carry the line end over the border.
    const std::string b = testkit::random_dna(r, 2 * block - 1 - c.text.size());
    c.text += b + "\r\n";  // the '\r' is the last byte of the second block
    c.text += "GGXGG\r\n"; // Unix line 6, column 3
    const std::string d = testkit::random_dna(r, block + block / 5);
    c.text += ">r3\n" + d.substr(0, 1000) + "\n" + d.substr(1000) + "\n"; // crosses the third border
    c.names = {"r1", "second_record_name", "r3"};
    // The second record holds b and the four G around the dropped X, hence the 4 added.
    c.sizes = {static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size() + 4),
               static_cast<int64_t>(d.size())};
    c.letters = a + b + "GGGG" + d;
    c.warning = "* Warning : file \"@\" : invalid character 'X' (\"0x58\") on Unix line 6 (Windows line 3), "
                "column 3 (ignored and not reported anymore on this file)\n";
    return c;
}

std::string with_path(const std::string& s, const std::string& path) {
    std::string o = s;
    const size_t at = o.find('@');
    if (at != std::string::npos)
        o.replace(at, 1, path);
    return o;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text. The gzip path begins with the plain path, so
    // searching from the same place again would find the replacement itself and never end.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Reads `bytes` through a FIFO written by a second thread.
std::string read_through_fifo(const testkit::temp_dir& dir, const std::string& bytes, dnafile& f) {
    // The FIFO has a fixed name and a test may call this several times with one directory, so the
    // old one is removed first; mkfifo fails on an existing path.
    const std::string fifo = dir.path() + "/pipe";
    ::unlink(fifo.c_str());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened too, and a large text does not fit in
    // the pipe. Writer and reader must therefore run at the same time.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            // A write to a pipe may take only part of the bytes, so the loop goes on from the
            // count already written.
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // Closing the write end is what lets the reader see the end of the input.
        if (fd >= 0)
            ::close(fd);
    });
    std::string err = input_test::read_capturing(fifo, f);
    // The thread uses fifo and bytes by reference, so it has to finish before this function
    // returns.
    writer.join();
    return err;
}

TEST(ReaderSources, LargePlainFileAcrossBlockBorders) {
    const large_case c = make_large_case();
    testkit::temp_dir dir;
    const std::string path = dir.write("large.fa", c.text);
    dnafile f;
    EXPECT_EQ(input_test::read_capturing(path, f), with_path(c.warning, path));
    EXPECT_EQ(f.chunkname, c.names);
    EXPECT_EQ(f.chunksize, c.sizes);
    EXPECT_EQ(f.chunkstart, (std::vector<int64_t>{0, c.sizes[0], c.sizes[0] + c.sizes[1]}));
    EXPECT_EQ(input_test::letters_of(f), c.letters);
}

TEST(ReaderSources, GzipEqualsPlain) {
    // The texts cover a dropped empty record, letters before the first header with Windows line
    // ends and an invalid character, and the large text.
    const std::vector<std::string> texts = {
        ">a\nACGT\n>b\n>c\nGG\n",
        "AC\n>x y\r\nACNGTU\r\nacgtn\r\n>z\nA*CG\n",
        make_large_case().text,
    };
    testkit::temp_dir dir;
    for (size_t k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE("text " + std::to_string(k));
        dnafile plain, packed;
        const std::string plain_path = dir.write("p.fa", texts[k]);
        const std::string gz_path = dir.path() + "/p.fa.gz";
        input_test::write_gzip(gz_path, {texts[k]});
        const std::string e1 = input_test::read_capturing(plain_path, plain);
        const std::string e2 = input_test::read_capturing(gz_path, packed);
        input_test::expect_same_content(plain, packed);
        EXPECT_EQ(replace_all(e1, plain_path, gz_path), e2); // the same warnings at the same places
    }
}

TEST(ReaderSources, GzipOfSeveralMembersEqualsTheirConcatenation) {
    testkit::temp_dir dir;
    // The first member ends inside record a, so its 6 letters and the 2 that open the next member
    // must join into one chunk of 8.
    const std::string part1 = ">a\nACGTAC", part2 = "GT\n>b\nTTTT\n";
    const std::string gz_path = dir.path() + "/m.fa.gz";
    input_test::write_gzip(gz_path, {part1, part2});
    dnafile plain, packed;
    create_data(dir.write("m.fa", part1 + part2), plain);
    create_data(gz_path, packed);
    input_test::expect_same_content(plain, packed);
    EXPECT_EQ(packed.chunksize, (std::vector<int64_t>{8, 4}));
}

TEST(ReaderSources, PipeEqualsPlain) {
    const large_case c = make_large_case();
    const std::vector<std::string> texts = {">a\nACGT\n>b\n>c\nGG\n", "ACGT\nTT\n", c.text};
    testkit::temp_dir dir;
    for (size_t k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE("text " + std::to_string(k));
        dnafile plain, piped;
        const std::string plain_path = dir.write("p.fa", texts[k]);
        const std::string e1 = input_test::read_capturing(plain_path, plain);
        const std::string e2 = read_through_fifo(dir, texts[k], piped);
        // A file without a header is named by its path, which differs here.
        if (plain.chunkname.size() == 1 && plain.chunkname[0] == plain_path)
            plain.chunkname[0] = dir.path() + "/pipe";
        input_test::expect_same_content(plain, piped);
        // The large text is the one of the three that causes a warning. Its full message is
        // checked for both routes, since comparing records says nothing about standard error.
        if (k == 2) {
            EXPECT_EQ(e1, with_path(c.warning, plain_path));
            EXPECT_EQ(e2, with_path(c.warning, dir.path() + "/pipe"));
        }
    }
}

TEST(ReaderSources, GzipThroughPipeEqualsPlain) {
    const std::string text = make_large_case().text;
    testkit::temp_dir dir;
    // The FIFO's name does not end in .gz, so the reader has to recognise the compression from the
    // bytes, on a stream that cannot be rewound.
    const std::string gz_path = dir.path() + "/g.fa.gz";
    input_test::write_gzip(gz_path, {text});
    dnafile plain, piped;
    create_data(dir.write("g.fa", text), plain);
    read_through_fifo(dir, testkit::read_file(gz_path), piped);
    input_test::expect_same_content(plain, piped);
}

TEST(ReaderSources, InheritedPipeDescriptorByPath) {
    // The way /dev/stdin reaches the reader: a path that names an open pipe.
    const std::string text = ">a\nACGT\n>b\nGGCC\n";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // No other thread is reading yet, so this works only because the text is small enough for the
    // pipe to hold. The write end is then closed so that the reader finds the end.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    dnafile piped, plain;
    create_data("/dev/fd/" + std::to_string(fds[0]), piped);
    ::close(fds[0]);
    testkit::temp_dir dir;
    create_data(dir.write("s.fa", text), plain);
    input_test::expect_same_content(plain, piped);
}

TEST(ReaderSources, WholeRunGivesTheSameOutputForGzipAndPipe) {
    const std::string first = std::string(TARVIK_SOURCE_DIR) + "/examples/first.fa";
    const std::string second = std::string(TARVIK_SOURCE_DIR) + "/examples/second.fa";
    testkit::temp_dir dir;
    const std::string packed = dir.path() + "/first.fa.gz";
    input_test::write_gzip(packed, {testkit::read_file(first)});
    const testkit::run_result plain = testkit::run_tarvik({"-d", "2", first, second});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Makes sure that the reference run found a match; otherwise the comparisons below could pass
    // on two outputs without results.
    ASSERT_NE(plain.out.find("alpha_sample_one\talpha_copy_forward_strand"), std::string::npos);

    const testkit::run_result gz = testkit::run_tarvik({"-d", "2", packed, second});
    EXPECT_EQ(gz.status, 0) << gz.err;
    EXPECT_EQ(gz.out, plain.out);

    // The second file arrives through an inherited pipe named /dev/fd/N, as with <(zcat second.fa.gz).
    // The bytes fit in the pipe, so they are written and the write end closed before the run starts.
    const std::string bytes = testkit::read_file(second);
    // A Linux pipe holds 65536 bytes by default. A larger file would block the write below for
    // ever, as nothing reads until the run starts.
    ASSERT_LT(bytes.size(), 60000u);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    // The child process inherits the descriptor under the same number, so the path names the same
    // pipe there. The read end stays open here until the run is over.
    const testkit::run_result piped =
        testkit::run_tarvik({"-d", "2", first, "/dev/fd/" + std::to_string(fds[0])});
    ::close(fds[0]);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, plain.out);
}

TEST(ReaderSourcesDeathTest, DamagedGzipAndEmptyStreams) {
    testkit::temp_dir dir;
    testkit::rng r(3);
    // Random letters compress poorly, so the gzip file is long enough for half and a third of its
    // size to fall well inside the compressed data.
    const std::string text = testkit::fasta({{"a", testkit::random_dna(r, 200000)}});
    const std::string whole = dir.path() + "/whole.gz";
    input_test::write_gzip(whole, {text});
    const std::string bytes = testkit::read_file(whole);
    // One record serves all the cases, because each create_data call below runs in a child process
    // and leaves this copy untouched.
    dnafile f;
    {
        SCOPED_TRACE("truncated");
        const std::string path = dir.write("cut.fa.gz", bytes.substr(0, bytes.size() / 2));
        EXPECT_EXIT(create_data(path, f), testing::ExitedWithCode(1),
                    input_test::exactly("* Error : unable to read \"" + path +
                                        "\": damaged gzip data (unexpected end of file) \n"));
    }
    {
        SCOPED_TRACE("corrupted");
        std::string bad = bytes;
        // XOR with a nonzero value changes every one of the 64 bytes. Which fault is noticed first
        // depends on the data, so the pattern below accepts any reason in the brackets.
        for (size_t k = bad.size() / 3; k < bad.size() / 3 + 64; ++k)
            bad[k] = static_cast<char>(bad[k] ^ 0x5a);
        const std::string path = dir.write("bad.fa.gz", bad);
        EXPECT_EXIT(create_data(path, f), testing::ExitedWithCode(1),
                    "^\\* Error : unable to read \"" + path + "\": damaged gzip data \\(.+\\) \n$");
    }
    {
        SCOPED_TRACE("empty stream");
        EXPECT_EXIT(create_data("/dev/null", f), testing::ExitedWithCode(1),
                    input_test::exactly("* Error : empty file \"/dev/null\"\n"));
    }
    {
        SCOPED_TRACE("gzip of headers only");
        const std::string path = dir.path() + "/h.fa.gz";
        // The stream does hold bytes, but no letter, and that counts as empty just like a file
        // without bytes.
        input_test::write_gzip(path, {">a\n>b\n"});
        EXPECT_EXIT(create_data(path, f), testing::ExitedWithCode(1),
                    input_test::exactly("* Error : empty file \"" + path + "\"\n"));
    }
}

} // namespace
