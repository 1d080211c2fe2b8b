// Telling documents from other files: binary signatures and byte distributions are refused,
// the format's marks make a document certain, any other text is a likely document; and the
// UTF-8 hint for the character set.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/documents.h"
#include "lib/driver/detect.h"
#include "tests/format/case_file.h"
#include "tests/host/random_document.h"
#include "tests/host/tool_runner.h"

namespace qxvw3::hosttest {
namespace {

using host::Confidence;
using host::Judge;
using host::kJudgedPrefix;
using host::LooksLikeUtf8;
using Bytes = std::vector<uint8_t>;

// Gives the verdict as text, so that a failed EXPECT_STREQ prints "kLikely" against "kNone" and
// not two bare numbers.
const char *Name(Confidence c) {
    switch (c) {
    case Confidence::kNone: return "kNone";
    case Confidence::kLikely: return "kLikely";
    case Confidence::kCertain: return "kCertain";
    }
    // Reached only by a value that is none of the three enumerators. Leaving out a default case
    // lets the compiler warn when a new enumerator is not handled above.
    return "?";
}

Confidence JudgeBytes(const Bytes &b) { return Judge(b.data(), b.size()); }
Confidence JudgeText(const std::string &s) {
    // The length comes from the string and not from a terminator, so text with code 0 in it is
    // judged to its end.
    return Judge(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// Copies all of s, zero bytes included. A bare literal is turned into a string first and ends at
// its first zero byte, which is why the fixtures with zeros inside pass std::string with an
// explicit length.
Bytes B(const std::string &s) { return {s.begin(), s.end()}; }

// The first argument is taken by value and extended, so the caller's own copy stays as it was and
// calls can be nested.
Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Seeded bytes, each value in [low, high].
Bytes RandomBytes(uint32_t seed, std::size_t size, unsigned low = 0, unsigned high = 255) {
    // The C++ standard fixes the sequence mt19937 gives for a seed, so the fixtures are the same
    // bytes with every library. The standard's distributions carry no such promise, hence the
    // plain remainder below.
    std::mt19937 rng(seed);
    Bytes b(size);
    // Both ends are included: low 32 and high 126 give rng() % 95, so values from 32 to 126. The
    // range must not be empty, and high must stay within a byte.
    for (uint8_t &x : b) x = static_cast<uint8_t>(low + rng() % (high - low + 1));
    return b;
}

// Appends whole copies, so the text never breaks off inside s and may come out longer than
// atLeast, by less than one copy. An empty s with atLeast above 0 would loop without end.
std::string Repeat(const std::string &s, std::size_t atLeast) {
    std::string out;
    while (out.size() < atLeast) out += s;
    return out;
}

// The text of a letter, with lines ending CR LF: nothing of the format in it.
const std::string kProse =
    "Dear Mr. Hollis,\r\n"
    "\r\n"
    "thank you for your letter of the 4th. The shipment of 40 crates left the depot on\r\n"
    "Tuesday and should reach you by the end of the week; the invoice (No. 1187) follows\r\n"
    "under separate cover. Should anything be missing, please call me at 0272 294410.\r\n"
    "\r\n"
    "Yours sincerely,\r\n"
    "    M. Achterberg\r\n";

// UTF-16 code units of ASCII-range text, or of any code points below U+10000.
Bytes Utf16(const std::u16string &s, bool bigEndian, bool mark) {
    Bytes b;
    // Splits one code unit into its two bytes in the order asked for: U+041F becomes 04 1F
    // big-endian and 1F 04 little-endian. There is no splitting into surrogates; the units are
    // written as they come.
    auto unit = [&](char16_t u) {
        const auto hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u & 0xFF);
        if (bigEndian) b.push_back(hi), b.push_back(lo);
        else b.push_back(lo), b.push_back(hi);
    };
    // The mark goes through the same function as the text, so its bytes always agree with the
    // order of the rest: FF FE for little-endian, FE FF for big-endian.
    if (mark) unit(0xFEFF);
    for (char16_t u : s) unit(u);
    return b;
}

// ---- Fixtures of other kinds of file ------------------------------------------------------

Bytes Gzip() {
    // Header: magic, deflate, no flags, a time, no extra flags, Unix; then what deflate leaves.
    return Cat(B(std::string("\x1F\x8B\x08\x00\x5C\x1E\x33\x65\x00\x03", 10)), RandomBytes(11, 600));
}

Bytes ZipOfText() {
    // A local header and a stored entry: the content is plain text, only the header gives it away.
    std::string z("PK\x03\x04\x0A\x00\x00\x00\x00\x00\x21\x64\x4D\x58", 14);
    // The last four bytes give a name of 9 bytes, the length of "notes.txt", and no extra field,
    // so the text follows the name directly.
    z += std::string("\x12\x34\x56\x78\x40\x00\x00\x00\x40\x00\x00\x00\x09\x00\x00\x00", 16);
    z += "notes.txt";
    z += "Meeting moved to Thursday, 10 o'clock, room 4. Bring the figures.\r\n";
    return B(z);
}

// The literal is split after \xFD because a hex escape takes in every hex digit that follows it,
// and the 7 is one. The same split appears in other literals here before a digit or a letter from
// a to f.
Bytes Xz() { return Cat(B(std::string("\xFD" "7zXZ\x00\x00\x04\xE6\xD6\xB4\x46", 12)), RandomBytes(12, 400)); }
Bytes Bzip2() { return Cat(B("BZh91AY&SY"), RandomBytes(13, 400)); }
// An empty archive has no compressed block, so the end-of-stream mark follows "BZh9" where Bzip2()
// has the block mark "1AY&SY". A check that knew the block mark alone would let this one through.
Bytes EmptyBzip2() { return B(std::string("BZh9\x17rE8P\x90\x00\x00\x00\x00", 14)); }

// The 64 zeroed bytes are the size of a 64-bit ELF header; only the fields named here are filled
// in.
Bytes Elf() {
    Bytes b(64, 0);
    std::memcpy(b.data(), "\x7F" "ELF\x02\x01\x01", 7);
    // These fields are little-endian and hold small values, so setting the low byte of each is
    // enough; the zeros already there are the high bytes.
    b[16] = 3, b[18] = 0x3E, b[20] = 1; // shared object, x86-64, version 1
    return Cat(b, RandomBytes(14, 300));
}

Bytes PeExecutable() {
    Bytes b(128, 0);
    std::memcpy(b.data(), "MZ\x90\x00\x03\x00\x00\x00\x04\x00", 10);
    // 0x80 is 128, the size of b, so the "PE" part appended below lands exactly where this field
    // points. Changing the size of b means changing this value too.
    b[0x3C] = 0x80; // the PE header's position
    const std::string stub = "This program cannot be run in DOS mode.\r\r\n$";
    // The stub text is 43 bytes long and starts at 78, so it ends at 121, inside the 128 bytes.
    // memcpy does not check this; a longer text would write past the vector.
    std::memcpy(b.data() + 0x4E, stub.data(), stub.size());
    return Cat(Cat(b, B(std::string("PE\x00\x00\x64\x86", 6))), RandomBytes(15, 200));
}

Bytes DosExecutable() {
    // An old executable without a PE part: 0x1A0 bytes in the last page, 3 pages, no relocations.
    Bytes b(32, 0);
    // The header's numbers are little-endian, so A0 01 is 0x1A0. It claims two full pages of 512
    // bytes and 416 more, 1440 in all, while the fixture has 132 bytes; the verdict expected is
    // kNone all the same.
    std::memcpy(b.data(), "MZ\xA0\x01\x03\x00\x00\x00\x02\x00", 10);
    return Cat(b, RandomBytes(16, 100));
}

Bytes Png() {
    // The length 29 is needed because the chunk size and the IHDR fields hold zero bytes: 8 bytes
    // of signature, 4 of chunk size, 4 of chunk type and 13 of image header.
    std::string p("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x01\x00\x00\x00\x00\xC0\x08\x02\x00\x00\x00", 29);
    return Cat(B(p), RandomBytes(17, 200));
}

Bytes Jpeg() { return Cat(B(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01", 13)), RandomBytes(18, 200)); }
Bytes Gif() { return Cat(B(std::string("GIF89a\x40\x01\xF0\x00\xF7\x00\x00", 13)), RandomBytes(19, 200)); }

Bytes TarOfText() {
    Bytes header(512, 0);
    // Copies the characters without a terminator. The header starts out zeroed, so the bytes after
    // each short field stay zero and end it.
    auto put = [&](std::size_t at, const std::string &s) { std::memcpy(header.data() + at, s.data(), s.size()); };
    // The "ustar" mark sits at byte 257 and the file starts with a readable name, so nothing in
    // its first bytes gives a tar away.
    put(0, "notes.txt"), put(100, "0000644"), put(124, "00000000104"), put(257, "ustar"), put(263, "00");
    Bytes content = B(kProse);
    // Tar stores content in blocks of 512 bytes. The letter is shorter than one block, so this
    // pads it with zeros and cuts nothing.
    content.resize(512, 0);
    return Cat(header, content);
}

// Apart from four high bytes in the second line this is all printable text, so only the signature
// at the start can tell it from a document.
std::string Pdf() {
    return "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
           "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
           "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
           "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n"
           "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// Fixed-width records: a name and a binary count, zero-padded.
Bytes Records() {
    Bytes b;
    // Names must stay within 16 bytes to leave the count at byte 16 alone.
    const char *names[] = {"ALBRECHT", "BRANDT", "CORVIN", "DALE"};
    for (int r = 0; r < 64; ++r) {
        Bytes record(24, 0);
        std::memcpy(record.data(), names[r % 4], std::strlen(names[r % 4]));
        // The count runs from 0 to 63 and so passes through all the control codes. Zeros still
        // dominate: four records take 96 bytes, of which the names fill 24 and the counts at most
        // 4.
        record[16] = static_cast<uint8_t>(r);
        b = Cat(b, record);
    }
    return b;
}

// Text where every `every`-th byte is a control the format has no use for.
std::string TextWithStrayControls(std::size_t every) {
    std::string s = Repeat(kProse, 1000);
    // Overwrites bytes and inserts none, so the length stays the same. With 40 the escapes fall at
    // 20, 60, 100 and so on, one byte in 40 or 2.5 percent, and the text is refused; with 100 it
    // is 1 percent and passes. The two cases hold Judge's limit between those shares.
    for (std::size_t i = every / 2; i < s.size(); i += every) s[i] = '\x1B';
    return s;
}

// ---- Fixtures of text and documents -------------------------------------------------------

std::string TabbedTable() {
    return Repeat("Item\tQty\tPrice\r\nApples\t12\t3.40\r\nPears\t7\t2.95\r\n\tsubtotal\t6.35\r\n", 400);
}

std::string BoxedCp437() {
    // A framed table in the PC's line characters, with accented letters of code page 437.
    return Repeat("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCB\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
                  "\xBA Caf\x82 cr\x8Ame \xBA 2,40 \xBA\r\n"
                  "\xBA G\x84rtner  \xBA 1,05 \xBA\r\n"
                  "\xCC\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCE\xCD\xCD\xCD\xCD\xCD\xB9\r\n"
                  "\xBA Summe \x9C  \xBA 3,45 \xBA \xB0\xB1\xB2\xDB\r\n"
                  "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCA\xCD\xCD\xCD\xCD\xCD\xBC\r\n",
                  6000);
}

// Pages whose footers carry code 0, the page number, but nothing else of the format.
std::string PagesWithNumbers() {
    std::string s;
    // The zero byte needs std::string(1, '\0'): a plain "\0" literal would be read as an empty
    // string. The twelve pages are identical, as the code stands where the number goes and the
    // loop variable is not printed.
    for (int page = 0; page < 12; ++page) s += kProse + "\r\n                          - " + std::string(1, '\0') + " -\r\n\f";
    return s;
}

std::string Utf8Text() {
    return Repeat("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x93 na\xC3\xAFve Caf\xC3\xA9s, "
                  "\xC2\xA3" "5 \xE2\x82\xAC" "7\r\n",
                  3000);
}

// Chinese text in UTF-8, long enough for the entropy to be measured.
std::string Utf8Chinese() {
    std::mt19937 rng(21);
    std::string s;
    while (s.size() < 20000) {
        // The range is U+4E00 to U+9DFF, which always takes three bytes and never meets the
        // surrogates. U+4E00 itself becomes E4 B8 80.
        const char32_t cp = 0x4E00 + rng() % 0x5000;
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
        // Comes about once in twenty characters, so the text has line ends at uneven distances.
        // The loop tests the size only between whole characters, so the text never ends in a cut
        // sequence.
        if (rng() % 20 == 0) s += "\xE3\x80\x82\r\n"; // a full stop and a line end
    }
    return s;
}

// One row of the table: the bytes to judge and the verdict they must get.
struct JudgeCase {
    // Also becomes part of the test's name, so two rows must still differ once TestNameOf has
    // replaced their punctuation and blanks.
    const char *name;
    Bytes bytes;
    Confidence expected;
};

// GoogleTest finds this by the type of its argument and prints the row's name; without it a row
// would be shown as a dump of the object's raw bytes.
void PrintTo(const JudgeCase &c, std::ostream *os) { *os << c.name; }

std::vector<JudgeCase> Fixtures() {
    // Every character here is ASCII, so each high byte is 0, the easy case for telling UTF-16. The
    // Cyrillic text below mixes high bytes of 4 with zeros from its blanks and punctuation.
    const std::u16string letter = u"Dear reader,\r\nthe meeting is moved to Thursday.\r\n";
    const std::u16string cyrillic = u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440! "
                                    u"\u0414\u043E \u0432\u0441\u0442\u0440\u0435\u0447\u0438.\r\n";
    // Most near misses at the end change one thing in a mark from the group before. A directive
    // counts at a line start but not after "x ", "..LAYOUT7" counts but "..LAYOUT" without a
    // number does not, two codes 26 count before L but not before A, and an attribute code must be
    // closed on its own line with something in between. A change to Judge that loosens one of
    // these rules turns a kLikely row into kCertain.
    return {
        // Other kinds of file, whatever follows their signatures.
        {"gzip", Gzip(), Confidence::kNone},
        {"gzip header alone", B(std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10)), Confidence::kNone},
        {"zip of a text", ZipOfText(), Confidence::kNone},
        {"xz", Xz(), Confidence::kNone},
        {"bzip2", Bzip2(), Confidence::kNone},
        {"empty bzip2", EmptyBzip2(), Confidence::kNone},
        {"ELF", Elf(), Confidence::kNone},
        {"PE executable", PeExecutable(), Confidence::kNone},
        {"DOS executable", DosExecutable(), Confidence::kNone},
        {"PNG", Png(), Confidence::kNone},
        {"JPEG", Jpeg(), Confidence::kNone},
        {"GIF", Gif(), Confidence::kNone},
        {"tar of a text", TarOfText(), Confidence::kNone},
        {"PDF", B(Pdf()), Confidence::kNone},
        {"fixed-width records", Records(), Confidence::kNone},
        // UTF-16, with and without a byte order mark; Cyrillic has 4, not 0, in its high bytes.
        {"UTF-16LE with mark", Utf16(letter, false, true), Confidence::kNone},
        {"UTF-16BE with mark", Utf16(letter, true, true), Confidence::kNone},
        {"UTF-16LE", Utf16(letter, false, false), Confidence::kNone},
        {"UTF-16BE", Utf16(letter, true, false), Confidence::kNone},
        {"UTF-16LE of four characters", Utf16(u"Hi!\n", false, false), Confidence::kNone},
        {"UTF-16LE Cyrillic", Utf16(cyrillic, false, false), Confidence::kNone},
        {"UTF-16BE Cyrillic", Utf16(cyrillic, true, false), Confidence::kNone},
        // Byte distributions text never has.
        {"random bytes, 1000", RandomBytes(2, 1000), Confidence::kNone},
        {"random bytes, 4096", RandomBytes(3, 4096), Confidence::kNone},
        {"random bytes, 64 KiB", RandomBytes(4, 65536), Confidence::kNone},
        {"random bytes without controls", RandomBytes(5, 8192, 32, 255), Confidence::kNone},
        {"zeros", Bytes(2000, 0), Confidence::kNone},
        {"text with an escape every 40 bytes", B(TextWithStrayControls(40)), Confidence::kNone},

        // Text that is not refused, though it shows nothing of the format.
        {"empty", {}, Confidence::kLikely},
        {"one letter", B("x"), Confidence::kLikely},
        {"a letter", B(kProse), Confidence::kLikely},
        {"a letter with LF line ends", B(Repeat("The quick brown fox\njumps over the lazy dog.\n", 5000)), Confidence::kLikely},
        {"ASCII with tabs", B(TabbedTable()), Confidence::kLikely},
        {"code page 437 with box lines", B(BoxedCp437()), Confidence::kLikely},
        {"pages numbered with code 0", B(PagesWithNumbers()), Confidence::kLikely},
        {"a page number on every line", B(Repeat("Page " + std::string(1, '\0') + "\r\n", 2000)), Confidence::kLikely},
        {"UTF-8", B(Utf8Text()), Confidence::kLikely},
        {"UTF-8 with a mark", B("\xEF\xBB\xBF" + Utf8Text()), Confidence::kLikely},
        {"UTF-8 Chinese", B(Utf8Chinese()), Confidence::kLikely},
        {"random printable ASCII", RandomBytes(6, 8192, 32, 126), Confidence::kLikely},
        {"text with an escape every 100 bytes", B(TextWithStrayControls(100)), Confidence::kLikely},
        {"text starting with MZ", B("MZ Holdings, annual report\r\n" + kProse), Confidence::kLikely},
        {"text starting with BZh9", B("BZh9 is the setting we used\r\n" + kProse), Confidence::kLikely},
        {"text starting with GIF", B("GIF images are not accepted.\r\n" + kProse), Confidence::kLikely},
        {"text starting with PK", B("PK 1234 arrived\r\n" + kProse), Confidence::kLikely},
        {"short text with stray controls", B("a\x01\x02\x08\x09\x0b\x0c\r\x0e\x0f\x10\x11\x13\x15\x17\x1b\x1e" "b"), Confidence::kLikely},

        // The format's marks.
        {"ruler", B("\xFA\\----#----!----/\r\nText\r\n"), Confidence::kCertain},
        {"short ruler", B("\xFA\\#/\r\n"), Confidence::kCertain},
        {"ruler at the end", B("text\r\n\xFA\\..#/"), Confidence::kCertain},
        {"ruler ended by code 20", B(kProse + "\xFA:=_|+\\0123/\x14\r\n"), Confidence::kCertain},
        {"ruler inside a line", B("Intro text \xFA\\---#-----/\r\n continues"), Confidence::kCertain},
        {"layout directive", B(kProse + "..LAYOUT001\r\n" + kProse), Confidence::kCertain},
        {"layout directive with a short number", B("..LAYOUT7\r\n  xy\r\n"), Confidence::kCertain},
        {"format directive after blanks", B("   ..TWFMT 002\r\nx\r\n"), Confidence::kCertain},
        {"header in small letters", B(kProse + "..head\r\n"), Confidence::kCertain},
        {"footer in mixed case", B("..FoOt12 x\r\n" + kProse), Confidence::kCertain},
        {"page command", B(kProse + "..PAGE\r\n" + kProse), Confidence::kCertain},
        {"comment", B("... draft of 3 May\r\n" + kProse), Confidence::kCertain},
        {"comment after a bare CR", B("x\r... note"), Confidence::kCertain},
        {"page numbers in a footer", B("..FOOT1 Page " + std::string(1, '\0') + "\r\n" + kProse), Confidence::kCertain},
        {"paragraph end", B(kProse + "Last line.\x14\r\n"), Confidence::kCertain},
        {"page break", B("ab\x1a\x1aLcd"), Confidence::kCertain},
        {"attribute pair", B("this is \x1f" "bold\x1f and \x18under\x18 text\r\n"), Confidence::kCertain},
        {"nested attributes", B("\x1c\x1f\x1dx\x1c\x1f\x1d"), Confidence::kCertain},
        {"level code at a line start", B(kProse + "\x04Heading\r\n"), Confidence::kCertain},

        // Near misses of the marks: text all the same.
        {"middle dot in text", B(kProse + "\xFA one \xFA two\r\n"), Confidence::kLikely},
        {"ruler bytes without a marker", B("\xFA-----!-----\r\n" + kProse), Confidence::kLikely},
        {"a marker alone", B("\xFA\\\r\n" + kProse), Confidence::kLikely},
        {"ruler bytes running into words", B(kProse + "\xFA--\\--/ and so on\r\n"), Confidence::kLikely},
        {"directive inside a line", B("x ..LAYOUT002\r\n"), Confidence::kLikely},
        {"directive without a number", B("..LAYOUT\r\n..TWFMT x\r\n"), Confidence::kLikely},
        {"format directive without its blank", B("..TWFMT002\r\n"), Confidence::kLikely},
        {"two dots and a word", B("..and so it went\r\n.. FOOT\r\n"), Confidence::kLikely},
        {"dot command inside a line", B("see ..HEAD and ...\r\n"), Confidence::kLikely},
        {"an attribute code left open", B("this is \x1f" "bold and never closed\r\nthe end\x1f"), Confidence::kLikely},
        {"an attribute code twice with nothing between", B("a \x12\x12 b\r\n"), Confidence::kLikely},
        {"code 20 without its line end", B("a\x14" "b\r\n"), Confidence::kLikely},
        {"a lone 26 and a pair", B("a\x1a\r\nb\x1a\x1a" "A"), Confidence::kLikely},
        {"a level code inside a line", B("one \x04two\r\n"), Confidence::kLikely},
    };
}

// Adds nothing to the base class; it only gives the tests below a name and access to the row
// through GetParam.
class Fixture : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Fixture, IsJudgedAsExpected) {
    const JudgeCase &c = GetParam();
    EXPECT_STREQ(Name(JudgeBytes(c.bytes)), Name(c.expected)) << c.name << ", " << c.bytes.size() << " bytes";
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique. "random bytes, 1000" becomes "random_bytes__1000".
std::string TestNameOf(const ::testing::TestParamInfo<JudgeCase> &info) {
    std::string s = info.param.name;
    for (char &c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

// Each row becomes a test of its own, so one wrong verdict does not hide the others and a single
// row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Judge, Fixture, ::testing::ValuesIn(Fixtures()), TestNameOf);

// ---- The documents the project makes ------------------------------------------------------

TEST(Judge, SamplesAreCertain) {
    for (const char *name : {"short", "letter", "report"}) {
        const std::string bytes = ReadFile(std::string(QXVW3_SOURCE_DIR "/samples/") + name + ".vw3");
        // An empty input is judged kLikely, so without this check a sample that could not be read
        // would look like a wrong verdict.
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_STREQ(Name(JudgeText(bytes)), "kCertain") << name;
    }
}

TEST(Judge, ConversionCaseDocumentsAreAccepted) {
    const auto &cases = testing::format::AllCases();
    // With no cases the loop below would run zero times and the test would pass without having
    // judged anything.
    ASSERT_FALSE(cases.empty()) << "no case files under " QXVW3_SOURCE_DIR "/tests/format/cases";
    for (const auto &c : cases) {
        ASSERT_TRUE(c.error.empty()) << c.error;
        // kLikely is enough here, as a case may be a scrap of text with no mark in it; only a
        // refusal is an error.
        EXPECT_NE(JudgeBytes(c.document), Confidence::kNone) << c.Where() << ": " << c.heading;
    }
}

TEST(Judge, BenchmarkDocumentsAreAccepted) {
    using bench::DocumentKind;
    for (const DocumentKind kind : {DocumentKind::Text, DocumentKind::Control}) {
        // The sizes run from a single byte, where there is hardly anything to go by, to 300000.
        // With two kinds and four seeds that makes 56 documents.
        for (const std::size_t size : {1u, 10u, 100u, 1000u, 5000u, 65536u, 300000u}) {
            for (uint64_t seed = 1; seed <= 4; ++seed) {
                const Bytes doc = bench::MakeDocument(kind, size, seed);
                // The checks below carry no message of their own, so this line is what names the
                // document in a failure.
                SCOPED_TRACE(std::string(bench::KindName(kind)) + " " + std::to_string(size) + " seed " + std::to_string(seed));
                const Confidence got = JudgeBytes(doc);
                EXPECT_NE(got, Confidence::kNone);
                // Control documents open with rulers; a text document of a few paragraphs has
                // their paragraph ends.
                const std::size_t certainFrom = kind == DocumentKind::Control ? 100 : 5000;
                // Below these sizes a document need only escape refusal: a Control document of 10
                // bytes may be kLikely, one of 100 must be kCertain, and a Text document must be
                // so from 5000 on.
                if (size >= certainFrom) {
                    EXPECT_STREQ(Name(got), "kCertain");
                }
            }
        }
    }
}

TEST(Judge, RandomDocumentsAreAccepted) {
    for (uint32_t seed = 0; seed < 1500; ++seed) {
        for (const std::size_t maxSize : {1500u, 3000u, 8000u, 20000u}) {
            const Bytes doc = RandomDocument(seed, maxSize);
            // Stops at the first refusal among the 6000 documents. The seed and the maximum size
            // in the message are all that is needed to make the same document again.
            ASSERT_NE(JudgeBytes(doc), Confidence::kNone) << "seed " << seed << ", max size " << maxSize
                                                          << ", " << doc.size() << " bytes";
        }
    }
}

// From a few hundred bytes on the share of stray control codes tells noise from text; below
// that a file may be refused or not, and costs little to show either way.
TEST(Judge, RandomBytesAreRefusedAtEverySeed) {
    for (uint32_t seed = 100; seed < 2100; ++seed) {
        // The smaller size is the harder one, since fewer bytes leave more room for chance; the
        // 2000 seeds are there to catch an unlucky draw.
        for (const std::size_t size : {700u, 5000u}) {
            ASSERT_EQ(JudgeBytes(RandomBytes(seed, size)), Confidence::kNone) << "seed " << seed << ", " << size << " bytes";
        }
    }
}

// Only the first kJudgedPrefix bytes count, however many are passed.
TEST(Judge, LooksAtTheFirstBytesOnly) {
    const Bytes text = B(Repeat(kProse, kJudgedPrefix));
    ASSERT_GE(text.size(), kJudgedPrefix);
    // The noise is three times as long as the prefix, so if it were counted at all it would weigh
    // heavily on the verdict.
    const Bytes textThenNoise = Cat(text, RandomBytes(7, 3 * kJudgedPrefix));
    EXPECT_STREQ(Name(JudgeBytes(textThenNoise)), "kLikely");
    // text has at least kJudgedPrefix bytes, so the whole ruler lies beyond the prefix. Were it
    // seen, the verdict would be kCertain.
    const Bytes textThenRuler = Cat(text, B("\xFA\\--#--/\r\n"));
    EXPECT_STREQ(Name(JudgeBytes(textThenRuler)), "kLikely");
    const Bytes noiseThenText = Cat(RandomBytes(8, kJudgedPrefix), text);
    EXPECT_STREQ(Name(JudgeBytes(noiseThenText)), "kNone");
    // Within the prefix the last byte still counts.
    Bytes rulerAtTheEdge = text;
    // The ruler is 8 bytes long, so cutting the text to 8 less than the prefix puts its closing
    // slash on the last byte that counts. A scan that stopped one byte early would miss that
    // slash.
    rulerAtTheEdge.resize(kJudgedPrefix - 8);
    rulerAtTheEdge = Cat(rulerAtTheEdge, B("\xFA\\--#--/"));
    ASSERT_EQ(rulerAtTheEdge.size(), kJudgedPrefix);
    EXPECT_STREQ(Name(JudgeBytes(rulerAtTheEdge)), "kCertain");
}

// Signatures are looked for at their place only: a document that quotes one is a document.
TEST(Judge, SignaturesCountAtTheStartOnly) {
    const Bytes signatures[] = {B("%PDF-1.4"), B("\x89PNG\r\n\x1A\n"), B(std::string("\x1F\x8B\x08\x00", 4)),
                                B("PK\x03\x04"), B("\x7F" "ELF"), B("\xFF\xFE")};
    for (const Bytes &sig : signatures) {
        const std::string quoted(sig.begin(), sig.end());
        // The signature alone is enough for a refusal, with nothing after it to confirm it.
        EXPECT_STREQ(Name(JudgeBytes(sig)), "kNone") << quoted;
        // The same bytes now stand on the second line, after a header directive and a paragraph
        // end, and those marks decide.
        EXPECT_STREQ(Name(JudgeText("..HEAD Files\x14\r\n" + quoted + "\r\n" + kProse)), "kCertain") << quoted;
        // Here there is no mark either, so the verdict falls back to that for plain text, even
        // with a few odd bytes from the signature.
        EXPECT_STREQ(Name(JudgeText("A file begins " + quoted + "\r\n" + kProse)), "kLikely") << quoted;
    }
}

// ---- LooksLikeUtf8 --------------------------------------------------------------------------

struct Utf8Case {
    const char *name;
    std::string bytes;
    bool expected;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

// Serves the same purpose as the one for JudgeCase; GoogleTest picks between them by the type of
// the row.
void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.name; }

TEST_P(Utf8, IsRecognised) {
    const Utf8Case &c = GetParam();
    EXPECT_EQ(LooksLikeUtf8(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()), c.expected) << c.name;
}

// True needs at least one whole sequence of several bytes and no malformed one, so plain ASCII is
// false. A cut sequence is forgiven at the very end only, and only after a whole one. The overlong
// rows spell a value in more bytes than it needs: C0 AF would be 2F, a slash. F4 8F BF BF is
// U+10FFFF, the last code point, and F4 90 80 80 is one beyond it. The table copies kProse while
// it is being initialised, so it must stay below that definition.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", false},
    {"ASCII", kProse, false},
    {"two-byte letters", "caf\xC3\xA9 na\xC3\xAFve", true},
    {"three-byte sign", "5 \xE2\x82\xAC", true},
    {"four-byte emoji", "ok \xF0\x9F\x98\x80", true},
    {"highest code point", "\xF4\x8F\xBF\xBF", true},
    {"control codes around letters", "\x12" "caf\xC3\xA9\x12\x14\r\n", true},
    {"cut after a complete sequence, two bytes short", "\xC3\xA9\xE2\x82", true},
    {"cut after a complete sequence, one byte short", "\xC3\xA9\xF0\x9F\x98", true},
    {"only a cut sequence", "abc\xC3", false},
    {"a cut sequence inside", "caf\xC3\xA9 and \xC3 x", false},
    {"a lone continuation byte", "caf\xC3\xA9 \x80", false},
    {"overlong two bytes", "caf\xC3\xA9 \xC0\xAF", false},
    {"overlong three bytes", "caf\xC3\xA9 \xE0\x80\xAF", false},
    {"overlong four bytes", "caf\xC3\xA9 \xF0\x8F\xBF\xBF", false},
    {"a surrogate", "caf\xC3\xA9 \xED\xA0\x80", false},
    {"beyond U+10FFFF", "caf\xC3\xA9 \xF4\x90\x80\x80", false},
    {"byte F5", "caf\xC3\xA9 \xF5\x80\x80\x80", false},
    {"byte FF", "\xFF caf\xC3\xA9", false},
    {"code page 437 accents", "caf\x82 cr\x8Ame", false},
    {"code page 437 box lines", "\xC9\xCD\xCD\xBB\r\n\xC8\xCD\xCD\xBC", false},
    {"a ruler", "\xFA\\----#----/\x14\r\n", false},
};

// No name function is passed, so these tests are numbered by their row; the row's name shows in
// the failure message.
INSTANTIATE_TEST_SUITE_P(LooksLikeUtf8, Utf8, ::testing::ValuesIn(kUtf8Cases));

// A caller passes a prefix: wherever it is cut, valid UTF-8 stays UTF-8 once one letter is whole.
TEST(LooksLikeUtf8, EveryCutOfUtf8TextIsUtf8) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xF0\x9F\x98\x80 \xE4\xB8\xAD\xE6\x96\x87 end";
    const std::size_t firstWhole = 4; // "Gr" and the two bytes of the first letter
    // Runs up to and including the full length. A cut at 3 leaves "Gr" and half a letter, which is
    // not enough; a cut at 4 completes the letter, and from there on each cut must give true, even
    // inside a later sequence.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const bool got = LooksLikeUtf8(reinterpret_cast<const uint8_t *>(text.data()), cut);
        EXPECT_EQ(got, cut >= firstWhole) << "cut at " << cut;
    }
}

TEST(LooksLikeUtf8, DocumentsAndNoiseAreNot) {
    for (const char *name : {"short", "letter", "report"}) {
        const std::string bytes = ReadFile(std::string(QXVW3_SOURCE_DIR "/samples/") + name + ".vw3");
        EXPECT_FALSE(LooksLikeUtf8(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size())) << name;
    }
    // In 200 random bytes a malformed sequence is all but certain, and the fixed seeds make the
    // outcome the same on each run.
    for (uint32_t seed = 0; seed < 20; ++seed) {
        const Bytes noise = RandomBytes(seed, 200);
        EXPECT_FALSE(LooksLikeUtf8(noise.data(), noise.size())) << "seed " << seed;
    }
    // The counterpart to the refusals above: long texts with many sequences and line ends must
    // still be recognised. Both end on a whole character, so the allowance for a cut plays no part
    // here.
    const std::string utf8 = Utf8Text(), chinese = Utf8Chinese();
    EXPECT_TRUE(LooksLikeUtf8(reinterpret_cast<const uint8_t *>(utf8.data()), utf8.size()));
    EXPECT_TRUE(LooksLikeUtf8(reinterpret_cast<const uint8_t *>(chinese.data()), chinese.size()));
}

} // namespace
} // namespace qxvw3::hosttest
