// Shared pieces of the fuzz targets: scratch files in a private directory, loud failures, and the check
// that a read file record is well formed.
#pragma once

#include "input/input.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A path in a directory of this process (on /dev/shm when it is writable); the directory and its files
// are removed at exit.
std::string scratch_path(const std::string& name);

// Writes the bytes to `path`, replacing its contents; a failure aborts.
void write_file(const std::string& path, const uint8_t* data, size_t size);

// gzip (one member) of the bytes.
std::vector<uint8_t> gzip_bytes(const uint8_t* data, size_t size);

// A broken promise of the code under test: the message on standard error, then abort() so that the fuzzer
// keeps the input.
[[noreturn]] inline void fail(std::string_view what) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, std::string_view what) {
    if (!ok)
        fail(what);
}

// The promises of a record that the reader returned without error.
void check_dnafile(const tarvik::input::dnafile& f);

} // namespace fuzz
