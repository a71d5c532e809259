// Reliability of the built binary: the -o target survives failed and interrupted runs, closed standard
// descriptors do not leak messages into the results, dropped leading letters are counted in a warning, one
// pipe named as both files is read once, every number fills its whole argument, the 16 costs of -C have a
// range, and bytes outside printable ASCII reach the terminal only as their hex code.
#include "testkit/testkit.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using testkit::run_result;
using testkit::run_tarvik;

const std::string examples = std::string(TARVIK_SOURCE_DIR) + "/examples";
const std::string first = examples + "/first.fa", second = examples + "/second.fa";
const std::string usage = testkit::usage_text();

using testkit::frame;

// How long a run may take before the test gives up on it and kills it: a guard against a run that blocks,
// generous enough for sanitizer builds on a loaded machine. No test asserts how long a run took.
constexpr auto deadline = std::chrono::seconds(60);

// The signals whose default action ends the run, besides the faults: each removes the temporary files.
const std::pair<int, const char*> ending_signals[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"}, {SIGPIPE, "SIGPIPE"},
    {SIGXCPU, "SIGXCPU"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}};

// A run of the binary started in the background, so that the test can signal it and wait with a deadline.
// Descriptors listed in `closed` are closed in the child; the others go to /dev/null (0) and to files, or
// standard output to `stdout_fd`. `limits` are options of the shell's ulimit (`-v 1000000`) set in the
// child before the binary starts.
struct child {
    pid_t pid = -1;
    std::string out, err; // paths of the captured standard output and error
};

child spawn(const testkit::temp_dir& dir, const std::vector<std::string>& args,
            const std::vector<int>& closed = {}, int stdin_fd = -1, const std::string& limits = "",
            int stdout_fd = -1) {
    child c;
    c.out = dir.path() + "/.stdout";
    c.err = dir.path() + "/.stderr";
    auto is_closed = [&closed](int fd) {
        return std::find(closed.begin(), closed.end(), fd) != closed.end();
    };
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (is_closed(0))
        posix_spawn_file_actions_addclose(&fa, 0);
    else if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (is_closed(1))
        posix_spawn_file_actions_addclose(&fa, 1);
    else if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (is_closed(2))
        posix_spawn_file_actions_addclose(&fa, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The signals act by default in the child, whatever the test runner ignores or blocks (a test that
    // wants SIGPIPE ignored leaves it out, and ignores it itself).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, handled;
    sigemptyset(&none);
    sigemptyset(&handled);
    struct sigaction pipe_action {};
    const bool pipe_ignored =
        sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_IGN;
    for (const auto& [s, name] : ending_signals)
        if (s != SIGPIPE || !pipe_ignored)
            sigaddset(&handled, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &handled);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> all{TARVIK_BINARY};
    if (!limits.empty())
        all = {"/bin/sh", "-c", "ulimit " + limits + " && exec \"$0\" \"$@\"", TARVIK_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, argv[0], &fa, &attr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return c;
}

// The child's wait status once it has ended; if it is still running at the deadline it is killed and
// nullopt is returned.
std::optional<int> wait_for(const child& c) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    int st = 0;
    while (::waitpid(c.pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(c.pid, SIGKILL);
            ::waitpid(c.pid, &st, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return st;
}

bool child_ended(const child& c, int& st) {
    return ::waitpid(c.pid, &st, WNOHANG) == c.pid;
}

using testkit::dir_entries;
using testkit::file_mode;

// The -o target of a user: existing contents and a mode that are both kept unless a run succeeds.
const std::string precious = "results of an earlier run\n";

std::string make_target(const testkit::temp_dir& dir) {
    const std::string target = dir.write("r.txt", precious);
    ::chmod(target.c_str(), 0640);
    return target;
}

struct failing_case {
    const char* name;
    std::vector<std::string> args; // "@T": the target, "@B": a malformed FASTA file, "@N": 16 costs of -1
};

TEST(Reliability, TargetIsKeptWhenTheRunFailsAndReplacedWhenItSucceeds) {
    const failing_case cases[] = {
        {"chunk that does not exist, found after -o was opened", {"-o", "@T", "-S", "9", first, second}},
        {"second file with a misplaced header marker", {"-d", "2", "-o", "@T", first, "@B"}},
        {"a matrix without a positive score", {"-o", "@T", "-C", "@N", first, second}},
        {"command-line error after -o", {"-o", "@T", first, second, "-X", "101"}},
    };
    for (const failing_case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::temp_dir dir;
        const std::string target = make_target(dir);
        const std::string bad = dir.write("bad.fa", ">a\nACGT >b\n");
        std::string negative = "-1";
        for (int k = 1; k < 16; ++k)
            negative += ",-1";
        // Once onto the existing target, once onto a name that does not exist yet.
        for (const std::string& out : {target, dir.path() + "/new.txt"}) {
            std::vector<std::string> args = c.args;
            for (std::string& a : args)
                a = a == "@T" ? out : a == "@B" ? bad : a == "@N" ? negative : a;
            const run_result r = run_tarvik(args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("* Error"), std::string::npos) << r.err;
            EXPECT_EQ(testkit::read_file(target), precious);
            EXPECT_EQ(file_mode(target), 0640u);
            EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"bad.fa", "r.txt"}))
                << "no file left behind, none created";
        }
    }
    {
        SCOPED_TRACE("a run that succeeds replaces the target, keeping its mode");
        testkit::temp_dir dir;
        const std::string target = make_target(dir);
        const run_result to_stdout = run_tarvik({"-d", "2", first, second});
        ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
        const run_result r = run_tarvik({"-d", "2", "-o", target, first, second});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(testkit::read_file(target), to_stdout.out);
        EXPECT_EQ(file_mode(target), 0640u);
        EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"r.txt"}));
    }
}

