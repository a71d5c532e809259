// Malformed and awkward inputs given to the built binary: binary junk, NUL bytes, huge headers, records
// without letters, very long lines, mixed line ends, files that vanish or cannot be read, outputs that
// cannot be created or written, and inputs that arrive compressed or through a pipe. Every error ends with
// its exact message and status 1; no run that reported an error exits 0.
#include "testkit/testkit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

using testkit::run_result;
using testkit::run_tarvik;

const std::string examples = std::string(TARVIK_SOURCE_DIR) + "/examples";
const std::string usage = testkit::usage_text();

using testkit::driver_error;
using testkit::frame;

std::string leading_letters(int count, const std::string& path) {
    return "* Warning : \"" + std::to_string(count) + " letters before the first header of \"" + path +
           "\" are ignored\" \n";
}

std::string position(int line, int column) {
    return " on Unix line " + std::to_string(line) + " (Windows line " + std::to_string((line + 1) / 2) +
           "), column " + std::to_string(column);
}
std::string invalid_char(const std::string& path, unsigned char b, int line, int column) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%2X", static_cast<unsigned>(b));
    // A byte outside printable ASCII is shown by its code only.
    const std::string shown = b > ' ' && b < 0x7F ? "'" + std::string(1, static_cast<char>(b)) + "' " : "";
    return "* Warning : file \"" + path + "\" : invalid character " + shown + "(\"" + code + "\")" +
           position(line, column) + " (ignored and not reported anymore on this file)\n";
}

void write_gzip(const std::string& path, const std::string& text) {
    gzFile gz = gzopen(path.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(gz), Z_OK);
}

std::string dna(uint64_t seed, size_t n) {
    testkit::rng r(seed);
    return testkit::random_dna(r, n);
}

// Every byte value once, in order: control bytes and blanks on three lines ('\n' at 10, '\r' at 13),
// then '#' (35) in column 22 of the third line ends the read.
std::string junk_warnings(const std::string& path) {
    std::string w;
    for (int b = 0; b < 9; ++b) // byte 9 is a tab, a blank
        w += invalid_char(path, static_cast<unsigned char>(b), 1, b + 1);
    w += invalid_char(path, 11, 2, 1) + invalid_char(path, 12, 2, 2);
    for (int b = 14; b < 32; ++b)
        w += invalid_char(path, static_cast<unsigned char>(b), 3, b - 13);
    w += invalid_char(path, '!', 3, 20) + invalid_char(path, '"', 3, 21);
    return w;
}

const std::string too_small_first =
    "first file is too small to be indexed with the current seed(s). Please change the seed(s) with the "
    "\\'-p \\\"<seed pattern>\\\"\\' parameter";
const std::string too_small_second =
    "second file is too small to be processed with the current seed(s). Please change the seed(s) with the "
    "\\'-p \\\"<seed pattern>\\\"\\' parameter";

// One malformed file, given as the first or the second input next to a bundled example.
struct file_case {
    const char* name;
    std::string content;
    bool as_second;
    int status;
    // The expected standard error, from the file's path; for a run that goes on (status 0) only its start.
    std::string (*expected_err)(const std::string& path);
};

