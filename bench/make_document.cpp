// qxvw3_bench_doc KIND SIZE OUT [SEED]: writes a generated document of SIZE bytes (suffixes KiB,
// MiB, GiB) to OUT. Above 64 MiB the document is a 64 MiB one written over and over, so that a
// 1 GiB file needs no 1 GiB of memory.
//
// qxvw3_bench_doc KIND SIZE DIR --count N: writes N documents into the directory DIR, as
// doc-00001.vw3 and on, with the seeds 1 to N, for the figures on many small files.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/documents.h"

using namespace qxvw3::bench;

namespace {

bool ParseSize(std::string_view text, std::size_t *size) {
    std::size_t digits = 0;
    std::size_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        value = value * 10 + static_cast<std::size_t>(text[digits++] - '0');
    if (digits == 0) return false;
    const std::string_view unit = text.substr(digits);
    if (unit == "KiB") value <<= 10;
    else if (unit == "MiB") value <<= 20;
    else if (unit == "GiB") value <<= 30;
    else if (!unit.empty()) return false;
    *size = value;
    return true;
}

int WriteMany(DocumentKind kind, std::size_t size, const std::string &dir, long count) {
    for (long i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/doc-%05ld.vw3", i);
        const std::string path = dir + name;
        const std::vector<uint8_t> doc = MakeDocument(kind, size, static_cast<uint64_t>(i));
        std::FILE *out = std::fopen(path.c_str(), "wb");
        if (out == nullptr || std::fwrite(doc.data(), 1, doc.size(), out) != doc.size() || std::fclose(out) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    DocumentKind kind{};
    std::size_t size = 0;
    const bool many = argc == 6 && std::string_view(argv[4]) == "--count";
    if (argc < 4 || (argc > 5 && !many) || !KindFromName(argv[1], &kind) || !ParseSize(argv[2], &size)) {
        std::fprintf(stderr, "usage: %s text|control SIZE[KiB|MiB|GiB] OUT [SEED]\n"
                             "       %s text|control SIZE[KiB|MiB|GiB] DIR --count N\n", argv[0], argv[0]);
        return 2;
    }
    if (many) {
        const long count = std::strtol(argv[5], nullptr, 10);
        if (count < 1) return 2;
        return WriteMany(kind, size, argv[3], count);
    }
    const uint64_t seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1;
    std::FILE *out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    constexpr std::size_t kPiece = std::size_t{64} << 20;
    const std::vector<uint8_t> piece = MakeDocument(kind, size < kPiece ? size : kPiece, seed);
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = left < piece.size() ? left : piece.size();
        if (std::fwrite(piece.data(), 1, n, out) != n) {
            std::perror(argv[3]);
            return 1;
        }
        left -= n;
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
