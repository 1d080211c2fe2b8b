// The start of every line: blanks dropped, layout directives acted on, ".." lines handed to the
// dot-command recogniser.
#include <charconv>
#include <cstring>

#include "format/format.h"
#include "interface/routines.h"

namespace qxvw3 {

namespace {

constexpr int kProbeSize = 8; // bytes compared with a layout directive's text
constexpr int kNumberSize = 3;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The layout number as the standard decimal conversion reads it in the classic locale: leading
// white space, one optional sign, digits up to the first other byte, 0 without a digit. The text
// is a zero-terminated copy, so nothing past the three bytes is read.
int16_t ParseLayoutNumber(const char (&text)[kNumberSize + 1]) {
    const char *at = text;
    const char *end = text + std::strlen(text);
    while (at < end && IsSpace(*at)) ++at;
    bool negative = false;
    if (at < end && (*at == '+' || *at == '-')) negative = *at++ == '-';
    unsigned value = 0; // unsigned, so that a second sign is no digit
    std::from_chars(at, end, value, 10); // leaves 0 when no digit follows
    const int signedValue = static_cast<int>(value);
    return static_cast<int16_t>(negative ? -signedValue : signedValue);
}

LineStartResult LayoutDirective(LocalStream *stream, ProcData *proc, const uint8_t (&probe)[kProbeSize]) {
    for (uint8_t byte : probe) CallOut<VW_OUT_CHAR_KIND>(proc, AsSignedChar(byte), kCommandKind);

    char number[kNumberSize + 1] = {};
    bool sending = true;
    for (int i = 0; i < kNumberSize; ++i) {
        const int16_t byte = NextByte(stream);
        number[i] = static_cast<char>(byte & 0xFF);
        if (byte == 0) sending = false;
        if (sending) CallOut<VW_OUT_CHAR_KIND>(proc, AsSignedChar(byte), kCommandKind);
    }
    proc->save.layoutIndex = ParseLayoutNumber(number);

    while (NextByte(stream) == ' ') {
    }
    // The byte that ended the blanks was the line's terminator and is dropped.

    int run = 0;
    for (int16_t byte = NextByte(stream); byte == '\r' || byte == '\n'; byte = NextByte(stream)) ++run;
    PutBack(stream);

    if (run > 2 && CallOut<VW_OUT_BREAK>(proc, int32_t{1}, int32_t{0}) == 1) return LineStartResult::Stop;
    SendIndents(proc);
    proc->save.linePos = StreamTell(stream);
    return LineStartResult::Again;
}

// Whether the line-start processing would only take the line's first byte: the byte is no blank
// and cannot begin a directive, and its 8-byte probe lies inside the block, so that the probe
// and the seeks back call no host routine. Most lines of running text are such lines.
bool IsPlainLineStart(const LocalStream *stream, const ProcData *proc) {
    const int16_t lead = PeekBuffered(stream, kProbeSize);
    if (lead < 0 || lead == ' ') return false;
    for (const char *directive : *proc->directives)
        if (lead == static_cast<uint8_t>(directive[0])) return false;
    return true;
}

} // namespace

void SendIndents(const ProcData *proc) {
    const int16_t index = proc->save.layoutIndex;
    const Layout &layout = proc->layouts[index >= 0 && index < kLayoutTableSize ? index : 0];
    CallOut<VW_OUT_INDENTS>(proc, layout.left, kPageWidth - layout.right, layout.left + layout.indent);
}

LineStartResult ProcessLineStart(LocalStream *stream, ProcData *proc, int16_t *current) {
    if (IsPlainLineStart(stream, proc)) {
        *current = NextByte(stream);
        return LineStartResult::Dispatch;
    }
    int16_t lead;
    do {
        lead = NextByte(stream);
    } while (lead == ' ');
    // An end of file matches neither the probe nor the dot test, so the -1 goes to the loop as it
    // is. Looking ahead here would do harm after a failed read: the probe's next fetch reads the
    // block again, and seeking back to just after the -1 would then skip the block's first byte.
    if (lead == kEnd) {
        *current = lead;
        return LineStartResult::Dispatch;
    }
    const uint32_t afterLead = StreamTell(stream);

    uint8_t probe[kProbeSize];
    probe[0] = static_cast<uint8_t>(lead & 0xFF); // the end of file is stored as 255
    for (int i = 1; i < kProbeSize; ++i) probe[i] = static_cast<uint8_t>(NextByte(stream) & 0xFF);
    const DirectiveTable &directives = *proc->directives;
    if (std::memcmp(probe, directives[0], kProbeSize) == 0 ||
        std::memcmp(probe, directives[1], kProbeSize) == 0)
        return LayoutDirective(stream, proc, probe);

    StreamSeek(stream, afterLead, 0);
    const int16_t second = NextByte(stream);
    if (lead == directives[2][0] && second == directives[2][1]) {
        if (ReadDotCommand(stream, proc) != 0) proc->save.lineState = 6;
        *current = NextByte(stream);
        return LineStartResult::Dispatch;
    }
    StreamSeek(stream, afterLead, 0);
    *current = lead;
    return LineStartResult::Dispatch;
}

} // namespace qxvw3
