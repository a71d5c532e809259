// The multi-FASTA reader: two passes over the bytes of one file (validation and counting, then storing),
// through a block source that can start over: a buffered regular file, a gzip stream, or a memory copy of a
// pipe.
#include "common/messages.h"
#include "input/input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace tarvik::input {

namespace {

constexpr size_t block_bytes = size_t{1} << 20; // bytes asked from the file per read
constexpr size_t name_limit = 1024;             // characters of a header kept as the chunk name

// Byte classes of the reader.
enum : uint8_t { byte_other = 0, byte_letter, byte_marker, byte_line_end, byte_blank };

constexpr std::array<uint8_t, 256> make_byte_class() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 32; ++i)
        t[static_cast<uint8_t>(alphabet[i])] = byte_letter;
    t['>'] = t['#'] = t[':'] = byte_marker;
    t['\n'] = t['\r'] = byte_line_end;
    t[' '] = t['\t'] = byte_blank;
    return t;
}
constexpr std::array<uint8_t, 256> byte_class = make_byte_class();

// 2-bit code of a letter index for the composition counts: A 0, C 1, G 2, T and U 3, -1 for the others.
// clang-format off
constexpr int count_code[32] = {0, 1, 2, 3, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1, -1,
                                0, 1, 2, 3, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1, -1};
// clang-format on

// A reader error on its way out of read_dnafile: the complete message text, line end included.
struct read_stop {
    std::string text;
};

[[noreturn]] void stop(const std::string& text) {
    throw read_stop{text};
}

// The text of common::allocation_failed for an object of the reader.
[[noreturn]] void out_of_memory(const std::string& object) {
    stop("* Error : allocation failed \"" + object + "\", function \"CreateData()\"\n");
}

[[noreturn]] void open_failed(const std::string& path, int err) {
    stop("* Error : unable to open \"" + common::printable(path) + "\": errno = " + std::to_string(err) +
         " \n");
}

[[noreturn]] void read_failed(const std::string& path, const std::string& reason) {
    stop("* Error : unable to read \"" + common::printable(path) + "\": " + reason + " \n");
}

[[noreturn]] void read_failed_errno(const std::string& path, int err) {
    read_failed(path, "errno = " + std::to_string(err) + " (" + std::strerror(err) + ")");
}

// Reports a failed gzread: a system error with its number, otherwise the decoder's text.
[[noreturn]] void gzip_failed(const std::string& path, gzFile gz) {
    int code = Z_OK;
    const char* text = gzerror(gz, &code);
    if (code == Z_ERRNO)
        read_failed_errno(path, errno);
    if (code == Z_MEM_ERROR)
        out_of_memory("gzip stream");
    // zlib names the stream "<fd:N>: " in front of its text; the path is already in the message.
    std::string reason = text ? text : "unknown";
    if (reason.rfind("<fd:", 0) == 0 && reason.find(": ") != std::string::npos)
        reason.erase(0, reason.find(": ") + 2);
    read_failed(path, "damaged gzip data (" + reason + ")");
}

// After gzread returned 0: a stream that stopped before its end is an error, not an end of file.
void gzip_check_end(const std::string& path, gzFile gz) {
    int code = Z_OK;
    gzerror(gz, &code);
    if (code != Z_OK)
        gzip_failed(path, gz);
}

std::string line_position(int64_t line, int64_t column) {
    return " on Unix line " + std::to_string(line) + " (Windows line " + std::to_string((line + 1) / 2) +
           "), column " + std::to_string(column);
}

// A sequence of byte blocks that can be read again from the start.
class byte_source {
  public:
    virtual ~byte_source() = default;
    // The next block; empty at the end of the input. A read error ends the program.
    virtual std::span<const uint8_t> next() = 0;
    virtual void rewind() = 0;
};

// A plain regular file, read in blocks and rewound with lseek.
class file_source final : public byte_source {
  public:
    file_source(const std::string& path, int fd) : path_(path), fd_(fd) {
        buffer_.reset(new (std::nothrow) uint8_t[block_bytes]); // filled by each read, never zeroed
        if (!buffer_) {
            ::close(fd_);
            out_of_memory("buffer");
        }
    }
    ~file_source() override { ::close(fd_); }
    std::span<const uint8_t> next() override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.get(), block_bytes);
            if (n >= 0)
                return {buffer_.get(), static_cast<size_t>(n)};
            if (errno != EINTR)
                read_failed_errno(path_, errno);
        }
    }
    void rewind() override {
        if (::lseek(fd_, 0, SEEK_SET) != 0)
            read_failed_errno(path_, errno);
    }

  private:
    const std::string& path_;
    int fd_;
    std::unique_ptr<uint8_t[]> buffer_;
};

