// What the report tells of a converted document besides its output: its pages, counted as
// `vw3 count` counts them, and the characters of its running text that the character set could
// not map (each shows as U+FFFD in the output). A sink between the driver and the writer hands
// every call on to the writer unchanged and to a CountSink beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/charset/charset.h"
#include "lib/driver/sink.h"
#include "lib/output/output.h"
#include "lib/writers/trace_sink.h"

namespace vw3 {

class MeasuringSink final : public qxvw3::host::Sink {
  public:
    MeasuringSink(qxvw3::host::Sink &writer, const std::string &charset);

    uint64_t pages() const { return pages_; }
    uint64_t unmapped() const { return unmapped_; }

    void Begin(const qxvw3::host::DocumentInfo &info) override;
    void ChunkBoundary() override;
    void End() override;
    qxvw3::host::TextGathering *Gathering() override { return &gathering_; }

    void Char(int16_t c) override;
    void CharKind(int16_t c, int32_t kind) override { Both(&Sink::CharKind, c, kind); }
    void Special(int32_t kind, int32_t count) override { Both(&Sink::Special, kind, count); }
    void Attr(int32_t attr, int32_t state) override { Both(&Sink::Attr, attr, state); }
    void Mark(int32_t kind) override { Both(&Sink::Mark, kind); }
    void Indents(int32_t left, int32_t right, int32_t first) override { Both(&Sink::Indents, left, right, first); }
    void Margins(int32_t left, int32_t right) override { Both(&Sink::Margins, left, right); }
    void Break(int32_t kind, int32_t zero) override { Both(&Sink::Break, kind, zero); }
    void Section(int32_t kind) override { Both(&Sink::Section, kind); }
    void Level(int32_t level) override { Both(&Sink::Level, level); }

  private:
    // Every call but a character's: the gathered characters first, then the call to both.
    template <typename... Args> void Both(void (Sink::*call)(Args...), Args... args) {
        Flush();
        (writer_.*call)(args...);
        (count_.*call)(args...);
    }
    // The characters gathered since the last call go on, in order, before any other call.
    void Flush();
    // Hands bytes to a sink as the driver would: into its own gathering while that has room,
    // else a call each.
    static void Deliver(qxvw3::host::Sink &sink, qxvw3::host::TextGathering *gathering, const uint8_t *bytes,
                        std::size_t n);
    void Decode(const uint8_t *bytes, std::size_t n);

    qxvw3::host::Sink &writer_;
    qxvw3::host::TextGathering *writerGathering_;
    qxvw3::host::StringOutput countText_;
    qxvw3::host::CountSink count_;
    qxvw3::host::TextGathering *countGathering_;
    qxvw3::host::Decoder decoder_;
    std::string scratch_;
    uint64_t pages_ = 0, unmapped_ = 0;
    static constexpr std::size_t kRun = 4096;
    uint8_t run_[kRun];
    qxvw3::host::TextGathering gathering_{run_, run_ + kRun};
};

} // namespace vw3
