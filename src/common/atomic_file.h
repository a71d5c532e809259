// Files written atomically: a temporary file beside the target, renamed over it once it is complete and
// removed otherwise, so that the target holds its old contents or the new ones, never a part. The error exits
// and the handler of the signals that end the run remove every temporary file still open.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

namespace tarvik::common {

struct file_sink;

// A file being written: `stream` is open for writing until it is committed or abandoned.
struct atomic_file {
    FILE* stream = nullptr;
    int slot = -1;             // the temporary file's entry in the table of open temporaries; -1: the target
    file_sink* sink = nullptr; // the stream's descriptor and its first write error, owned by the stream
};

// What open_file does with a target a rename cannot replace: a device, a FIFO, or a writable file in a
// directory that takes no new file. write_in_place opens the target itself (and truncates it); refuse fails.
enum class in_place_rule { refuse, write_in_place };

// Creates the temporary file for `path` in the directory of the file itself (a symbolic link is followed),
// hidden and named after it, with the mode and owner of an existing target or the mode fopen gives a new
// file. `label` names the file in the interrupt message (`output file "r.txt"`). Returns 0, or the errno
// value of the failure: EISDIR for a directory, EACCES for an existing file that is not writable, EINVAL for
// a target that is not a regular file under `refuse`.
int open_file(const std::string& path, const std::string& label, in_place_rule rule, atomic_file& f);

enum class commit_status { committed, write_failed, rename_failed };
// Flushes and closes the stream, then renames the temporary file over the target. On a failure the
// temporary file is removed (the target is as it was) and `code` holds the errno value (EIO for an earlier
// write error).
commit_status commit_file(atomic_file& f, int& code);

/* Puts several files in place together. Each one is first completed: flushed, synced to its temporary name
 * and closed. Only when every one is complete are the temporary files renamed over their targets, one after
 * the other in the order given, with the signals that end the run blocked on the calling thread (and left
 * blocked with `hold_signals`, so that a run that has begun to put its files in place finishes); so a
 * failure before the first rename leaves every target as it was. `file` is the index of the file that
 * failed and `code` its errno value; on a write failure every temporary file is removed, on a rename failure
 * the files before `file` are in place and the others removed. */
struct commit_result {
    commit_status status = commit_status::committed;
    size_t file = 0;
    int code = 0;
};
commit_result commit_files(std::span<atomic_file* const> files, bool hold_signals);

// Closes the stream and removes the temporary file; the target stays as it was.
void abandon_file(atomic_file& f);
// Removes every temporary file still open, without closing streams or freeing memory: async-signal-safe, for
// the error exits.
void remove_temporary_files();

/* The signals whose default action ends the process: HUP, INT, QUIT, TERM, USR1, USR2, PIPE, ALRM, VTALRM,
 * PROF, XCPU, IO, PWR, the real-time signals, and the faults (ABRT, TRAP, SYS; SEGV, BUS, FPE and ILL only
 * without a sanitizer, which reports those itself). While a temporary file is open, each of them that is not
 * ignored removes it, says so on standard error and ends the process by the same signal. XFSZ is the
 * exception: prepare_signals ignores it, so that a write beyond the file size limit fails as a write. */
void prepare_signals();
// Blocks the asynchronous ones of those signals on the calling thread: every thread but the main one blocks
// them from its start, so that they reach the main thread.
void block_run_signals();

// Whether a and b name the same file: the same inode when both exist; when neither does, the same name in
// the same directory (so a file not yet written is told apart from the others it would replace).
bool same_file(const std::string& a, const std::string& b);

} // namespace tarvik::common
