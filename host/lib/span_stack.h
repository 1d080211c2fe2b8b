// The spans a writer has open, kept properly nested: asked for a set of spans, it closes what is
// no longer wanted (and whatever was opened after it), then opens what is missing, in Span order.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/document.h"

namespace qxvw3::host {

inline constexpr uint32_t SpanBit(Span s) { return 1u << static_cast<unsigned>(s); }

class SpanStack {
  public:
    // Makes the open spans those of wanted (bits by Span), with level the value of Span::kLevel.
    void To(uint32_t wanted, int level, DocumentWriter &writer) {
        if (wanted == mask_ && (level == level_ || (wanted & SpanBit(Span::kLevel)) == 0)) return;
        std::size_t keep = 0;
        while (keep < open_.size()) {
            const Span s = open_[keep];
            if ((wanted & SpanBit(s)) == 0 || (s == Span::kLevel && level != level_)) break;
            ++keep;
        }
        CloseTo(keep, writer);
        for (unsigned i = 0; i < kSpanCount; ++i) {
            const Span s = static_cast<Span>(i);
            if ((wanted & SpanBit(s)) == 0 || (mask_ & SpanBit(s)) != 0) continue;
            if (s == Span::kLevel) level_ = level;
            writer.OpenSpan(s, s == Span::kLevel ? level : 0);
            open_.push_back(s);
            mask_ |= SpanBit(s);
        }
    }
    void CloseAll(DocumentWriter &writer) { CloseTo(0, writer); }
    bool empty() const { return open_.empty(); }

  private:
    static constexpr unsigned kSpanCount = static_cast<unsigned>(Span::kSuperscript) + 1;

    void CloseTo(std::size_t depth, DocumentWriter &writer) {
        while (open_.size() > depth) {
            writer.CloseSpan(open_.back());
            mask_ &= ~SpanBit(open_.back());
            open_.pop_back();
        }
    }

    std::vector<Span> open_;
    uint32_t mask_ = 0;
    int level_ = 0;
};

} // namespace qxvw3::host
