// The page as the document's author laid it out, for the writers that set type on a page or a
// screen (ODT, EPUB, HTML): the document's own numbers, known before its first paragraph is
// written. Markdown needs no page: it judges each paragraph as it comes, with the same ColumnScan.
//
// Columns: a layout's positions are columns of a fixed-pitch line, 144 twips each at 10
// characters per inch, counted from the line's left edge (the left page margin). The module
// sends indents in twips of that grid; the page model scales them with the pitch it chooses.
//
// Pitch and paper: the page's text area is US Letter less 1-inch margins, 6.5 by 9 inches. The
// widest layout of the document (body paragraphs, headers and footers) is set as its printer
// would have set it: at 10 characters per inch when it fits (65 columns), else at 12 (78
// columns), else condensed at 16.7 (108 columns); only when even that does not fit is the page
// turned to landscape (150 columns condensed), and past that the landscape page is made wider.
// No layout then reaches past its paper: a 100-column table is set condensed on a portrait page,
// a 132-column one condensed on a landscape page.
//
// Paragraphs whose meaning depends on their columns (see ColumnDependent) stay in fixed pitch
// whatever face the reader chooses for prose; the model marks each one in document order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/charset/byte_run.h"
#include "lib/charset/charset.h"
#include "lib/document/document.h"
#include "lib/driver/input_file.h"
#include "lib/driver/module.h"

namespace qxvw3::host {

// US Letter (kPageWidth wide) and its margins, in twips.
inline constexpr int32_t kPaperHeight = 15840;
inline constexpr int32_t kPaperMargin = 1440;

struct Pitch {
    double cpi;          // characters per inch: 10, 12 or 16.7
    double columnTwips;  // one column: 144, 120 or 86.4
    double fontPoints;   // the fixed-pitch face's size whose advance is one column: 12, 10 or 7.2
};
inline constexpr Pitch kPica{10.0, 144.0, 12.0};
inline constexpr Pitch kElite{12.0, 120.0, 10.0};
inline constexpr Pitch kCondensed{1440.0 / 86.4, 86.4, 7.2};

struct PageModel {
    int widest = 0; // the widest right boundary of the document, in columns
    Pitch pitch = kPica;
    // The paper, already turned when landscape (width > height then).
    int32_t paperWidth = kPageWidth;
    int32_t paperHeight = kPaperHeight;
    int32_t margin = kPaperMargin; // every side
    bool landscape = false;

    // One flag per body and empty-line paragraph, in the order the writer is sent them: the
    // paragraph's meaning depends on its columns (ColumnDependent), or it is an empty line
    // between two such paragraphs (a drawn block stays one block).
    std::vector<bool> fixed;
    // The first line of text of the document's first paragraph that has words: a title when none
    // is given. Empty when there is none.
    std::string firstLine;

    // The text area's width in twips, and in columns of the chosen pitch.
    int32_t TextWidth() const { return paperWidth - 2 * margin; }
    // A position of the layout grid (twips at 144 a column) on the paper at the chosen pitch.
    double Scaled(int32_t twips) const { return twips * pitch.columnTwips / kTwipsPerColumn; }
    // Whether paragraph i (as counted above) is column-dependent; false past the end.
    bool Fixed(std::size_t i) const { return i < fixed.size() && fixed[i]; }
};

// The pitch and paper for a document whose widest layout is widest columns (the rule above).
PageModel ChoosePage(int widest);

// Whether a paragraph's text, as one UTF-8 string with its blanks, depends on its columns: it
// holds a line-drawing or block character (U+2500 to U+259F: code page 437's 176 to 223), or an
// inner run of two or more blanks that lines words up. Two blanks after the end of a sentence
// (".", "!", "?" or ":", perhaps with a closing quote or bracket) are a typist's habit, not a
// column, and do not count.
bool ColumnDependent(std::string_view utf8);

// The same judgement made as a paragraph's text comes, a piece at a time: as UTF-8, or as the
// bytes of a single-byte character set with their classes (Classes).
class ColumnScan {
  public:
    // What a character is to the judgement.
    enum Class : uint8_t { kLetter, kBlank, kDrawing, kSentenceEnd, kClosing };
    static Class ClassOf(char32_t c);
    // The class of each byte as the decoder reads it.
    struct Classes {
        Class of[256];
    };
    static Classes ClassesOf(const ByteDecoder &decoder);

    void Text(std::string_view utf8);
    void Bytes(const uint8_t *p, const uint8_t *end, const Classes &classes);
    void Blank() { ++blanks_; }
    bool dependent() const { return dependent_; }

  private:
    // A character other than a blank, after blanks_ of them.
    void Take(Class c) {
        if (blanks_ >= 2 && textSeen_ &&
            (blanks_ > 2 || !(last_ == kSentenceEnd || (last_ == kClosing && beforeLast_ == kSentenceEnd))))
            dependent_ = true;
        if (c == kDrawing) dependent_ = true;
        blanks_ = 0;
        textSeen_ = true;
        beforeLast_ = last_;
        last_ = c;
    }

    bool dependent_ = false;
    bool textSeen_ = false;
    int blanks_ = 0;
    Class last_ = kLetter, beforeLast_ = kLetter; // the last two characters before the blanks
};

// Converts the document once, writing nothing, and returns its page model. commandsShown as the
// writer will be made (it decides which lines are paragraphs). Throws as Convert does. The file
// can be converted again afterwards.
PageModel ScanPageModel(const Module &module, InputFile &file, const std::string &charset = kDefaultCharset,
                        bool commandsShown = false);

// The widest right boundary alone (PageModel::widest): of the document's body paragraphs and of
// the headers and footers on its pages, in columns; 0 for a document without any.
int WidestRightBoundary(const Module &module, InputFile &file, const std::string &charset = kDefaultCharset);

} // namespace qxvw3::host
