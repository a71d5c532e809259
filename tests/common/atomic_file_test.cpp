// The atomic-file facility: a committed file replaces its target whole, an abandoned one leaves it as it
// was, and no temporary file stays behind, whatever way the write ends.
#include "common/atomic_file.h"
#include "common/messages.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using tarvik::common::atomic_file;
using tarvik::common::commit_status;
using tarvik::common::in_place_rule;
using testkit::dir_entries;
using testkit::file_mode;

// The check uses lstat, so a symbolic link counts as existing even when its target is gone. Any
// lstat failure, not just a missing name, reads as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t fopen_mode() {
    // The mask can only be read by setting it, so it is set to 0 and put back at once. The mask
    // belongs to the whole process: a file created by another thread in between would get no
    // masking. With a mask of 022 the result is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The new text is shorter than the old one (12 bytes against 26), so a target overwritten without
// truncation would keep an old tail and fail the comparisons.
const std::string old_text = "results of an earlier run\n", new_text = "new results\n";

struct replace_case {
    const char* name;
    bool existing;     // the target holds old_text with mode 0640 beforehand
    bool through_link; // the file is named by a symbolic link in a second directory
    bool commit;       // commit_file, else abandon_file
};

TEST(AtomicFile, CommitReplacesTheTargetWholeAndAbandonLeavesItAsItWas) {
    const replace_case cases[] = {
        {"commit over an existing file", true, false, true},
        {"commit of a new file", false, false, true},
        {"commit through a symbolic link", true, true, true},
        {"abandon over an existing file", true, false, false},
        {"abandon of a new file", false, false, false},
        {"abandon through a symbolic link", true, true, false},
    };
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh directories. The link lives apart from the real file, so the
        // listings show which of the two directories the temporary file was made in.
        testkit::temp_dir real_dir, link_dir;
        const std::string target = real_dir.path() + "/r.txt";
        if (c.existing) {
            real_dir.write("r.txt", old_text);
            // Set by chmod because the mode at creation depends on the umask. Under a mask of 022
            // a new file gets 0644, so 0640 after a commit shows that the mode was carried over.
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        const std::string named = c.through_link ? link_dir.path() + "/link.txt" : target;
        if (c.through_link) {
            ASSERT_EQ(::symlink(target.c_str(), named.c_str()), 0);
        }
        const std::vector<std::string> before = dir_entries(real_dir.path());

        atomic_file f;
        ASSERT_EQ(tarvik::common::open_file(named, "file", in_place_rule::refuse, f), 0);
        ASSERT_NE(f.stream, nullptr);
        EXPECT_GE(f.slot, 0);
        std::fputs(new_text.c_str(), f.stream);
        // Without the flush the few bytes could still sit in the stdio buffer, and the check below
        // that the target is unchanged would prove nothing.
        std::fflush(f.stream);
        // While it is written, the text is in a hidden file beside the real target, which is untouched.
        const std::vector<std::string> during = dir_entries(real_dir.path());
        ASSERT_EQ(during.size(), before.size() + 1);
        // rfind with position 0 can match only at the start of the name, so this counts names that
        // begin with the prefix.
        EXPECT_EQ(std::count_if(during.begin(), during.end(),
                                [](const std::string& n) { return n.rfind(".r.txt.", 0) == 0; }),
                  1);
        EXPECT_EQ(exists(target), c.existing);
        if (c.existing) {
            EXPECT_EQ(testkit::read_file(target), old_text);
        }

        if (c.commit) {
            int code = -1;
            EXPECT_EQ(tarvik::common::commit_file(f, code), commit_status::committed) << std::strerror(code);
            EXPECT_EQ(testkit::read_file(target), new_text);
            // A replaced file keeps its own mode, while a new one gets the mode that a plain fopen
            // would have given it.
            EXPECT_EQ(file_mode(target), c.existing ? 0640u : fopen_mode());
        } else {
            tarvik::common::abandon_file(f);
            EXPECT_EQ(exists(target), c.existing);
            if (c.existing) {
                EXPECT_EQ(testkit::read_file(target), old_text);
                EXPECT_EQ(file_mode(target), 0640u);
            }
        }
        // Both ways of ending the write must clear the stream.
        EXPECT_EQ(f.stream, nullptr);
        // Only abandoning a new file leaves the directory empty; in the other five cases r.txt was
        // there before or was put there by the commit.
        const std::vector<std::string> expected =
            c.existing || c.commit ? std::vector<std::string>{"r.txt"} : std::vector<std::string>{};
        EXPECT_EQ(dir_entries(real_dir.path()), expected) << "no temporary file may stay behind";
        if (c.through_link) {
            struct stat st {};
            // lstat looks at the link itself. Had the rename gone to the link's name, a regular
            // file would stand here instead.
            ASSERT_EQ(::lstat(named.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays";
            EXPECT_EQ(dir_entries(link_dir.path()), std::vector<std::string>{"link.txt"});
        }
    }
}

struct refusal_case {
    const char* name;
    std::string path; // "@D": the test's directory
    in_place_rule rule;
    int code;
};

TEST(AtomicFile, TargetsThatCannotBeReplacedAreRefusedOrWrittenInPlace) {
    testkit::temp_dir dir;
    const refusal_case cases[] = {
        {"a directory", "@D", in_place_rule::write_in_place, EISDIR},
        {"a missing directory", "@D/no/such/r.txt", in_place_rule::write_in_place, ENOENT},
        {"a device under refuse", "/dev/null", in_place_rule::refuse, EINVAL},
        {"a device written in place", "/dev/null", in_place_rule::write_in_place, 0},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.path;
        // "@D/no/such/r.txt" becomes the directory's path plus "/no/such/r.txt", and a bare "@D"
        // the directory itself, since substr(2) is then empty. "/dev/null" stays as it is.
        if (path.rfind("@D", 0) == 0)
            path = dir.path() + path.substr(2);
        atomic_file f;
        // The two device cases differ only in the rule: refuse gives EINVAL, write_in_place opens
        // the device. A directory is refused even when writing in place is allowed.
        EXPECT_EQ(tarvik::common::open_file(path, "file", c.rule, f), c.code);
        if (c.code == 0) {
            ASSERT_NE(f.stream, nullptr);
            EXPECT_EQ(f.slot, -1) << "a device is written in place";
            int code = -1;
            EXPECT_EQ(tarvik::common::commit_file(f, code), commit_status::committed);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // The name must still be a character device, not a regular file renamed over it.
            EXPECT_TRUE(S_ISCHR(st.st_mode));
        } else {
            EXPECT_EQ(f.stream, nullptr);
        }
        // Holds after every case: a refused open leaves nothing behind and does not create the
        // missing parent directories.
        EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{});
    }
    if (::geteuid() != 0) { // root may write any file
        SCOPED_TRACE("an existing file that is not writable");
        const std::string locked = dir.write("locked.txt", old_text);
        ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
        atomic_file f;
        // A rename needs write permission on the directory only, so it would succeed over this
        // 0444 file. The refusal therefore has to come from open_file.
        EXPECT_EQ(tarvik::common::open_file(locked, "file", in_place_rule::write_in_place, f), EACCES);
        EXPECT_EQ(testkit::read_file(locked), old_text);
        EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"locked.txt"});
    }
}

