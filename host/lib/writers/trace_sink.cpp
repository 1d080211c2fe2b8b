/*
 * Turns gathered characters into trace lines or into counts, a run at a time. Both sinks read the
 * bytes from run_ up to gathering_.next, then set next back to run_ so the buffer can fill again.
 * Flush comes before other calls, which keeps their order.
 */
#include "lib/writers/trace_sink.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace qxvw3::host {

void TraceSink::Number(int64_t v) {
    // The blank and the longest int64_t, 20 characters with its sign, take 21 bytes, so to_chars
    // has room.
    char buffer[24];
    buffer[0] = ' ';
    const auto r = std::to_chars(buffer + 1, buffer + sizeof buffer, v);
    out_.Write(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
}

namespace {

// "OutChar N\n" for every byte, as Line writes it.
struct CharLines {
    // The longest line, "OutChar 255\n", takes 12 bytes, 13 with snprintf's null.
    char text[256][16];
    uint8_t size[256];
    CharLines() {
        for (int b = 0; b < 256; ++b) {
            const int n = std::snprintf(text[b], sizeof text[b], "OutChar %d\n", b);
            size[b] = static_cast<uint8_t>(n);
        }
    }
};

} // namespace

void TraceSink::WriteRun() {
    static const CharLines lines;
    for (const uint8_t *p = run_; p < gathering_.next; ++p) out_.Write(std::string_view(lines.text[*p], lines.size[*p]));
    gathering_.next = run_;
}

namespace {

std::string Count(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

void CountSink::CountRun() {
    const auto n = static_cast<std::size_t>(gathering_.next - run_);
    calls_ += n;
    chars_ += n;
    // Once the line is shown and no page waits, one more shown character changes nothing.
    if (!lineShown_ || pendingPages_ != 0)
        for (std::size_t i = 0; i < n; ++i)
            if (run_[i] != 32) {
                Shown();
                break;
            }
    gathering_.next = run_;
}

void CountSink::Break(int32_t kind, int32_t) {
    // Must precede the reset below, or this line's characters would count towards the next.
    Flush();
    ++calls_;
    if (kind == 1) {
        ++paragraphs_;
        // An empty line has neither flag set and counts as shown; commands alone leave the pages
        // pending.
        if (lineShown_ || !lineCommand_) Shown();
    } else {
        ++pendingPages_;
    }
    lineShown_ = lineCommand_ = false;
}

void CountSink::End() {
    Flush();
    // Pages still pending are left out: text, page break, end gives 1 page.
    out_.Write(name_ + ": " + Count(chunks_, "chunk", "chunks") + ", " + Count(calls_, "call", "calls") + ", " +
               Count(chars_, "character", "characters") + ", " +
               Count(commandChars_, "command character", "command characters") + ", " +
               Count(paragraphs_, "paragraph break", "paragraph breaks") + ", " + Count(pages_, "page", "pages") +
               "\n");
}

} // namespace qxvw3::host
