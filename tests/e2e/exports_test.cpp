// The built library's dynamic symbol table holds exactly the committed entry points.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/module.h"

namespace {

// Type and binding are kept as the plain numbers unpacked from st_info, so the test can compare
// them with the STT_ and STB_ constants.
struct DynamicSymbol {
    std::string name;
    unsigned type;
    unsigned binding;
};

// A file that cannot be opened gives an empty vector, which the first ReadAt then refuses, so the
// caller reports it as no ELF file.
std::vector<char> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Subtracting only after the offset check keeps the size test from wrapping, as offset + sizeof(T)
// could with a huge offset. In a 100-byte image a 24-byte symbol fits at offset 76 but not at 77.
// The copy is needed because a file offset need not be aligned for T.
template <typename T> bool ReadAt(const std::vector<char> &image, std::size_t offset, T *out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(out, image.data() + offset, sizeof(T));
    return true;
}

// The defined symbols of .dynsym (undefined ones are what the library imports).
::testing::AssertionResult DefinedDynamicSymbols(const std::string &path, std::vector<DynamicSymbol> *out) {
    const std::vector<char> image = ReadFile(path);
    Elf64_Ehdr header;
    if (!ReadAt(image, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return ::testing::AssertionFailure() << path << " is not an ELF file";
    if (header.e_ident[EI_CLASS] != ELFCLASS64) return ::testing::AssertionFailure() << path << " is not ELF64";
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (!ReadAt(image, header.e_shoff + i * header.e_shentsize, &sections[i]))
            return ::testing::AssertionFailure() << "section header " << i << " out of the file";
    const auto dynsym = std::find_if(sections.begin(), sections.end(),
                                     [](const Elf64_Shdr &s) { return s.sh_type == SHT_DYNSYM; });
    if (dynsym == sections.end()) return ::testing::AssertionFailure() << "no .dynsym";
    // For .dynsym, sh_link is the index of the section that holds its names; it comes from the
    // file, so it is checked before it is used as an index.
    if (dynsym->sh_link >= sections.size()) return ::testing::AssertionFailure() << "bad string table link";
    const Elf64_Shdr &strtab = sections[dynsym->sh_link];
    // Entry 0 of an ELF symbol table is the reserved null symbol, so the walk starts at 1.
    for (std::size_t i = 1; i < dynsym->sh_size / sizeof(Elf64_Sym); ++i) {
        Elf64_Sym sym;
        if (!ReadAt(image, dynsym->sh_offset + i * sizeof(Elf64_Sym), &sym))
            return ::testing::AssertionFailure() << "symbol " << i << " out of the file";
        if (sym.st_shndx == SHN_UNDEF) continue;
        // st_name is an offset into the string table. strnlen stops at the end of the image, so a
        // name without a terminator is cut there.
        const std::size_t at = strtab.sh_offset + sym.st_name;
        if (at >= image.size()) return ::testing::AssertionFailure() << "symbol name out of the file";
        out->push_back({std::string(image.data() + at, strnlen(image.data() + at, image.size() - at)),
                        static_cast<unsigned>(ELF64_ST_TYPE(sym.st_info)),
                        static_cast<unsigned>(ELF64_ST_BIND(sym.st_info))});
    }
    return ::testing::AssertionSuccess();
}

// Blank lines are skipped and a repeated name counts once, so the size is the number of distinct
// names.
std::set<std::string> CommittedExports() {
    std::ifstream in(std::string(QXVW3_SOURCE_DIR) + "/interface/exports.txt");
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.insert(line);
    return names;
}

TEST(Exports, DynamicSymbolTableHoldsExactlyTheCommittedFunctions) {
    std::vector<DynamicSymbol> symbols;
    ASSERT_TRUE(DefinedDynamicSymbols(QXVW3_MODULE_PATH, &symbols));
    std::set<std::string> exported;
    for (const DynamicSymbol &s : symbols) {
        // Local symbols cannot be bound from outside the library, so they are no part of what it
        // exports.
        if (s.binding == STB_LOCAL) continue;
        EXPECT_EQ(s.type, unsigned{STT_FUNC}) << s.name << " is exported but is no function";
        exported.insert(s.name);
    }
    const std::set<std::string> committed = CommittedExports();
    // Comparing the two sets alone would still pass if an entry point vanished from both the
    // library and the list; the fixed count catches that.
    EXPECT_EQ(committed.size(), 20u) << "interface/exports.txt should list the twenty entry points";
    EXPECT_EQ(exported, committed);
}

TEST(Exports, EveryCommittedNameResolvesInTheLoadedLibrary) {
    qxvw3::testing::Module module;
    // On Linux a null handle makes dlsym search the whole process, so the lookups below mean
    // something only once the load succeeded.
    ASSERT_TRUE(module.loaded()) << module.error();
    for (const std::string &name : CommittedExports()) EXPECT_NE(module.Symbol(name.c_str()), nullptr) << name;
    // A module-internal name stays hidden.
    EXPECT_EQ(module.Symbol("_ZN5qxvw314DefaultRoutineEv"), nullptr);
}

} // namespace
