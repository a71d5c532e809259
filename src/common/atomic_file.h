// Files written atomically: a temporary file beside the target, renamed over it once it is complete and
// removed otherwise, so that the target holds its old contents or the new ones, never a part. The error exits
// and the handler of INT, TERM and HUP remove every temporary file still open.
#pragma once

#include <cstdio>
#include <string>

namespace tarvik::common {

// A file being written: `stream` is open for writing until commit_file or abandon_file.
struct atomic_file {
    FILE* stream = nullptr;
    int slot = -1; // the temporary file's entry in the table of open temporaries; -1: the target itself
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
// Closes the stream and removes the temporary file; the target stays as it was.
void abandon_file(atomic_file& f);
// Removes every temporary file still open, without closing streams or freeing memory: async-signal-safe, for
// the error exits.
void remove_temporary_files();

// Whether a and b name the same file: the same inode when both exist; when neither does, the same name in
// the same directory (so a file not yet written is told apart from the others it would replace).
bool same_file(const std::string& a, const std::string& b);

} // namespace tarvik::common
