/*
 * Passes a document on to its writer while counting its pages and its unmapped characters.
 * Characters gather in run_ until Flush hands them to the writer, the count and the decoder; the
 * calls that follow Begin flush first, so both sinks see everything in the order it came. The
 * totals are complete only after End.
 */
#include "vw3/measure.h"

#include <cstdlib>

namespace vw3 {

namespace host = qxvw3::host;

MeasuringSink::MeasuringSink(host::Sink &writer, const std::string &charset)
    : writer_(writer), writerGathering_(writer.Gathering()), count_(countText_),
      countGathering_(count_.Gathering()), decoder_(charset) {}

// Looks at the gathering again after each single Char, since that call may have made room. With
// room for 100, a run of 250 bytes starts with 100 copied, then one by call.
void MeasuringSink::Deliver(host::Sink &sink, host::TextGathering *g, const uint8_t *bytes, std::size_t n) {
    while (n > 0) {
        if (g != nullptr && g->next < g->end) {
            const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(g->end - g->next));
            std::memcpy(g->next, bytes, k);
            g->next += k;
            bytes += k;
            n -= k;
        } else {
            sink.Char(*bytes);
            ++bytes;
            --n;
        }
    }
}

void MeasuringSink::Decode(const uint8_t *bytes, std::size_t n) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    for (std::size_t i = 0; i < n; ++i) {
        decoder_.Put(bytes[i], scratch_);
        if (scratch_.size() >= 256) {
            // U+FFFD is three bytes long in UTF-8, hence the step of 3.
            for (std::size_t at = 0; (at = scratch_.find(kReplacement, at)) != std::string::npos; at += 3) ++unmapped_;
            scratch_.clear();
        }
    }
}

void MeasuringSink::Flush() {
    const std::size_t n = static_cast<std::size_t>(gathering_.next - run_);
    if (n == 0) return;
    Deliver(writer_, writerGathering_, run_, n);
    Deliver(count_, countGathering_, run_, n);
    Decode(run_, n);
    gathering_.next = run_;
}

void MeasuringSink::Begin(const host::DocumentInfo &info) {
    writer_.Begin(info);
    count_.Begin(info);
}

void MeasuringSink::ChunkBoundary() {
    Flush();
    writer_.ChunkBoundary();
    count_.ChunkBoundary();
}

void MeasuringSink::End() {
    Flush();
    writer_.End();
    count_.End();
    decoder_.Flush(scratch_);
    Decode(nullptr, 0);
    // Decode counts only once scratch_ holds 256 bytes, so a shorter rest is counted here.
    for (std::size_t at = 0; (at = scratch_.find("\xEF\xBF\xBD", at)) != std::string::npos; at += 3) ++unmapped_;
    scratch_.clear();
    // The count's one line ends in "N page(s)\n": the same rule as vw3 count, not a second one.
    const std::string &line = countText_.text();
    const std::size_t comma = line.rfind(", ");
    // From ", 12 page(s)" strtoull reads 12 and stops at the blank; without a comma pages_ stays
    // 0.
    if (comma != std::string::npos) pages_ = std::strtoull(line.c_str() + comma + 2, nullptr, 10);
}

void MeasuringSink::Char(int16_t c) {
    Flush();
    writer_.Char(c);
    count_.Char(c);
    const auto byte = static_cast<uint8_t>(c);
    Decode(&byte, 1);
}

} // namespace vw3