TEST(AtomicFile, FailedWritesAndRenamesLeaveNoTemporaryFile) {
    {
        SCOPED_TRACE("a write that fails: a full device");
        atomic_file f;
        ASSERT_EQ(tarvik::common::open_file("/dev/full", "file", in_place_rule::write_in_place, f), 0);
        // The result of fputs is ignored on purpose of the check: a short text may fail only when
        // the buffer is flushed, so it is commit_file that must report the error.
        std::fputs(new_text.c_str(), f.stream);
        int code = 0;
        EXPECT_EQ(tarvik::common::commit_file(f, code), commit_status::write_failed);
        EXPECT_EQ(code, ENOSPC);
    }
    {
        SCOPED_TRACE("a rename that fails: a directory took the target's name meanwhile");
        testkit::temp_dir dir;
        const std::string target = dir.path() + "/r.txt";
        atomic_file f;
        ASSERT_EQ(tarvik::common::open_file(target, "file", in_place_rule::refuse, f), 0);
        std::fputs(new_text.c_str(), f.stream);
        // The directory is made after the open, because open_file already refuses an existing
        // directory. This way the failure comes at the rename.
        ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        int code = 0;
        EXPECT_EQ(tarvik::common::commit_file(f, code), commit_status::rename_failed);
        EXPECT_EQ(code, EISDIR);
        // The name left over is the directory made above; the temporary file is gone.
        EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"r.txt"});
    }
}

