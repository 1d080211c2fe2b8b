// XML text built from element events, as libodfgen's document handlers and libepubgen's package
// hand them over: start and end tags with attribute lists, and character data. The result is
// always well-formed for properly nested events: names are written as given, attribute values and
// character data are escaped, and characters XML 1.0 does not allow become U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <librevenge/librevenge.h>

namespace qxvw3::package {

class XmlText {
  public:
    enum class Empty : uint8_t {
        kSelfClose, // an element without content is written <name/>
        kVoidOnly,  // XHTML: only HTML's void elements (br, img, meta, ...) are; the rest get an end tag
    };

    explicit XmlText(Empty empty = Empty::kSelfClose);

    void Open(const char *name, const librevenge::RVNGPropertyList &attributes);
    void Close(const char *name);
    void Characters(std::string_view utf8);

    std::size_t size() const { return text_.size(); }
    // The text so far, with a start tag still waiting for its content finished.
    std::string &text();
    // Moves the text out; the object starts again empty (with its declaration).
    std::string Take();

  private:
    void FinishStartTag();

    Empty empty_;
    std::string text_;
    bool pending_ = false; // a start tag not yet ended with '>'
};

// Appends s to out with the characters that XML does not allow replaced by U+FFFD and, for
// attribute values (attribute true), quotes and white space other than blanks as references.
void AppendEscaped(std::string &out, std::string_view s, bool attribute);

} // namespace qxvw3::package