// A gzip-compressed regular file, decoded in blocks; rewinding decodes it again from the start.
class gzip_source final : public byte_source {
  public:
    gzip_source(const std::string& path, gzFile gz) : path_(path), gz_(gz) {
        buffer_.reset(new (std::nothrow) uint8_t[block_bytes]); // filled by each read, never zeroed
        if (!buffer_) {
            gzclose(gz_);
            out_of_memory("buffer");
        }
    }
    ~gzip_source() override { gzclose(gz_); }
    std::span<const uint8_t> next() override {
        const int n = gzread(gz_, buffer_.get(), static_cast<unsigned>(block_bytes));
        if (n < 0)
            gzip_failed(path_, gz_);
        if (n == 0)
            gzip_check_end(path_, gz_);
        return {buffer_.get(), static_cast<size_t>(n)};
    }
    void rewind() override {
        if (gzrewind(gz_) != 0)
            gzip_failed(path_, gz_);
    }

  private:
    const std::string& path_;
    gzFile gz_;
    std::unique_ptr<uint8_t[]> buffer_;
};

// The whole input held in memory, handed out as one block.
class memory_source final : public byte_source {
  public:
    explicit memory_source(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::span<const uint8_t> next() override {
        if (given_)
            return {};
        given_ = true;
        return {bytes_.data(), bytes_.size()};
    }
    void rewind() override { given_ = false; }

  private:
    std::vector<uint8_t> bytes_;
    bool given_ = false;
};

gzFile open_gzip(int fd) {
    gzFile gz = gzdopen(fd, "rb");
    if (gz == nullptr) {
        ::close(fd);
        out_of_memory("gzip stream");
    }
    gzbuffer(gz, 1u << 18);
    return gz;
}

// Reads a pipe or another stream that cannot be rewound once into memory, decoding gzip on the way
// (zlib passes other data through unchanged).
std::vector<uint8_t> slurp(const std::string& path, int fd) {
    struct gz_closer {
        void operator()(gzFile_s* g) const { gzclose(g); }
    };
    const std::unique_ptr<gzFile_s, gz_closer> owner(open_gzip(fd));
    gzFile gz = owner.get();
    std::vector<uint8_t> bytes;
    size_t used = 0;
    for (;;) {
        try {
            if (bytes.size() - used < block_bytes)
                bytes.resize(std::max(bytes.size() * 2, used + block_bytes));
        } catch (const std::bad_alloc&) {
            out_of_memory("buffer");
        }
        const int n = gzread(gz, bytes.data() + used, static_cast<unsigned>(block_bytes));
        if (n < 0)
            gzip_failed(path, gz);
        if (n == 0) {
            gzip_check_end(path, gz);
            break;
        }
        used += static_cast<size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

// Opens the path and picks the source: a regular file is read twice from disk (through zlib when it
// starts with the gzip magic bytes 1f 8b), anything else is first copied into memory.
std::unique_ptr<byte_source> open_source(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        open_failed(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        read_failed_errno(path, err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        read_failed_errno(path, EISDIR);
    }
    try {
        if (!S_ISREG(st.st_mode))
            return std::make_unique<memory_source>(slurp(path, fd));
        uint8_t magic[2] = {0, 0};
        ssize_t n;
        do {
            n = ::pread(fd, magic, 2, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            read_failed_errno(path, err);
        }
        if (n == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
            gzFile gz = open_gzip(fd);
            auto* src = new (std::nothrow) gzip_source(path, gz);
            if (!src) {
                gzclose(gz);
                out_of_memory("buffer");
            }
            return std::unique_ptr<byte_source>(src);
        }
        auto* src = new (std::nothrow) file_source(path, fd);
        if (!src) {
            ::close(fd);
            out_of_memory("buffer");
        }
        return std::unique_ptr<byte_source>(src);
    } catch (const std::bad_alloc&) {
        out_of_memory("buffer");
    }
}

// The letters before the first header are not stored; the user is told how many once per file.
void leading_letters_warning(const std::string& path, int64_t letters, std::string* warnings) {
    const std::string text =
        std::to_string(letters) +
        (letters == 1
             ? " letter before the first header of \"" + common::printable(path) + "\" is ignored"
             : " letters before the first header of \"" + common::printable(path) + "\" are ignored");
    if (warnings)
        *warnings += "* Warning : \"" + text + "\" \n";
    else
        common::warning(text);
}

struct first_pass_counts {
    int64_t letters = 0; // letters of the whole file, before the first header included
    int64_t chunks = 0;  // header lines
};

// Compressions other than gzip, known by their first bytes: xz FD '7' 'z' 'X' 'Z' 00, bzip2 "BZh" and a
// block size digit, zstd 28 B5 2F FD. Such data would otherwise be read as a run of invalid bytes.
const char* foreign_compression(const uint8_t* p, size_t n) {
    static const uint8_t xz[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    static const uint8_t zstd[4] = {0x28, 0xB5, 0x2F, 0xFD};
    if (n >= 6 && std::memcmp(p, xz, 6) == 0)
        return "xz";
    if (n >= 4 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9')
        return "bzip2";
    if (n >= 4 && std::memcmp(p, zstd, 4) == 0)
        return "zstd";
    return nullptr;
}

[[noreturn]] void refuse_compression(const std::string& path, const char* name) {
    stop("* Error : file \"" + common::printable(path) + "\" : " + name +
         "-compressed data, decompress it first (" + name +
         " -d): only FASTA, plain or gzip-compressed, is read\n");
}

[[noreturn]] void refuse_fastq(const std::string& path) {
    stop("* Error : file \"" + common::printable(path) +
         "\" : FASTQ data (its first record starts with '@'), a FASTA file is needed\n");
}

// Pass 1: checks the layout, warns once per invalid byte value and counts letters and headers.
// L counts every '\r' and every '\n' as a line end; C is the 1-based column within the line.
// Warnings are appended to `warnings` when given, otherwise written to standard error at once.
first_pass_counts first_pass(const std::string& path, byte_source& src, std::string* warnings) {
    first_pass_counts n;
    int64_t line = 1, column = 1;
    bool in_header = false; // skipping the rest of a header line
    bool reported[256] = {};
    bool content = false; // a byte other than blanks and line ends was met
    bool first_block = true;
    for (auto block = src.next(); !block.empty(); block = src.next()) {
        if (first_block) {
            first_block = false;
            if (const char* name = foreign_compression(block.data(), block.size()))
                refuse_compression(path, name);
        }
        const uint8_t* p = block.data();
        const uint8_t* const end = p + block.size();
        while (p < end) {
            if (in_header) {
                while (p < end && *p != '\n' && *p != '\r')
                    ++p;
                if (p == end)
                    break;
                ++p;
                ++line;
                column = 1;
                in_header = false;
                continue;
            }
            const uint8_t b = *p;
            switch (byte_class[b]) {
            case byte_letter: {
                const uint8_t* q = p + 1;
                while (q < end && byte_class[*q] == byte_letter)
                    ++q;
                n.letters += q - p;
                column += q - p;
                p = q;
                content = true;
                continue;
            }
            case byte_marker:
                if (column != 1) {
                    stop("* Error : file \"" + common::printable(path) + "\" : invalid header char '" +
                         static_cast<char>(b) + "'" + line_position(line, column) + "\n");
                }
                if (n.chunks == 0 && n.letters > 0)
                    leading_letters_warning(path, n.letters, warnings);
                ++n.chunks;
                in_header = true;
                content = true;
                break;
            case byte_line_end:
                ++line;
                column = 1;
                break;
            case byte_blank:
                ++column;
                break;
            default:
                if (!content && b == '@')
                    refuse_fastq(path);
                content = true;
                if (!reported[b]) {
                    reported[b] = true;
                    char code[8];
                    std::snprintf(code, sizeof code, "0x%2X", static_cast<unsigned>(b));
                    // A byte outside printable ASCII is shown by its code only: control bytes and escape
                    // sequences of a binary file must not reach the terminal.
                    const bool printable = b > ' ' && b < 0x7F;
                    const std::string shown = printable ? std::string("'") + static_cast<char>(b) + "' " : "";
                    const std::string text = "* Warning : file \"" + common::printable(path) +
                                             "\" : invalid character " + shown + "(\"" + code + "\")" +
                                             line_position(line, column) +
                                             " (ignored and not reported anymore on this file)\n";
                    if (warnings)
                        *warnings += text;
                    else
                        std::fwrite(text.data(), 1, text.size(), stderr);
                }
                ++column;
                break;
            }
            ++p;
        }
    }
    return n;
}

[[noreturn]] void changed_while_read(const std::string& path) {
    stop("* Error : file \"" + common::printable(path) + "\" changed while it was read\n");
}

// Pass 2: stores the letter indexes and the chunk table and counts nucleotides and trinucleotides.
// Bounds: the arrays are sized by pass 1; a file that grew in between is refused before any write.
void second_pass(const std::string& path, byte_source& src, const first_pass_counts& expected, dnafile& f) {
    uint8_t* const data = f.data.data();
    int64_t j = 0, i = 0, s = 0; // letters stored, chunks opened, start of the open chunk
    int64_t letters_seen = 0, headers_seen = 0;
    int64_t count[4] = {0, 0, 0, 0}; // A, C, G, T (with U)
    int64_t tri[64] = {};
    unsigned window = 0; // last three codes, oldest in bits 5..4
    int window_fill = 0; // codes in the window, at most 3
    bool in_header = false;
    std::string name;
    // The first word of the header in `name`: [word_begin, word_end); word_end is -1 until a blank ends it.
    int64_t word_begin = -1, word_end = -1;

    auto open_chunk = [&] {
        if (headers_seen == expected.chunks)
            changed_while_read(path);
        ++headers_seen;
        if (i > 0) {
            if (j - s > 0)
                f.chunksize[i - 1] = j - s;
            else
                --i; // the open chunk has no letter: this header takes its slot
        }
        if (i == 0)
            j = 0; // letters before the first header are dropped
        f.chunkstart[i] = j;
        name.clear();
        word_begin = word_end = -1;
        in_header = true;
    };
    auto close_header = [&] {
        try {
            // Names are echoed by the output and the messages: control bytes as their code.
            f.chunkname[i] = common::printable(name);
            if (word_begin < 0) {
                f.chunkword[i] = f.chunkname[i];
            } else {
                const int64_t e = word_end < 0 ? static_cast<int64_t>(name.size()) : word_end;
                f.chunkword[i] = common::printable(std::string_view(name).substr(
                    static_cast<size_t>(word_begin), static_cast<size_t>(e - word_begin)));
            }
        } catch (const std::bad_alloc&) {
            out_of_memory("chunkname[j]");
        }
        ++i;
        s = j;
        window = 0;
        window_fill = 0;
        in_header = false;
    };

    for (auto block = src.next(); !block.empty(); block = src.next()) {
        const uint8_t* p = block.data();
        const uint8_t* const end = p + block.size();
        while (p < end) {
            if (in_header) {
                const uint8_t* q = p;
                while (q < end && *q != '\n' && *q != '\r')
                    ++q;
                for (const uint8_t* c = p; c < q && name.size() < name_limit; ++c) {
                    const bool blank = *c == ' ' || *c == '\t';
                    if (!blank && word_begin < 0)
                        word_begin = static_cast<int64_t>(name.size());
                    else if (blank && word_begin >= 0 && word_end < 0)
                        word_end = static_cast<int64_t>(name.size());
                    name += blank ? '_' : static_cast<char>(*c);
                }
                if (q == end) {
                    p = end;
                    break;
                }
                p = q + 1;
                close_header();
                continue;
            }
            const uint8_t cls = byte_class[*p];
            if (cls == byte_letter) {
                const uint8_t* q = p + 1;
                while (q < end && byte_class[*q] == byte_letter)
                    ++q;
                const int64_t run = q - p;
                if (letters_seen + run > expected.letters)
                    changed_while_read(path);
                letters_seen += run;
                for (; p < q; ++p) {
                    const uint8_t idx = static_cast<uint8_t>(letter_of_byte[*p]);
                    data[j++] = idx;
                    const int code = count_code[idx];
                    if (code < 0)
                        continue; // an ambiguous letter neither breaks nor enters the window
                    ++count[code];
                    window = ((window << 2) | static_cast<unsigned>(code)) & 63u;
                    if (window_fill < 3)
                        ++window_fill;
                    if (window_fill == 3)
                        ++tri[window];
                }
                continue;
            }
            if (cls == byte_marker)
                open_chunk();
            ++p;
        }
    }
    if (in_header)
        close_header(); // a header line ended by the end of the file
    if (letters_seen != expected.letters || headers_seen != expected.chunks)
        changed_while_read(path);

    if (i > 0 && j - s > 0) {
        f.chunksize[i - 1] = j - s;
        f.nbchunks = i;
    } else if (i > 1) {
        f.nbchunks = i - 1; // the last chunk has no letter
    } else {
        // No header, or one header with no letter after it: the whole file is one chunk named by its path.
        f.nbchunks = 1;
        try {
            f.chunkname[0] = common::printable(path);
            f.chunkword[0] = f.chunkname[0];
        } catch (const std::bad_alloc&) {
            out_of_memory("chunkname[j]");
        }
        f.chunkstart[0] = 0;
        f.chunksize[0] = j;
    }
    f.size = j;
    f.chunkname.resize(static_cast<size_t>(f.nbchunks));
    f.chunkword.resize(static_cast<size_t>(f.nbchunks));
    f.chunkstart.resize(static_cast<size_t>(f.nbchunks));
    f.chunksize.resize(static_cast<size_t>(f.nbchunks));

    // Fold with the reverse strand. Trinucleotide x1 x2 x3 (index 16*x1 + 4*x2 + x3) has the reverse
    // complement (3-x3)(3-x2)(3-x1), whose index is that of x3 x2 x1 with all six bits inverted.
    f.nucleotide_count = {count[0] + count[3], count[1] + count[2], count[1] + count[2], count[0] + count[3]};
    for (int t = 0; t < 64; ++t) {
        const int x1 = t >> 4, x2 = (t >> 2) & 3, x3 = t & 3;
        const int rc = 63 - (16 * x3 + 4 * x2 + x1);
        f.trinucleotide_count[t] = tri[t] + tri[rc];
    }
}

void read_file(const std::string& path, dnafile& f, std::string* warnings) {
    f = dnafile{};
    f.filename = path;
    std::unique_ptr<byte_source> src = open_source(path);

    const first_pass_counts counts = first_pass(path, *src, warnings);
    if (counts.letters == 0)
        stop("* Error : empty file \"" + common::printable(path) + "\"\n");

    try {
        f.data.resize(
            static_cast<size_t>(counts.letters)); // a huge_vector: its allocator asks for huge pages
    } catch (const std::bad_alloc&) {
        out_of_memory("data");
    }
    // One slot at least, for the chunk that a file without a usable header becomes.
    const size_t slots = static_cast<size_t>(counts.chunks > 0 ? counts.chunks : 1);
    try {
        f.chunkname.resize(slots);
        f.chunkword.resize(slots);
    } catch (const std::bad_alloc&) {
        out_of_memory("chunkname");
    }
    try {
        f.chunksize.assign(slots, 0);
    } catch (const std::bad_alloc&) {
        out_of_memory("chunksize");
    }
    try {
        f.chunkstart.assign(slots, 0);
    } catch (const std::bad_alloc&) {
        out_of_memory("chunkstart");
    }

    src->rewind();
    second_pass(path, *src, counts, f);
    f.data.resize(static_cast<size_t>(f.size));
}

} // namespace

std::string read_dnafile(const std::string& path, dnafile& f, std::string* warnings) {
    try {
        read_file(path, f, warnings);
        return {};
    } catch (read_stop& e) {
        return std::move(e.text);
    } catch (const std::bad_alloc&) {
        return "* Error : allocation failed \"memory\", function \"CreateData()\"\n";
    }
}

void create_data(const std::string& path, dnafile& f) {
    const std::string text = read_dnafile(path, f, nullptr);
    if (text.empty())
        return;
    f = dnafile{};
    common::pending_newline();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(nullptr);
    std::exit(1);
}

} // namespace tarvik::input