TEST(MalformedInput, FilesEndWithTheirExactMessage) {
    std::string all_bytes;
    for (int b = 0; b < 256; ++b)
        all_bytes += static_cast<char>(b);
    const std::string seq = dna(11, 300);
    const file_case cases[] = {
        {"every byte value", all_bytes, false, 1,
         [](const std::string& p) {
             return junk_warnings(p) + "* Error : file \"" + p + "\" : invalid header char '#'" +
                    position(3, 22) + "\n";
         }},
        {"NUL and high bytes among the letters",
         ">a\n" + seq.substr(0, 4) + '\0' + seq.substr(4, 4) + "\x01\xff\n" + seq.substr(8) + '\0' + "\n",
         true, 0,
         [](const std::string& p) {
             return invalid_char(p, 0, 2, 5) + invalid_char(p, 1, 2, 10) + invalid_char(p, 0xff, 2, 11);
         }},
        {"empty file", "", false, 1,
         [](const std::string& p) { return "* Error : empty file \"" + p + "\"\n"; }},
        {"records with no letter", ">a\n>b\n\n>c\n", true, 1,
         [](const std::string& p) { return "* Error : empty file \"" + p + "\"\n"; }},
        {"only '>' lines", ">\n>\n>\n", false, 1,
         [](const std::string& p) { return "* Error : empty file \"" + p + "\"\n"; }},
        {"blanks and line ends only", " \t\r\n\n\r ", false, 1,
         [](const std::string& p) { return "* Error : empty file \"" + p + "\"\n"; }},
        {"letters only before the first header", seq + "\n>h\n", false, 1,
         [](const std::string& p) { return leading_letters(300, p) + driver_error(too_small_first); }},
        {"letters only before the headers, second file", seq + "\n>h\n>i\n", true, 1,
         [](const std::string& p) { return leading_letters(300, p) + driver_error(too_small_second); }},
        {"marker after a blank", ">a\n" + seq + "\n >b\n" + seq + "\n", false, 1,
         [](const std::string& p) {
             return "* Error : file \"" + p + "\" : invalid header char '>'" + position(3, 2) + "\n";
         }},
        {"marker inside a CRLF line", ">a\r\n" + seq.substr(0, 40) + "\r\nAC:GT\r\n", false, 1,
         [](const std::string& p) {
             return "* Error : file \"" + p + "\" : invalid header char ':'" + position(5, 3) + "\n";
         }},
    };
    const std::string other_first = examples + "/first.fa", other_second = examples + "/second.fa";
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::temp_dir dir;
        const std::string path = dir.write("in.fa", c.content);
        const run_result r =
            run_tarvik({"-d", "2", c.as_second ? other_first : path, c.as_second ? path : other_second});
        const std::string expected = c.expected_err(path);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0)
            EXPECT_EQ(r.err.substr(0, expected.size()), expected);
        else
            EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.err.find("* Error") != std::string::npos, r.status != 0) << "an error ends with status 1";
    }
}

// Paths that pass the command-line check but cannot be read as a file.
TEST(MalformedInput, PathsThatCannotBeReadAsAFile) {
    testkit::temp_dir dir;
    const std::string second = examples + "/second.fa";
    {
        SCOPED_TRACE("a directory");
        const std::string d = dir.path() + "/folder";
        ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        const run_result r = run_tarvik({d, second});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "* Error : unable to read \"" + d + "\": errno = 21 (Is a directory) \n");
    }
    {
        // A regular file that opens but whose first byte cannot be read: the memory of the process at address
        // 0, which is never mapped. This works for root too, unlike permission bits.
        SCOPED_TRACE("a file whose read fails");
        const run_result r = run_tarvik({"/proc/self/mem", second});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "* Error : unable to read \"/proc/self/mem\": errno = 5 (Input/output error) \n");
    }
    {
        SCOPED_TRACE("a missing file");
        const std::string missing = dir.path() + "/missing.fa";
        const run_result r = run_tarvik({second, missing});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, frame("Can't open file \"" + missing + "\"") + usage);
    }
}

TEST(MalformedInput, FileWithoutReadPermission) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: permission bits do not stop reads (the read failure itself is "
                        "covered by PathsThatCannotBeReadAsAFile)";
    testkit::temp_dir dir;
    const std::string path = dir.write("locked.fa", testkit::read_file(examples + "/first.fa"));
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const run_result r = run_tarvik({path, examples + "/second.fa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, frame("Can't open file \"" + path + "\"") + usage);
}

// The second file passes the command-line check and is removed before it is read. The first file is a FIFO:
// the binary opens it for reading only after the whole command line was checked, and its write end can be
// opened from exactly that moment, so the removal falls between the check and the read every time.
TEST(MalformedInput, FileThatVanishesBetweenCheckAndRead) {
    testkit::temp_dir dir;
    const std::string fifo = dir.path() + "/first.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string second = dir.write("second.fa", testkit::read_file(examples + "/second.fa"));
    const std::string first_text = testkit::read_file(examples + "/first.fa");

    run_result r;
    std::atomic<bool> ended{false};
    std::thread runner([&] {
        r = run_tarvik({"-d", "2", fifo, second});
        ended = true;
    });
    // A non-blocking open of the write end succeeds once the binary has the read end open; should the binary
    // end before that, the test goes on instead of waiting forever.
    int w = -1;
    while (w < 0 && !ended) {
        w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (w >= 0) {
        EXPECT_EQ(::unlink(second.c_str()), 0);
        ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) & ~O_NONBLOCK);
        EXPECT_EQ(::write(w, first_text.data(), first_text.size()), static_cast<ssize_t>(first_text.size()));
        ::close(w);
    }
    runner.join();
    ASSERT_GE(w, 0) << "the binary ended before it opened its first file: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "* Error : unable to open \"" + second + "\": errno = 2 \n");
    EXPECT_EQ(r.out, "");
}