// Files committed together: a failed write leaves every target as it was, a failed rename keeps the files
// renamed before it and removes the later ones' temporary files.
TEST(AtomicFile, FilesCommittedTogetherAreReplacedOnlyWhenAllAreComplete) {
    struct together_case {
        const char* name;
        bool full_middle; // the middle file is /dev/full, written in place: its write fails
        bool dir_on_last; // a directory takes the last target's name before the commit: its rename fails
        commit_status status;
        int code;
        std::string a_after, c_after; // the first and the last target afterwards ("" for the directory)
    };
    const together_case cases[] = {
        {"all complete", false, false, commit_status::committed, 0, new_text, new_text},
        {"the middle write fails", true, false, commit_status::write_failed, ENOSPC, old_text, old_text},
        {"the last rename fails", false, true, commit_status::rename_failed, EISDIR, new_text, ""},
    };
    for (const together_case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::temp_dir dir;
        const std::string a = dir.write("a.txt", old_text), b = dir.path() + "/b.txt";
        const std::string last = dir.write("c.txt", old_text);
        const std::string paths[3] = {a, c.full_middle ? "/dev/full" : b, last};
        atomic_file files[3];
        for (size_t k = 0; k < 3; ++k) {
            // The rule is needed for /dev/full, which cannot be replaced by a rename.
            ASSERT_EQ(tarvik::common::open_file(paths[k], "file", in_place_rule::write_in_place, files[k]),
                      0);
            std::fputs(new_text.c_str(), files[k].stream);
        }
        if (c.dir_on_last) {
            // mkdir fails on a name that is taken, so the old file goes first.
            ASSERT_EQ(::unlink(last.c_str()), 0);
            ASSERT_EQ(::mkdir(last.c_str(), 0755), 0);
        }
        atomic_file* const list[3] = {&files[0], &files[1], &files[2]};
        const tarvik::common::commit_result r = tarvik::common::commit_files(list, false);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.code, c.code);
        if (c.status != commit_status::committed) {
            // The index counts from 0 in list order: 1 is the middle file, 2 the last.
            EXPECT_EQ(r.file, c.full_middle ? 1u : 2u);
        }
        // When the middle write fails, the first target keeps its old text although its own write
        // was complete, so no rename may start before all writes have succeeded. When the last
        // rename fails, the first target already has the new text.
        EXPECT_EQ(testkit::read_file(a), c.a_after);
        if (!c.dir_on_last) {
            EXPECT_EQ(testkit::read_file(last), c.c_after);
        }
        // With /dev/full in the middle, b.txt is never opened and so never appears. In the failed
        // rename case c.txt is the directory.
        const std::vector<std::string> expected = c.full_middle
                                                      ? std::vector<std::string>{"a.txt", "c.txt"}
                                                      : std::vector<std::string>{"a.txt", "b.txt", "c.txt"};
        EXPECT_EQ(dir_entries(dir.path()), expected) << "no temporary file left";
    }
}

// Opens two files, writes to both, then ends the run by an error (in the death test's child).
void write_two_then_fail(const std::string& existing, const std::string& created) {
    atomic_file a, b;
    // Status 2 differs from the 1 the test expects, so a failed open cannot pass for the error
    // exit.
    if (tarvik::common::open_file(existing, "file", in_place_rule::refuse, a) != 0 ||
        tarvik::common::open_file(created, "file", in_place_rule::refuse, b) != 0)
        std::_Exit(2);
    std::fputs(new_text.c_str(), a.stream);
    std::fputs(new_text.c_str(), b.stream);
    tarvik::common::error("the run failed");
}

// An error ends the process with every temporary file removed and every target as it was.
TEST(AtomicFileDeathTest, AnErrorExitRemovesTheTemporaryFilesStillOpen) {
    testkit::temp_dir dir;
    const std::string target = dir.write("r.txt", old_text);
    // The statement runs in a child process, which must exit with status 1 and print the message
    // to stderr; returning normally would fail the test. The parent then inspects the directory
    // the child worked in.
    EXPECT_EXIT(write_two_then_fail(target, dir.path() + "/new.txt"), ::testing::ExitedWithCode(1),
                "the run failed");
    EXPECT_EQ(testkit::read_file(target), old_text);
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"r.txt"});
}

} // namespace
