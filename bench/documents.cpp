/*
 * Builds synthetic documents byte by byte from a seeded generator. MakeDocument drives a Writer,
 * which holds both the random stream and the output, through whole paragraphs or control blocks
 * until the size is reached, then cuts the excess. All choices draw from that one stream, so
 * adding, dropping or reordering a draw changes the bytes that follow. The control path also
 * carries a ruler count, from which layout directives pick their numbers.
 */
#include "bench/documents.h"

#include <array>
#include <utility>

namespace qxvw3::bench {

namespace {

// splitmix64: tiny, and unlike the standard distributions the same everywhere.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        // The step is odd, so the state passes through all 2^64 values before it repeats; the
        // unsigned wraparound is intended.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
    // Below scales the upper 32 bits of a draw: 0x80000000 with n = 10 gives 5. OneIn(4) therefore
    // holds for upper halves below 0x40000000.
    bool OneIn(uint32_t n) { return Below(n) == 0; }

  private:
    uint64_t state_;
};

constexpr uint8_t kCr = 13, kLf = 10, kParagraphEnd = 20, kRuler = 250;

class Writer {
  public:
    Writer(std::size_t size, uint64_t seed) : random_(seed) { out_.reserve(size + 512); }
    std::vector<uint8_t> &out() { return out_; }
    Random &random() { return random_; }

    void Byte(uint8_t b) { out_.push_back(b); }
    void Text(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
    void LineEnd() { Byte(kCr), Byte(kLf); }
    // The two bytes after a paragraph end are a line end in the documents seen in practice.
    void ParagraphEnd() { Byte(kParagraphEnd), LineEnd(); }

    // A word of 1 to 10 letters, now and then with an accented letter of the PC character set.
    std::size_t Word(bool capital) {
        static constexpr std::array<uint8_t, 6> kAccented = {0x82, 0x8A, 0x81, 0x94, 0x87, 0xA4};
        const uint32_t length = 1 + random_.Below(10);
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t c = static_cast<uint8_t>('a' + random_.Below(26));
            // A capital first letter skips the accent draw, so it is always plain A to Z.
            if (i == 0 && capital) c = static_cast<uint8_t>(c - 'a' + 'A');
            else if (random_.OneIn(60)) c = kAccented[random_.Below(kAccented.size())];
            Byte(c);
        }
        if (random_.OneIn(8)) Byte(random_.OneIn(2) ? ',' : '.');
        // The comma or full stop is not in the length, so the caller's column can lag behind the
        // bytes written.
        return length;
    }