TEST(MalformedInput, OutputsThatCannotBeCreatedOrWritten) {
    const std::string first = examples + "/first.fa", second = examples + "/second.fa";
    {
        SCOPED_TRACE("-o in a missing folder");
        testkit::temp_dir dir;
        const std::string bad = dir.path() + "/no/such/folder/out.txt";
        const run_result r = run_tarvik({"-o", bad, first, second});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, frame("Can't create output file \"" + bad + "\"") + usage);
    }
    struct stat st {};
    if (::stat("/dev/full", &st) != 0)
        GTEST_SKIP() << "no /dev/full";
    {
        SCOPED_TRACE("-o /dev/full");
        const run_result r = run_tarvik({"-d", "2", "-o", "/dev/full", first, second});
        EXPECT_EQ(r.status, 1);
        const std::string tail = driver_error(
            "write error on output file \"/dev/full\": No space left on device; no file of the run "
            "was replaced");
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << "the error is the run's last word";
    }
    for (const char* layout : {"0", "1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(std::string("standard output on /dev/full, -d ") + layout);
        const run_result r = testkit::run_tarvik({"-d", layout, first, second}, -1, "/dev/full");
        EXPECT_EQ(r.status, 1);
        const std::string tail =
            driver_error("write error on standard output: the alignments are incomplete");
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    }
}

// A header of 100 000 characters keeps its first 1024 as the name; the letters after it are all read.
TEST(AwkwardInput, HugeHeaderIsCutAt1024Characters) {
    testkit::temp_dir dir;
    const std::string seq = dna(5, 2000);
    std::string header(100000, 'h');
    for (size_t k = 0; k < header.size(); k += 1000)
        header[k] = 'x'; // the kept part is not a run of one letter
    const std::string first = dir.write("first.fa", ">" + header + "\n" + seq + "\n");
    const std::string second = dir.write("second.fa", ">copy\n" + seq.substr(500, 800) + "\n");
    const run_result r = run_tarvik({"-d", "2", first, second});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n" + header.substr(0, 1024) + "\tcopy\t100.00\t800\t0\t0\t501\t1300\t1\t800\t"),
              std::string::npos)
        << r.out.substr(0, 300);
    EXPECT_EQ(r.out.find(header.substr(0, 1025)), std::string::npos);
}

// A single letter line of 10 million characters without a final line end: the copy of its last 600
// letters is found at the very end.
TEST(AwkwardInput, TenMillionLettersWithoutLineEnd) {
    testkit::temp_dir dir;
    const std::string seq = dna(3, 10000000);
    const std::string big = dir.write("big.fa", ">big\n" + seq);
    const std::string tail = dir.write("tail.fa", ">t\n" + seq.substr(seq.size() - 600) + "\n");
    const run_result r = run_tarvik({"-d", "2", tail, big});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("\nt\tbig\t100.00\t600\t0\t0\t1\t600\t9999401\t10000000\t"), r.out.find('\n'))
        << "the full copy is the best alignment";
}

// The same records with LF, CRLF, CR and a mixture of the three give the same output; a warning in the
// mixed file names the line as counted over every '\r' and '\n'.
TEST(AwkwardInput, MixedLineEndsGiveTheSameOutput) {
    testkit::temp_dir dir;
    const std::string a = dna(21, 900), b = dna(22, 700);
    auto with = [&](const std::vector<std::string>& ends) {
        // Lines: header a, three letter lines of a, header b, two letter lines of b; ends[k % size] after
        // line k.
        const std::vector<std::string> lines = {">a", a.substr(0, 300), a.substr(300, 300), a.substr(600),
                                                ">b", b.substr(0, 350), b.substr(350)};
        std::string text;
        for (size_t k = 0; k < lines.size(); ++k)
            text += lines[k] + ends[k % ends.size()];
        return text;
    };
    testkit::rng r4(4);
    const std::string second = dir.write(
        "second.fa", testkit::fasta({{"s", testkit::mutate(r4, a.substr(100, 600), 0.05, 0.0)}, {"u", b}}));
    const run_result lf = run_tarvik({"-d", "2", dir.write("lf.fa", with({"\n"})), second});
    ASSERT_EQ(lf.status, 0) << lf.err;
    ASSERT_NE(lf.out.find("\na\ts\t"), std::string::npos) << lf.out;
    for (const auto& ends : std::vector<std::vector<std::string>>{{"\r\n"}, {"\r"}, {"\n", "\r\n", "\r"}}) {
        const run_result r = run_tarvik({"-d", "2", dir.write("mixed.fa", with(ends)), second});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, lf.out);
    }
    // "\r\n" after line 1, "\r" after line 2: an X at the start of the third text line is on Unix line 4.
    const std::string path = dir.write("x.fa", ">a\r\n" + a.substr(0, 300) + "\rX" + a.substr(300) + "\n");
    const run_result r = run_tarvik({"-d", "2", path, second});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), invalid_char(path, 'X', 4, 1));
}

