// Telling documents from non-documents, before anything is converted: the module converts every
// byte sequence to something, so a host that is handed an image or an archive would show pages
// of box characters. One graded judgement, shared by vw3 and the import library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxvw3::host {

enum class Confidence : uint8_t {
    kNone,    // clearly not a document: binary data, compressed, an executable, UTF-16 text
    kLikely,  // text that converts as a document but shows none of the format's own marks
    kCertain, // rulers, layout directives, dot commands or the format's control codes found
};

// Judges a document from its first bytes (the caller passes at most kJudgedPrefix of them, or
// the whole file when it is shorter).
inline constexpr std::size_t kJudgedPrefix = 64 * 1024;
Confidence Judge(const uint8_t *bytes, std::size_t size);

// Whether the bytes look like UTF-8 text with letters beyond ASCII (valid multi-byte sequences and
// no byte that is invalid in UTF-8): then --charset UTF-8 is probably wanted.
bool LooksLikeUtf8(const uint8_t *bytes, std::size_t size);

} // namespace qxvw3::host