// The first input is a FIFO that nobody writes, so the run waits in its read with the temporary -o file
// created: the moment of the signal does not depend on the speed of the machine.
TEST(Reliability, InterruptRemovesTheTemporaryFileAndSaysSo) {
    for (const auto& [sig, name] : ending_signals) {
        SCOPED_TRACE(name);
        testkit::temp_dir dir;
        const std::string target = make_target(dir);
        const std::string fifo = dir.path() + "/in.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const child c = spawn(dir, {"-o", target, fifo, second});
        ASSERT_GT(c.pid, 0);
        // Wait for the temporary file beside the target (hidden, named after it).
        const auto until = std::chrono::steady_clock::now() + deadline;
        bool temp_seen = false;
        int st = 0;
        bool ended = false;
        while (!temp_seen && !(ended = child_ended(c, st)) && std::chrono::steady_clock::now() < until) {
            for (const std::string& n : dir_entries(dir.path()))
                temp_seen = temp_seen || n.rfind(".r.txt.", 0) == 0;
            if (!temp_seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(ended) << "the run ended before it was interrupted: " << testkit::read_file(c.err);
        EXPECT_TRUE(temp_seen);
        ::kill(c.pid, sig);
        const std::optional<int> status = wait_for(c);
        ASSERT_TRUE(status.has_value()) << "the run did not end on the signal";
        // The run ends by the signal itself, so that its caller (a shell, make) stops too.
        EXPECT_TRUE(WIFSIGNALED(*status));
        if (WIFSIGNALED(*status)) {
            EXPECT_EQ(WTERMSIG(*status), sig);
        }
        EXPECT_EQ(testkit::read_file(c.err), "* Error : \"run interrupted by " + std::string(name) +
                                                 ": output file \"" + target + "\" is left as it was\" \n");
        EXPECT_EQ(testkit::read_file(target), precious);
        EXPECT_EQ(dir_entries(dir.path()),
                  (std::vector<std::string>{".stderr", ".stdout", "in.fifo", "r.txt"}));
    }
}

// With descriptor 2 closed, a file opened by the run would take its number and receive the progress dots
// and the report. The results must be those of a run with every descriptor open.
TEST(Reliability, ClosedStandardDescriptorsKeepTheResultsClean) {
    testkit::temp_dir ref_dir;
    const std::string reference = ref_dir.path() + "/ref.txt";
    const run_result ref = run_tarvik({"-o", reference, first, second});
    ASSERT_EQ(ref.status, 0) << ref.err;
    ASSERT_NE(ref.err, "") << "the run writes progress and a report to standard error";
    const std::vector<std::vector<int>> closed_sets = {{2}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closed_sets) {
        std::string name = "closed:";
        for (int fd : closed)
            name += " " + std::to_string(fd);
        SCOPED_TRACE(name);
        testkit::temp_dir dir;
        const std::string target = dir.path() + "/r.txt";
        const child c = spawn(dir, {"-o", target, first, second}, closed);
        ASSERT_GT(c.pid, 0);
        const std::optional<int> status = wait_for(c);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_EQ(testkit::read_file(target), testkit::read_file(reference));
    }
}

TEST(Reliability, LettersBeforeTheFirstHeaderAreCountedInAWarning) {
    testkit::temp_dir dir;
    testkit::rng gen(7);
    const std::string pre =
        dir.write("pre.fa", testkit::random_dna(gen, 2340) + "\n" + testkit::read_file(first));
    const std::string one = dir.write("one.fa", "a\n" + testkit::read_file(second));
    const run_result plain = run_tarvik({"-d", "2", first, second});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const run_result r = run_tarvik({"-d", "2", pre, one});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out) << "the leading letters are still dropped";
    const std::string expected = "* Warning : \"2340 letters before the first header of \"" + pre +
                                 "\" are ignored\" \n* Warning : \"1 letter before the first header of \"" +
                                 one + "\" is ignored\" \n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
    EXPECT_EQ(r.err.find("before the first header", expected.size()), std::string::npos) << "once per file";
}

// One FIFO or pipe named as both files: the run reads it once and compares it with itself as two files,
// exactly as with a regular file named twice, and ends (the deadline only guards against a run that blocks).
TEST(Reliability, OneStreamNamedAsBothFilesIsReadOnce) {
    const std::string text = testkit::read_file(first);
    ASSERT_LT(text.size(), 60000u) << "the pipe case writes the whole file before the run starts";
    const run_result regular = run_tarvik({"-d", "2", first, first});
    ASSERT_EQ(regular.status, 0) << regular.err;
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO named twice" : "/dev/stdin twice, on a pipe");
        testkit::temp_dir dir;
        child c;
        std::optional<int> status;
        if (fifo) {
            const std::string path = dir.path() + "/in.fifo";
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            c = spawn(dir, {"-d", "2", path, path});
            ASSERT_GT(c.pid, 0);
            // The write end opens once the run has the read end open; written once, then closed.
            const auto until = std::chrono::steady_clock::now() + deadline;
            int w = -1, st = 0;
            while (w < 0 && std::chrono::steady_clock::now() < until) {
                w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (w < 0) {
                    ASSERT_FALSE(child_ended(c, st)) << testkit::read_file(c.err);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            ASSERT_GE(w, 0);
            ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) & ~O_NONBLOCK);
            EXPECT_EQ(::write(w, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(w);
        } else {
            int fds[2];
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fds[1]);
            c = spawn(dir, {"-d", "2", "/dev/stdin", "/dev/stdin"}, {}, fds[0]);
            ::close(fds[0]);
            ASSERT_GT(c.pid, 0);
        }
        status = wait_for(c);
        ASSERT_TRUE(status.has_value()) << "the run blocked";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testkit::read_file(c.err);
        EXPECT_EQ(testkit::read_file(c.out), regular.out);
    }
}

struct number_case {
    std::vector<std::string> args; // the option and its value
    std::string report;            // the third text of the refusal
};

// Values that a reading up to the first foreign character would take for a number.
TEST(Reliability, EveryNumberFillsItsWholeArgument) {
    const std::string int_bad = "\" is not followed by an integer or by an integer outside the range";
    const std::string real_bad = "\" is not followed by a double";
    const std::string ipair_bad = "\" is not followed by an <int>,<int>";
    const std::string rpair_bad = "\" is not followed by an <real>,<real>";
    const std::string list_bad = "\" is not followed by a list of integers";
    const number_case refused[] = {
        {{"-S", "0x10"}, int_bad},
        {{"-m", "2.9"}, int_bad},
        {{"-X", "5x"}, int_bad},
        {{"-d", "1e400"}, int_bad},
        {{"-d", "2 "}, int_bad},
        {{"--nbO", "10k"}, int_bad},
        {{"-T", "16bp"}, int_bad},
        {{"-s", "70.5"}, int_bad},
        {{"-a", "5%"}, int_bad},
        {{"-M", "3,1"}, int_bad},
        {{"-W", "5,5,5"}, ipair_bad},
        {{"-W", "5,6x"}, ipair_bad},
        {{"--Gaps", "-10x,-2"}, ipair_bad},
        {{"-L", "0.5,0.1,3"}, rpair_bad},
        {{"-L", "0.5,0.1x"}, rpair_bad},
        {{"-E", "1e-3x"}, real_bad},
        {{"-E", "0x10"}, real_bad},
        {{"-w", "16abc"}, real_bad},
        {{"-e", "2.8.1"}, real_bad},
        {{"--trim", "0.1%"}, real_bad},
        {{"-C", "5,-4x"}, list_bad},
        {{"-C", "5 -4"}, list_bad},
        {{"--Costs", "5,-4,-3,-4,"}, list_bad},
    };
    for (const number_case& c : refused) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const run_result r = run_tarvik({c.args[0], c.args[1], first, second});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, frame("\"" + c.args[0] + c.report) + usage);
        EXPECT_EQ(r.out, "");
    }
    {
        SCOPED_TRACE("-o with an empty name");
        const run_result r = run_tarvik({"-o", "", first, second});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, frame("Can't create output file \"\"") + usage);
    }
    // Still numbers: leading blanks and signs, blanks after a comma, exponents; -v ends the parse at once.
    const std::vector<std::vector<std::string>> accepted = {
        {"-d", " 2"}, {"-d", "+2"}, {"-W", "5, 6"}, {"-E", "1E-3"}, {"-L", ".5,1e-1"}, {"-C", " 5, -4"},
    };
    for (const std::vector<std::string>& a : accepted) {
        SCOPED_TRACE(a[0] + " " + a[1]);
        const run_result r = run_tarvik({a[0], a[1], "-v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "version 1.16\n");
    }
}

std::string sixteen(int64_t edge, size_t at) {
    std::string list;
    for (size_t k = 0; k < 16; ++k)
        list += (k ? "," : "") + std::to_string(k == at ? edge : (k % 5 == 0 ? 2 : -3));
    return list;
}

// The 16-value matrix keeps the 32-bit range of the short form, so no score sum can leave 64 bits.
TEST(Reliability, SixteenCostsAreRangeChecked) {
    const std::string out_of_range = "\" is followed by integers outside the range";
    const std::pair<int64_t, size_t> refused[] = {{int64_t{2147483648}, 0},
                                                  {int64_t{-2147483649}, 15},
                                                  {int64_t{1} << 62, 5},
                                                  {-(int64_t{1} << 62), 3}};
    for (const auto& [edge, at] : refused) {
        SCOPED_TRACE(std::to_string(edge) + " at " + std::to_string(at));
        const run_result r = run_tarvik({"-C", sixteen(edge, at), first, second});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, frame("\"-C" + out_of_range) + usage);
    }
    // The range's ends are accepted and run to the end with given statistics (a sanitizer build reports any
    // overflow on the way).
    for (const auto& [edge, at] : {std::pair<int64_t, size_t>{2147483647, 0}, {-2147483648, 1}}) {
        SCOPED_TRACE(std::to_string(edge) + " accepted");
        const run_result r =
            run_tarvik({"-d", "2", "-L", "1e-9,0.1", "-C", sixteen(edge, at), first, second});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// Bytes that would act on a terminal: a file name with an escape sequence and a bell, a header with an
// escape, a lone C1 byte and an accented letter, and the same bytes in the letters.
TEST(Reliability, BytesOutsidePrintableAsciiAreShownByTheirCode) {
    testkit::temp_dir dir;
    testkit::rng r(9);
    const std::string seq = testkit::random_dna(r, 200);
    // An escape sequence that would colour the terminal, a bell, a byte of 255 and a plain X.
    const std::string path = dir.write("ctl\x1b[31m\a.fa", ">a\n" + seq.substr(0, 100) + "\x1b[31m\a\xffX" +
                                                               seq.substr(100) + "\n");
    const std::string shown = dir.path() + "/ctl\\x1B[31m\\x07.fa";
    const run_result res = run_tarvik({"-d", "2", path, second});
    ASSERT_EQ(res.status, 0) << res.err;
    const std::string tail = " on Unix line 2 (Windows line 1), column ";
    const std::string end = " (ignored and not reported anymore on this file)\n";
    const std::string head = "* Warning : file \"" + shown + "\" : invalid character ";
    // The m of the escape sequence is a letter (an ambiguity code) and is kept.
    const std::string expected = head + "(\"0x1B\")" + tail + "101" + end + head + "'[' (\"0x5B\")" + tail +
                                 "102" + end + head + "'3' (\"0x33\")" + tail + "103" + end + head +
                                 "'1' (\"0x31\")" + tail + "104" + end + head + "(\"0x 7\")" + tail + "106" +
                                 end + head + "(\"0xFF\")" + tail + "107" + end + head + "'X' (\"0x58\")" +
                                 tail + "108" + end;
    EXPECT_EQ(res.err.substr(0, expected.size()), expected);
    EXPECT_NE(res.err.find("  first DNA file : \"" + shown + "\""), std::string::npos)
        << "the report's file line";
    auto foreign_byte = [](const std::string& text) {
        return std::find_if(text.begin(), text.end(), [](char ch) {
            const auto b = static_cast<unsigned char>(ch);
            return b != '\n' && b != '\t' && (b < 0x20 || b >= 0x7F);
        });
    };
    // Nothing else on standard error (progress, report) carries such a byte either.
    const auto foreign = foreign_byte(res.err);
    EXPECT_EQ(foreign, res.err.end())
        << "byte " << static_cast<unsigned>(static_cast<unsigned char>(*foreign)) << " at "
        << (foreign - res.err.begin());

    // A record name: the escape and the lone C1 byte by their code, the accented letter as it is.
    std::string text = testkit::read_file(first);
    text.replace(0, text.find('\n'), ">alpha\x1b[1m\x9b\xc3\xa9 sample");
    const std::string named = dir.write("named.fa", text);
    const run_result out = run_tarvik({"-d", "2", named, second});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_NE(out.out.find("\nalpha\\x1B[1m\\x9B\xc3\xa9_sample\t"), std::string::npos) << out.out;
    const auto in_output = std::find_if(out.out.begin(), out.out.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b != '\n' && b != '\t' && (b < 0x20 || b == 0x7F);
    });
    EXPECT_EQ(in_output, out.out.end());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_limits_work = false; // the sanitizer's shadow memory does not fit under ulimit -v
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool memory_limits_work = false;
#else
constexpr bool memory_limits_work = true;
#endif
#else
constexpr bool memory_limits_work = true;
#endif

// How a failing case is started besides its arguments.
enum class setting {
    plain,
    memory_limit,  // ulimit -v 1000000: the seed-hit lists of light seeds do not fit (1 GB)
    file_limit,    // ulimit -f 2: no file beyond 2 KB
    stdout_closed, // descriptor 1 closed
    broken_pipe,   // standard output a pipe without reader, SIGPIPE ignored
};

struct failure_case {
    const char* name;
    setting how;
    // "@O", "@P", "@K": earlier -o, dot plot and merge-keys files; "@A", "@B": the inputs; "@C": a
    // composition file; "@F": a FASTA file that is no input; "@H": a hard link to @O; "@D": a missing
    // directory; "@X": a directory
    std::vector<std::string> args;
    std::string message; // the last line of standard error, "@..." replaced as in the arguments
    bool framed;         // the message is a command-line refusal, followed by the usage text
};

/* Every way a run can fail ends with its message as the last word and exit status 1, and leaves every
 * file as it was: the earlier -o, dot plot and merge-keys files keep their contents and modes, the inputs
 * theirs, and no temporary file stays behind. */
TEST(Reliability, EveryFailingRunEndsWithItsMessageAndLeavesTheFilesAsTheyWere) {
    testkit::temp_dir dir;
    testkit::rng gen(38);
    // 200 kb pairs: the light seed ###,,### (6 bits) finds millions of hits per scan block.
    const std::string a = dir.write("a.fa", testkit::fasta({{"a", testkit::random_dna(gen, 200000)}}));
    const std::string b = dir.write("b.fa", testkit::fasta({{"b", testkit::random_dna(gen, 200000)}}));
    const std::string other = dir.write("other.fa", "\n\n  >x\n" + testkit::random_dna(gen, 100) + "\n");
    const std::string comp = dir.path() + "/comp.txt";
    ASSERT_EQ(run_tarvik({"--write-composition", comp, first, second}).status, 0);
    const std::string sub = dir.path() + "/sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"r.txt", "results of an earlier run\n"},
        {"plot.svg", "<svg>an earlier picture</svg>\n"},
        {"keys.txt", "keys of an earlier run\n"}};
    std::vector<std::string> paths;
    for (const auto& [name, text] : kept) {
        paths.push_back(dir.write(name, text));
        ASSERT_EQ(::chmod(paths.back().c_str(), 0640), 0);
    }
    const std::string hard = dir.path() + "/hard.txt";
    ASSERT_EQ(::link(paths[0].c_str(), hard.c_str()), 0);
    const std::string missing = dir.path() + "/no/such/dir/k.txt";
    const std::vector<std::pair<std::string, std::string>> names = {
        {"@O", paths[0]}, {"@P", paths[1]}, {"@K", paths[2]}, {"@A", a},       {"@B", b},
        {"@C", comp},     {"@F", other},    {"@H", hard},     {"@D", missing}, {"@X", sub}};
    auto fill = [&names](std::string text) {
        for (const auto& [key, path] : names)
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), path);
        return text;
    };
    const std::string input_names = first + " " + second;
    const std::string out_of_memory =
        "* Error : allocation failed \"memory\", function \"strand_worker()\"\n";
    const std::string light = "###,,###";
    const failure_case cases[] = {
        // 1: the memory runs out on the classification helpers (or on the strand's thread).
        {"out of memory, 6 threads",
         setting::memory_limit,
         {"--threads", "6", "-p", light, "-o", "@O", "--dotplot", "@P", "@A", "@B"},
         out_of_memory,
         false},
        {"out of memory, 8 threads",
         setting::memory_limit,
         {"--threads", "8", "-p", light, "-o", "@O", "--dotplot", "@P", "@A", "@B"},
         out_of_memory,
         false},
        {"out of memory, 12 threads",
         setting::memory_limit,
         {"--threads", "12", "-p", light, "-o", "@O", "--merge-keys", "@K", "@A", "@B"},
         out_of_memory,
         false},
        {"out of memory, 12 threads again",
         setting::memory_limit,
         {"--threads", "12", "-p", light, "-o", "@O", "@A", "@B"},
         out_of_memory,
         false},
        // 2: the files a run writes against each other and against the inputs, by identity.
        {"-o and --merge-keys one file",
         setting::plain,
         {"-o", "@O", "--merge-keys", "@O", first, second},
         "Merge-keys file \"@O\" is also the output file",
         true},
        {"-o and --write-composition one file",
         setting::plain,
         {"-o", "@O", "--write-composition", "@O", first, second},
         "Composition file \"@O\" is also the output file",
         true},
        {"--dotplot and --merge-keys one file",
         setting::plain,
         {"--dotplot", "@P", "--merge-keys", "@P", first, second},
         "Merge-keys file \"@P\" is also the dot plot file",
         true},
        {"--dotplot and a hard link of -o",
         setting::plain,
         {"-o", "@O", "--dotplot", "@H", first, second},
         "Dot plot file \"@H\" is also the output file",
         true},
        {"-o over --composition",
         setting::plain,
         {"-o", "@C", "--composition", "@C", first, second},
         "Output file \"@C\" is an input file: it would be overwritten",
         true},
        {"--dotplot over --composition",
         setting::plain,
         {"-o", "@O", "--dotplot", "@C", "--composition", "@C", first, second},
         "Dot plot file \"@C\" is an input file: it would be overwritten",
         true},
        {"--merge-keys over --composition",
         setting::plain,
         {"-o", "@O", "--merge-keys", "@C", "--composition", "@C", first, second},
         "Merge-keys file \"@C\" is an input file: it would be overwritten",
         true},
        {"--merge-keys over an input",
         setting::plain,
         {"-o", "@O", "--merge-keys", first, first, second},
         "Merge-keys file \"" + first + "\" is an input file: it would be overwritten",
         true},
        {"--merge-keys in a missing directory",
         setting::plain,
         {"-o", "@O", "--merge-keys", "@D", first, second},
         "Can't create merge-keys file \"@D\": No such file or directory",
         true},
        {"--merge-keys to a directory",
         setting::plain,
         {"-o", "@O", "--merge-keys", "@X", first, second},
         "Can't create merge-keys file \"@X\": Is a directory",
         true},
        {"a picture of a run that stops before the search",
         setting::plain,
         {"--write-composition", "@D", "--dotplot", "@P", first, second},
         "\"--dotplot\" cannot go with --write-composition, which stops before the search",
         true},
        // 3 and 6: the dot plot cannot be written whole, so nothing is replaced (-o was before).
        {"the dot plot beyond the file size limit",
         setting::file_limit,
         {"-d", "0", "-o", "@O", "--dotplot", "@P", "--merge-keys", "@K", first, second},
         "* Error : \"write error on dot plot file \"@P\": File too large; no file of the run was replaced\" "
         "\n",
         false},
        {"-o beyond the file size limit",
         setting::file_limit,
         {"-d", "1", "-o", "@O", first, second},
         "* Error : \"write error on output file \"@O\": File too large; no file of the run was replaced\" "
         "\n",
         false},
        // 4: names echoed with their control bytes as codes.
        {"a file name with a line end and an escape",
         setting::plain,
         {"-o", "@O", "no\nsuch\x1b[31m.fa", second},
         "Can't open file \"no\\x0Asuch\\x1B[31m.fa\"",
         true},
        {"an argument with an escape",
         setting::plain,
         {"-o", "@O", "-\x1b[2J", first},
         "\"-\\x1B[2J\" is not a valid argument",
         true},
        // 5: the short form of -C in the 32-bit range.
        {"-C beyond 32 bits",
         setting::plain,
         {"-o", "@O", "-C", "4294967301,-4,-3,-4", first, second},
         "\"-C\" is followed by integers outside the range",
         true},
        {"-C match of -2^31",
         setting::plain,
         {"-o", "@O", "-C", "-2147483648", first, second},
         "\"-C\" is followed by integers outside the range",
         true},
        // 7: results that would be lost.
        {"standard output closed",
         setting::stdout_closed,
         {"-d", "2", first, second},
         "* Error : \"standard output is closed: the alignments would be lost (-o names a file for them)\" "
         "\n",
         false},
        {"standard output a broken pipe",
         setting::broken_pipe,
         {"-d", "2", "--merge-keys", "@K", first, second},
         "* Error : \"write error on standard output: the alignments are incomplete\" \n",
         false},
        // 8: empty names.
        {"empty --composition",
         setting::plain,
         {"-o", "@O", "--composition", "", first, second},
         "\"--composition\" is followed by an empty file name",
         true},
        {"empty --write-composition",
         setting::plain,
         {"-o", "@O", "--write-composition", "", first, second},
         "\"--write-composition\" is followed by an empty file name",
         true},
        {"empty --merge-keys",
         setting::plain,
         {"-o", "@O", "--merge-keys", "", first, second},
         "\"--merge-keys\" is followed by an empty file name",
         true},
        // An -o file that holds sequence data (the second file's name given as the output by mistake).
        {"-o over a FASTA file",
         setting::plain,
         {"-d", "2", "-o", "@F", first},
         "Output file \"@F\" holds sequence data: it would be overwritten (remove it or name another file)",
         true},
    };
    const std::vector<std::string> entries = dir_entries(dir.path());
    const std::string other_text = testkit::read_file(other), comp_text = testkit::read_file(comp);
    const std::string a_text = testkit::read_file(a);
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.how == setting::memory_limit && !memory_limits_work)
            continue;
        std::vector<std::string> args;
        for (const std::string& arg : c.args)
            args.push_back(fill(arg));
        std::string limits;
        std::vector<int> closed;
        int pipe_fds[2] = {-1, -1};
        if (c.how == setting::memory_limit)
            limits = "-v 1000000";
        if (c.how == setting::file_limit)
            limits = "-f 2";
        if (c.how == setting::stdout_closed)
            closed = {1};
        struct sigaction before {};
        if (c.how == setting::broken_pipe) {
            ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
            ::close(pipe_fds[0]);
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &ignore, &before);
        }
        const child ch = spawn(dir, args, closed, -1, limits, pipe_fds[1]);
        if (c.how == setting::broken_pipe) {
            ::close(pipe_fds[1]);
            sigaction(SIGPIPE, &before, nullptr);
        }
        ASSERT_GT(ch.pid, 0);
        const std::optional<int> status = wait_for(ch);
        ASSERT_TRUE(status.has_value()) << "the run did not end";
        const std::string err = testkit::read_file(ch.err);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
            << (WIFSIGNALED(*status) ? "ended by signal " + std::to_string(WTERMSIG(*status)) : "") << "\n"
            << err;
        const std::string tail = c.framed ? frame(fill(c.message)) + usage : fill(c.message);
        ASSERT_GE(err.size(), tail.size()) << err;
        EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
        for (size_t k = 0; k < kept.size(); ++k) {
            EXPECT_EQ(testkit::read_file(paths[k]), kept[k].second) << kept[k].first;
            EXPECT_EQ(file_mode(paths[k]), 0640u) << kept[k].first;
        }
        EXPECT_EQ(testkit::read_file(other), other_text);
        EXPECT_EQ(testkit::read_file(comp), comp_text);
        EXPECT_EQ(testkit::read_file(a), a_text);
        std::vector<std::string> now = dir_entries(dir.path());
        now.erase(std::remove_if(now.begin(), now.end(),
                                 [](const std::string& n) { return n == ".stdout" || n == ".stderr"; }),
                  now.end());
        EXPECT_EQ(now, entries) << "no file left behind, none created";
        EXPECT_EQ(dir_entries(sub), std::vector<std::string>{});
    }
}

} // namespace