// The documented input paths: gzip and a pipe on standard input give byte-identical output.
TEST(AwkwardInput, GzipAndStandardInputGiveTheSameOutput) {
    testkit::temp_dir dir;
    // Larger than a pipe's buffer, so the pipe is read while it is being written.
    const std::string x1 = dna(31, 150000), x2 = dna(32, 90000);
    const std::string x_text = testkit::fasta({{"x1", x1}, {"x2", x2}});
    const std::string x = dir.write("x.fa", x_text);
    testkit::rng r(33);
    const std::string y =
        dir.write("y.fa", testkit::fasta({{"y1", testkit::mutate(r, x1.substr(1000, 3000), 0.05, 0.005)},
                                          {"y2", testkit::reverse_complement(x2.substr(50000, 2000))}}));
    const std::string xgz = dir.path() + "/x.fa.gz";
    write_gzip(xgz, x_text);

    const run_result plain = run_tarvik({"-d", "2", x, y});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(plain.out.find("\nx1\ty1\t"), std::string::npos) << plain.out;

    const run_result gz = run_tarvik({"-d", "2", xgz, y});
    EXPECT_EQ(gz.status, 0) << gz.err;
    EXPECT_EQ(gz.out, plain.out);

    // cat x.fa | tarvik /dev/stdin y.fa
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0); // the binary must not inherit the write end
    std::thread writer([&] {
        size_t done = 0;
        while (done < x_text.size()) {
            const ssize_t n = ::write(fds[1], x_text.data() + done, x_text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    const run_result piped = testkit::run_tarvik({"-d", "2", "/dev/stdin", y}, fds[0]);
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, plain.out);
}

} // namespace

namespace {

// Inputs that are not FASTA and would otherwise be read as garbage: FASTQ (first non-blank byte '@') and
// the compressions other than gzip, known by their magic bytes, as the first or the second file. Each ends
// with one error line and status 1, and the -o file stays empty.
TEST(MalformedInput, FastqAndOtherCompressionsAreRefused) {
    testkit::temp_dir dir;
    const std::string seq = dna(41, 400);
    const std::string fastq = "@read1 some words\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
    const std::string fasta = ">r\n" + seq + "\n";
    // Compressed copies made by the tools themselves.
    auto compressed = [&](const std::string& tool, const std::string& name) {
        const std::string plain = dir.write(name + ".plain", fasta);
        const std::string packed = dir.path() + "/" + name;
        EXPECT_EQ(std::system((tool + " -c " + plain + " > " + packed + " 2>/dev/null").c_str()), 0) << tool;
        return packed;
    };
    const std::string fastq_gz = dir.path() + "/reads.fq.gz";
    write_gzip(fastq_gz, fastq);
    struct refusal_case {
        const char* name;
        std::string path;
        bool as_second;
        std::string message; // after `file "PATH" : `
    };
    const std::string fastq_message = "FASTQ data (its first record starts with '@'), a FASTA file is needed";
    auto packed_message = [](const std::string& tool) {
        return tool + "-compressed data, decompress it first (" + tool +
               " -d): only FASTA, plain or gzip-compressed, is read";
    };
    const refusal_case cases[] = {
        {"FASTQ", dir.write("reads.fq", fastq), false, fastq_message},
        {"FASTQ after blank lines, second file", dir.write("reads2.fq", "\n \r\n\t" + fastq), true,
         fastq_message},
        {"gzip-compressed FASTQ", fastq_gz, false, fastq_message},
        {"xz", compressed("xz", "x.fa.xz"), false, packed_message("xz")},
        {"bzip2", compressed("bzip2", "x.fa.bz2"), true, packed_message("bzip2")},
        {"zstd", compressed("zstd", "x.fa.zst"), false, packed_message("zstd")},
    };
    const std::string other = examples + "/first.fa";
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.path() + "/out.txt";
        const run_result r =
            run_tarvik({"-d", "2", "-o", out, c.as_second ? other : c.path, c.as_second ? c.path : other});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "* Error : file \"" + c.path + "\" : " + c.message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(testkit::read_file(out), "") << "nothing is written to -o";
    }
    // A '@' after the first record is an invalid character of a FASTA file, not FASTQ.
    const run_result later = run_tarvik({"-d", "2", dir.write("late.fa", fasta + "@\n"), other});
    EXPECT_EQ(later.status, 0) << later.err;
}

} // namespace
