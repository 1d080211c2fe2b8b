// A librevenge text interface that records every call as a line of text: the call's name, then
// its properties as key=value in key order (or the text, quoted). Tests compare these lines.
//
//   openParagraph fo:margin-left=0.5000in fo:margin-right=0.0000in fo:text-indent=0.0000in
//   insertText "Thank you"
//   insertSpace
//
// It can also throw at one chosen call, for the error paths.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <librevenge/librevenge.h>

namespace qxvw3::revengetest {

// Each property becomes a space, its key, '=' and its value, so the result can be appended
// directly to a call's name, and an empty list adds nothing. Values are neither quoted nor
// escaped: "super 58%" keeps its space in the line.
inline std::string Properties(const librevenge::RVNGPropertyList &p) {
    std::string out;
    librevenge::RVNGPropertyList::Iter it(p);
    // rewind() places the iterator before the first property, so next() has to run once before
    // key() is read; the loop condition does that and also ends the loop.
    for (it.rewind(); it.next();) {
        out += ' ';
        out += it.key();
        out += '=';
        // A nested list prints as its entry count, such as [2], so two nested lists of equal
        // length but different content give the same line.
        if (it.child() != nullptr) out += "[" + std::to_string(it.child()->count()) + "]";
        else out += it()->getStr().cstr();
    }
    return out;
}

// The overrides all end in Add, so the order of lines is the order of calls across all kinds of
// call, and an index into lines identifies one call.
class RecordingDocument : public librevenge::RVNGTextInterface {
  public:
    std::vector<std::string> lines;
    // Throws std::runtime_error at the call whose line would be lines[throwAt] (-1: never).
    long throwAt = -1;

// #name makes the recorded text the method's exact spelling, and override makes the compiler
// reject a name or signature that the interface does not have.
#define QXVW3_RECORD_PROPS(name)                                                                                   \
    void name(const librevenge::RVNGPropertyList &p) override { Add(#name + Properties(p)); }
#define QXVW3_RECORD_NONE(name)                                                                                    \
    void name() override { Add(#name); }

    QXVW3_RECORD_PROPS(setDocumentMetaData)
    QXVW3_RECORD_PROPS(startDocument)
    QXVW3_RECORD_NONE(endDocument)
    QXVW3_RECORD_PROPS(definePageStyle)
    QXVW3_RECORD_PROPS(defineEmbeddedFont)
    QXVW3_RECORD_PROPS(openPageSpan)
    QXVW3_RECORD_NONE(closePageSpan)
    QXVW3_RECORD_PROPS(openHeader)
    QXVW3_RECORD_NONE(closeHeader)
    QXVW3_RECORD_PROPS(openFooter)
    QXVW3_RECORD_NONE(closeFooter)
    QXVW3_RECORD_PROPS(defineParagraphStyle)
    QXVW3_RECORD_PROPS(openParagraph)
    QXVW3_RECORD_NONE(closeParagraph)
    QXVW3_RECORD_PROPS(defineCharacterStyle)
    QXVW3_RECORD_PROPS(openSpan)
    QXVW3_RECORD_NONE(closeSpan)
    QXVW3_RECORD_PROPS(openLink)
    QXVW3_RECORD_NONE(closeLink)
    QXVW3_RECORD_PROPS(defineSectionStyle)
    QXVW3_RECORD_PROPS(openSection)
    QXVW3_RECORD_NONE(closeSection)
    QXVW3_RECORD_NONE(insertTab)
    QXVW3_RECORD_NONE(insertSpace)
    void insertText(const librevenge::RVNGString &text) override { Add(std::string("insertText \"") + text.cstr() + "\""); }
    QXVW3_RECORD_NONE(insertLineBreak)
    QXVW3_RECORD_PROPS(insertField)
    QXVW3_RECORD_PROPS(openOrderedListLevel)
    QXVW3_RECORD_PROPS(openUnorderedListLevel)
    QXVW3_RECORD_NONE(closeOrderedListLevel)
    QXVW3_RECORD_NONE(closeUnorderedListLevel)
    QXVW3_RECORD_PROPS(openListElement)
    QXVW3_RECORD_NONE(closeListElement)
    QXVW3_RECORD_PROPS(openFootnote)
    QXVW3_RECORD_NONE(closeFootnote)
    QXVW3_RECORD_PROPS(openEndnote)
    QXVW3_RECORD_NONE(closeEndnote)
    QXVW3_RECORD_PROPS(openComment)
    QXVW3_RECORD_NONE(closeComment)
    QXVW3_RECORD_PROPS(openTextBox)
    QXVW3_RECORD_NONE(closeTextBox)
    QXVW3_RECORD_PROPS(openTable)
    QXVW3_RECORD_PROPS(openTableRow)
    QXVW3_RECORD_NONE(closeTableRow)
    QXVW3_RECORD_PROPS(openTableCell)
    QXVW3_RECORD_NONE(closeTableCell)
    QXVW3_RECORD_PROPS(insertCoveredTableCell)
    QXVW3_RECORD_NONE(closeTable)
    QXVW3_RECORD_PROPS(openFrame)
    QXVW3_RECORD_NONE(closeFrame)
    QXVW3_RECORD_PROPS(insertBinaryObject)
    QXVW3_RECORD_PROPS(insertEquation)
    QXVW3_RECORD_PROPS(openGroup)
    QXVW3_RECORD_NONE(closeGroup)
    QXVW3_RECORD_PROPS(defineGraphicStyle)
    QXVW3_RECORD_PROPS(drawRectangle)
    QXVW3_RECORD_PROPS(drawEllipse)
    QXVW3_RECORD_PROPS(drawPolygon)
    QXVW3_RECORD_PROPS(drawPolyline)
    QXVW3_RECORD_PROPS(drawPath)
    QXVW3_RECORD_PROPS(drawConnector)

#undef QXVW3_RECORD_PROPS
#undef QXVW3_RECORD_NONE

    std::string Joined() const {
        std::string out;
        // The last line gets its newline too, so one recorded call gives one terminated line and
        // no calls give an empty string.
        for (const std::string &line : lines) out += line + "\n";
        return out;
    }

  private:
    void Add(std::string line) {
        // The check comes before the append: with throwAt = 2, two lines are kept and the third
        // call throws. The refused line is not stored, so the size stays at 2 and later calls
        // throw as well until throwAt or lines changes. Testing throwAt >= 0 first keeps -1 out of
        // the comparison.
        if (throwAt >= 0 && static_cast<long>(lines.size()) == throwAt) throw std::runtime_error("document refuses " + line);
        lines.push_back(std::move(line));
    }
};

} // namespace qxvw3::revengetest
