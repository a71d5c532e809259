// Fuzz target of the FASTA reader: any bytes as the contents of a file. The result must equal that of a
// plain line-by-line model of the format (records, error and warning texts), and the gzip of the same
// bytes must read to the same record.
#include "common/messages.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using tarvik::input::dnafile;

struct model_result {
    std::string error; // "" when the file is accepted
    std::string warnings;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks; // name, letter indexes
};

std::string line_position(int64_t line, int64_t column) {
    return " on Unix line " + std::to_string(line) + " (Windows line " + std::to_string((line + 1) / 2) +
           "), column " + std::to_string(column);
}

bool is_letter(uint8_t b) {
    return tarvik::input::letter_of_byte[b] >= 0;
}

// The format: '>' '#' ':' at the start of a line open a record named by the rest of the line (1024
// characters kept, blanks and tabs as '_'); '\r' and '\n' each end a line; letters before the first header
// are dropped with one warning that counts them, records without letters vanish; a file without header,
// or without a record that keeps a letter, is one record named by its path. Names are kept under the
// quoting rule of the messages (control bytes as their code).
model_result model_read(const std::string& path, const std::vector<uint8_t>& bytes) {
    model_result r;
    // Data of another compression, or FASTQ (its first byte besides blanks and line ends is '@'), is
    // refused.
    auto starts_with = [&bytes](const std::vector<uint8_t>& magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    const char* compression =
        starts_with({0xFD, '7', 'z', 'X', 'Z', 0x00})                                             ? "xz"
        : starts_with({0x28, 0xB5, 0x2F, 0xFD})                                                   ? "zstd"
        : bytes.size() >= 4 && starts_with({'B', 'Z', 'h'}) && bytes[3] >= '1' && bytes[3] <= '9' ? "bzip2"
                                                                                                  : nullptr;
    if (compression) {
        r.error = "* Error : file \"" + path + "\" : " + compression +
                  "-compressed data, decompress it first (" + compression +
                  " -d): only FASTA, plain or gzip-compressed, is read\n";
        return r;
    }
    for (const uint8_t b : bytes) {
        if (b == ' ' || b == '\t' || b == '\n' || b == '\r')
            continue;
        if (b == '@') {
            r.error = "* Error : file \"" + path +
                      "\" : FASTQ data (its first record starts with '@'), a FASTA file is needed\n";
            return r;
        }
        break;
    }
    int64_t line = 1, column = 1, letters = 0;
    bool reported[256] = {};
    bool in_header = false, any_header = false;
    std::vector<uint8_t> before_header;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> records;
    for (const uint8_t b : bytes) {
        if (in_header) {
            if (b == '\n' || b == '\r') {
                ++line;
                column = 1;
                in_header = false;
            } else if (records.back().first.size() < 1024) {
                records.back().first += (b == ' ' || b == '\t') ? '_' : static_cast<char>(b);
            }
            continue;
        }
        if (is_letter(b)) {
            ++letters;
            ++column;
            const auto idx = static_cast<uint8_t>(tarvik::input::letter_of_byte[b]);
            (any_header ? records.back().second : before_header).push_back(idx);
        } else if (b == '>' || b == '#' || b == ':') {
            if (column != 1) {
                r.error = "* Error : file \"" + path + "\" : invalid header char '" + static_cast<char>(b) +
                          "'" + line_position(line, column) + "\n";
                return r;
            }
            if (!any_header && letters > 0)
                r.warnings +=
                    "* Warning : \"" + std::to_string(letters) +
                    (letters == 1 ? " letter before the first header of \"" + path + "\" is ignored"
                                  : " letters before the first header of \"" + path + "\" are ignored") +
                    "\" \n";
            any_header = in_header = true;
            records.emplace_back();
        } else if (b == '\n' || b == '\r') {
            ++line;
            column = 1;
        } else {
            if (b != ' ' && b != '\t' && !reported[b]) {
                reported[b] = true;
                char code[8];
                std::snprintf(code, sizeof code, "0x%2X", static_cast<unsigned>(b));
                // Printable ASCII is quoted as it is; any other byte appears as its code only.
                const std::string shown =
                    b >= 0x21 && b <= 0x7E ? std::string("'") + static_cast<char>(b) + "' " : std::string();
                r.warnings += "* Warning : file \"" + path + "\" : invalid character " + shown + "(\"" +
                              code + "\")" + line_position(line, column) +
                              " (ignored and not reported anymore on this file)\n";
            }
            ++column;
        }
    }
    if (letters == 0) {
        r.error = "* Error : empty file \"" + path + "\"\n";
        return r;
    }
    if (!any_header)
        records.emplace_back(path, std::move(before_header));
    for (auto& rec : records)
        if (!rec.second.empty())
            r.chunks.emplace_back(tarvik::common::printable(rec.first), std::move(rec.second));
    if (r.chunks.empty()) // letters only before the headers: one empty chunk named by the path
        r.chunks.emplace_back(path, std::vector<uint8_t>{});
    return r;
}

void expect_same_record(const dnafile& a, const dnafile& b) {
    fuzz::check(a.data == b.data && a.nbchunks == b.nbchunks && a.chunkstart == b.chunkstart &&
                    a.chunksize == b.chunksize,
                "plain and gzip give the same letters and chunks");
    fuzz::check(a.chunkname == b.chunkname, "plain and gzip give the same chunk names");
    fuzz::check(a.nucleotide_count == b.nucleotide_count && a.trinucleotide_count == b.trinucleotide_count,
                "plain and gzip give the same counts");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One path for both forms, so that the texts that name it compare as they are.
    static const std::string plain = fuzz::scratch_path("input.fa");
    fuzz::write_file(plain, data, size);

    dnafile f;
    std::string warnings;
    const std::string error = tarvik::input::read_dnafile(plain, f, &warnings);
    if (error.empty())
        fuzz::check_dnafile(f);
    fuzz::check(error.empty() || error.back() == '\n', "an error text ends its line");

    const bool gzip_magic = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    if (gzip_magic)
        return 0; // decoded by zlib: the record and the texts depend on the decoder

    const model_result m = model_read(plain, std::vector<uint8_t>(data, data + size));
    fuzz::check(error == m.error, "the error text is the model's");
    fuzz::check(warnings == m.warnings, "the warnings are the model's");
    if (error.empty()) {
        fuzz::check(static_cast<size_t>(f.nbchunks) == m.chunks.size(), "the model's number of chunks");
        for (size_t k = 0; k < m.chunks.size(); ++k) {
            fuzz::check(f.chunkname[k] == m.chunks[k].first, "the model's chunk name");
            for (const char ch : f.chunkname[k])
                fuzz::check(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F,
                            "no control byte in a name");
            const auto* begin = f.data.data() + f.chunkstart[k];
            fuzz::check(std::vector<uint8_t>(begin, begin + f.chunksize[k]) == m.chunks[k].second,
                        "the model's chunk letters");
        }
    }

    const std::vector<uint8_t> gz = fuzz::gzip_bytes(data, size);
    fuzz::write_file(plain, gz.data(), gz.size());
    dnafile g;
    std::string gz_warnings;
    const std::string gz_error = tarvik::input::read_dnafile(plain, g, &gz_warnings);
    fuzz::check(error == gz_error, "plain and gzip give the same error");
    fuzz::check(warnings == gz_warnings, "plain and gzip give the same warnings");
    if (error.empty())
        expect_same_record(f, g);
    return 0;
}
