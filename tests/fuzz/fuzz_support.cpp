// Scratch files, gzip, and the well-formedness check of a read file record.
#include "fuzz_support.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <zlib.h>

namespace fuzz {

namespace {

// The one string that scratch_path and remove_scratch share. It stays empty until the directory
// exists, and that emptiness is how scratch_path knows it still has to create one.
std::string& scratch_dir() {
    static std::string dir;
    return dir;
}

void remove_scratch() {
    // With an error_code, remove_all reports a failed removal through ec instead of throwing, and
    // an exception leaving an exit handler would terminate the process.
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
}

} // namespace

std::string scratch_path(const std::string& name) {
    std::string& dir = scratch_dir();
    if (dir.empty()) {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/tarvik-fuzz-XXXXXX";
        // mkdtemp overwrites the six X in place, hence the writable buffer; dir is set only once
        // the directory exists.
        if (!::mkdtemp(pattern.data()))
            fail("mkdtemp");
        dir = pattern;
        // Reached once per process. The string was constructed before this registration, so the
        // handler runs before the string is destroyed.
        std::atexit(remove_scratch);
    }
    return dir + "/" + name;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    // Targets reuse one path for input after input; O_TRUNC keeps the tail of a longer earlier
    // input from surviving behind a shorter one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("open scratch file");
    size_t done = 0;
    while (done < size) {
        // write may take fewer bytes than asked, so the loop goes on from done. With size 0 it is
        // not entered and the file stays empty.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            fail("write scratch file");
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::vector<uint8_t> gzip_bytes(const uint8_t* data, size_t size) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of the zlib
    // ones.
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("deflateInit2");
    // The bound depends on the parameters set above, so it is asked for after deflateInit2. With
    // that much room a single Z_FINISH call can complete the stream, and any other result is a
    // failure.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 32);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        fail("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void check_dnafile(const tarvik::input::dnafile& f) {
    // A file whose letters all stand before its only header keeps none: one chunk of size 0, named by
    // the path (the driver then refuses it as too small).
    check(f.size > 0 || (f.nbchunks == 1 && f.chunkname[0] == f.filename), "letters, or the one empty chunk");
    check(static_cast<int64_t>(f.data.size()) == f.size, "data holds size letters");
    check(f.nbchunks >= 1, "at least one chunk");
    const auto n = static_cast<size_t>(f.nbchunks);
    check(f.chunkname.size() == n && f.chunkstart.size() == n && f.chunksize.size() == n,
          "one name, start and size per chunk");
    // Running end of the chunks seen so far: sizes 5 and 3 require starts 0 and 5 and a file size
    // of 8.
    int64_t at = 0;
    for (size_t k = 0; k < n; ++k) {
        check(f.chunkstart[k] == at, "chunks lie back to back");
        check(f.chunksize[k] > 0 || f.size == 0, "no chunk is empty");
        at += f.chunksize[k];
    }
    check(at == f.size, "the chunks cover the data");
    int64_t acgt = 0;
    for (const uint8_t l : f.data) {
        check(l < 32, "letter indexes are below 32");
        // Clearing bit 0x20 turns a lower-case ASCII letter into its capital (0x61 'a' becomes
        // 0x41 'A'), so masked and plain letters count alike.
        const char c = tarvik::input::alphabet[l] & ~0x20;
        acgt += c == 'A' || c == 'C' || c == 'G' || c == 'T' || c == 'U';
    }
    int64_t sum = 0;
    for (const int64_t c : f.nucleotide_count)
        sum += c;
    // The counts also cover the letters before the first header, which are not kept.
    check(sum >= 2 * acgt && sum % 2 == 0, "nucleotide counts fold both strands of every A, C, G, T and U");
    // A letter on one strand is its complement on the other, so index k and index 3 - k must have
    // equal counts.
    check(f.nucleotide_count[0] == f.nucleotide_count[3] && f.nucleotide_count[1] == f.nucleotide_count[2],
          "folded counts are symmetric");
    int64_t tri = 0;
    for (const int64_t c : f.trinucleotide_count) {
        check(c >= 0, "trinucleotide counts are not negative");
        tri += c;
    }
    check(tri <= sum, "at most one trinucleotide per letter and strand");
}

} // namespace fuzz
