/*
 * Builds an XML document as one string from open, close and character events. A start tag stays
 * without its final bracket until the next event shows whether the element is empty, and text and
 * attribute values pass through AppendEscaped. Element names are written as given, so callers must
 * balance them.
 */
#include "package/xml_text.h"

#include <cstdint>
#include <cstring>

#include "lib/charset/utf8.h"

namespace qxvw3::package {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at s[0] that XML allows, or 0: no control
// character but tab, line feed and carriage return, and no U+FFFE or U+FFFF.
std::size_t AllowedSequence(const unsigned char *s, std::size_t n) {
    // Reads s[0] unchecked, so n must be at least 1.
    const unsigned c = s[0];
    if (c < 0x80) return (c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D) ? 1 : 0;
    const host::Utf8Sequence sequence = host::DecodeUtf8(s, n);
    if (!sequence.wellFormed || sequence.codePoint == 0xFFFE || sequence.codePoint == 0xFFFF) return 0;
    return sequence.size;
}

// The HTML elements that take no end tag; only lower-case names match.
bool IsVoidElement(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area", "base", "br",   "col",   "embed",  "hr",  "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
    for (std::string_view v : kVoid)
        if (name == v) return true;
    return false;
}

} // namespace

void AppendEscaped(std::string &out, std::string_view s, bool attribute) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs that need nothing done go out in one append.
        std::size_t j = i;
        while (j < n && p[j] >= 0x20 && p[j] < 0x80 && p[j] != '&' && p[j] != '<' && p[j] != '>' &&
               !(attribute && p[j] == '"'))
            ++j;
        out.append(s.data() + i, j - i);
        i = j;
        if (i >= n) break;
        switch (p[i]) {
        case '&': out += "&amp;"; ++i; continue;
        case '<': out += "&lt;"; ++i; continue;
        case '>': out += "&gt;"; ++i; continue;
        // Reached only in attributes; in text the run above takes the quote along.
        case '"': out += "&quot;"; ++i; continue;
        // XML readers turn a raw tab or line feed in an attribute into a space, and a raw carriage
        // return anywhere into a line feed; character references survive.
        case '\t': out += attribute ? "&#9;" : "\t"; ++i; continue;
        case '\n': out += attribute ? "&#10;" : "\n"; ++i; continue;
        case '\r': out += "&#13;"; ++i; continue;
        default: break;
        }
        const std::size_t len = AllowedSequence(p + i, n - i);
        // Only one byte is skipped before trying again: the bytes 41 FF 42 come out as A, U+FFFD,
        // B.
        if (len == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
}

XmlText::XmlText(Empty empty) : empty_(empty), text_(kDeclaration) {}

void XmlText::FinishStartTag() {
    if (!pending_) return;
    text_.push_back('>');
    pending_ = false;
}

void XmlText::Open(const char *name, const librevenge::RVNGPropertyList &attributes) {
    FinishStartTag();
    text_.push_back('<');
    text_.append(name);
    // The list's own order (by name), so that the same events give the same text.
    librevenge::RVNGPropertyList::Iter it(attributes);
    for (it.rewind(); it.next();) {
        // An entry that holds a child list has no single value to write.
        if (it.child() != nullptr || it() == nullptr) continue;
        text_.push_back(' ');
        text_.append(it.key());
        text_.append("=\"");
        const librevenge::RVNGString value = it()->getStr();
        AppendEscaped(text_, std::string_view(value.cstr(), value.size()), true);
        text_.push_back('"');
    }
    pending_ = true;
}

void XmlText::Close(const char *name) {
    // Nothing has come since Open. Unless the mode is kSelfClose, only void elements are
    // shortened: br closes itself, while an empty p gets a separate end tag.
    if (pending_ && (empty_ == Empty::kSelfClose || IsVoidElement(name))) {
        text_.append("/>");
        pending_ = false;
        return;
    }
    FinishStartTag();
    text_.append("</");
    text_.append(name);
    text_.push_back('>');
}

void XmlText::Characters(std::string_view utf8) {
    // Empty text must not finish the start tag, or the element could no longer close itself.
    if (utf8.empty()) return;
    FinishStartTag();
    AppendEscaped(text_, utf8, false);
}

std::string &XmlText::text() {
    // The caller sees a complete tag, but a Close right after this writes a separate end tag.
    FinishStartTag();
    return text_;
}

std::string XmlText::Take() {
    FinishStartTag();
    std::string out = std::move(text_);
    // A moved-from string has no specified content; this leaves the object ready for another
    // document.
    text_.assign(kDeclaration);
    return out;
}

} // namespace qxvw3::package