  private:
    Random random_;
    std::vector<uint8_t> out_;
};

void TextParagraph(Writer &w) {
    Random &r = w.random();
    const uint32_t lines = 2 + r.Below(7);
    for (uint32_t line = 0; line < lines; ++line) {
        if (line == 0 && r.OneIn(3)) w.Text("     "); // an indented first line
        const uint32_t width = 55 + r.Below(20);
        uint32_t column = 0;
        bool first = true;
        // The width is tested before a word is added, so lines overrun it: from column 73 of 74,
        // two blanks and ten letters end at 85.
        while (column < width) {
            if (!first) {
                w.Byte(' ');
                ++column;
                if (r.OneIn(12)) w.Byte(' '), ++column;
            }
            column += static_cast<uint32_t>(w.Word(first && line == 0));
            first = false;
        }
        if (line + 1 == lines) w.ParagraphEnd();
        else w.LineEnd();
    }
    if (r.OneIn(8)) w.LineEnd(); // an empty line between paragraphs
}

void Ruler(Writer &w) {
    Random &r = w.random();
    const uint32_t left = r.Below(10);
    const uint32_t first = left + r.Below(6);
    const uint32_t right = 40 + r.Below(30);
    w.Byte(kRuler);
    // The tail is drawn again for each column. The right mark is always reached, and up to three
    // columns can follow it.
    for (uint32_t column = 0; column <= right + r.Below(4); ++column) {
        uint8_t c = '-';
        // The order decides ties: if left and first are both 4, the backslash is written and the #
        // is left out.
        if (column == left) c = '\\';
        else if (column == first) c = '#';
        else if (column == right) c = '/';
        else if (column % 10 == 0) c = '!';
        w.Byte(c);
    }
    w.LineEnd();
}

void LayoutDirective(Writer &w, uint32_t rulers) {
    Random &r = w.random();
    w.Text(r.OneIn(4) ? "..TWFMT " : "..LAYOUT");
    // Picks 1 to the number of rulers, capped at 199 and with zero counted as one. It is written
    // as three digits, so 42 becomes 042.
    const uint32_t number = 1 + r.Below(rulers < 199 ? (rulers > 0 ? rulers : 1) : 199);
    w.Byte(static_cast<uint8_t>('0' + number / 100));
    w.Byte(static_cast<uint8_t>('0' + number / 10 % 10));
    w.Byte(static_cast<uint8_t>('0' + number % 10));
    w.LineEnd();
    if (r.OneIn(3)) w.LineEnd();
}

void DotCommand(Writer &w) {
    static constexpr std::array<std::string_view, 8> kCommands = {
        "..HEAD1 Chapter one", "..FOOT2OC Page #", "..PAGE", "... a comment line",
        "..head3EL Running head", "..PA", "..XYZ unknown command", "..FOOT1",
    };
    w.Text(kCommands[w.random().Below(kCommands.size())]);
    w.LineEnd();
}

// A line of words in which control codes switch attributes, levels and marks.
void ControlLine(Writer &w) {
    static constexpr std::array<uint8_t, 6> kAttributes = {18, 28, 29, 31, 24, 25};
    static constexpr std::array<uint8_t, 9> kLoose = {0, 22, 7, 3, 4, 5, 6, 9, 12};
    Random &r = w.random();
    if (r.OneIn(3)) w.Text("   ");
    const uint32_t words = 4 + r.Below(9);
    for (uint32_t i = 0; i < words; ++i) {
        if (i > 0) w.Byte(' ');
        if (r.OneIn(5)) w.Byte(kLoose[r.Below(kLoose.size())]);
        if (r.OneIn(3)) {
            // Kept in a variable because the same code must stand on both sides of the word.
            const uint8_t code = kAttributes[r.Below(kAttributes.size())];
            w.Byte(code);
            w.Word(i == 0);
            w.Byte(code);
        } else {
            w.Word(i == 0);
        }
        if (r.OneIn(40)) w.Byte(26); // a lone 26 means nothing
        if (r.OneIn(60)) w.Byte(kRuler), w.Text("--\\--/"); // a ruler inside the text
    }
    if (r.OneIn(4)) w.ParagraphEnd();
    else w.LineEnd();
}

void ControlBlock(Writer &w, uint32_t &rulers) {
    Random &r = w.random();
    // Out of 100: 10 rulers, 10 layout directives, 8 dot commands, 2 page breaks, 3 empty lines
    // and 67 control lines.
    const uint32_t pick = r.Below(100);
    if (pick < 10) {
        Ruler(w);
        ++rulers;
    } else if (pick < 20) {
        LayoutDirective(w, rulers);
    } else if (pick < 28) {
        DotCommand(w);
    } else if (pick < 30) {
        // The second escape ends at L because L is no hex digit; a letter from A to F there would
        // be read as part of it.
        w.Text("\x1a\x1aL"); // page break
        w.LineEnd();
    } else if (pick < 33) {
        w.LineEnd();
    } else {
        ControlLine(w);
    }
}

} // namespace

std::string_view KindName(DocumentKind kind) { return kind == DocumentKind::Text ? "text" : "control"; }

bool KindFromName(std::string_view name, DocumentKind *kind) {
    // The match is case-sensitive, and *kind stays untouched when neither name fits.
    if (name == "text") *kind = DocumentKind::Text;
    else if (name == "control") *kind = DocumentKind::Control;
    else return false;
    return true;
}

std::vector<uint8_t> MakeDocument(DocumentKind kind, std::size_t size, uint64_t seed) {
    // Text gets even generator seeds and control odd ones, so seed 1 gives 2 and 3 and the two
    // kinds do not share a stream.
    Writer w(size, seed * 2 + (kind == DocumentKind::Text ? 0 : 1));
    uint32_t rulers = 0;
    if (kind == DocumentKind::Control) {
        // Three rulers come first, so the earliest layout directive already has numbers 1 to 3 to
        // choose from.
        for (int i = 0; i < 3; ++i, ++rulers) Ruler(w);
    }
    while (w.out().size() < size) {
        if (kind == DocumentKind::Text) TextParagraph(w);
        else ControlBlock(w, rulers);
    }
    // The loop has reached size, so this cuts and never pads. The cut can fall anywhere, even
    // between a CR and its LF.
    w.out().resize(size);
    // out() returns a reference, so without the move the whole document would be copied.
    return std::move(w.out());
}

} // namespace qxvw3::bench
