// The spans a writer has open, kept properly nested: asked for a set of spans, it closes what is
// no longer wanted (and whatever was opened after it), then opens what is missing, in Span order.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "lib/document/document.h"

namespace qxvw3::host {

class SpanStack {
  public:
    // Whether the open spans are those of wanted, with level the value of Span::kLevel.
    bool Are(uint32_t wanted, int level) const {
        return wanted == mask_ && (level == level_ || (wanted & SpanBit(Span::kLevel)) == 0);
    }
    // Makes the open spans those of wanted (bits by Span), with level the value of Span::kLevel.
    void To(uint32_t wanted, int level, DocumentWriter &writer) {
        if (Are(wanted, level)) return;
        // A level span of another value is no longer wanted either.
        const uint32_t keepable = level == level_ ? wanted : wanted & ~SpanBit(Span::kLevel);
        std::size_t keep = 0;
        while (keep < size_ && (keepable & SpanBit(open_[keep])) != 0) ++keep;
        CloseTo(keep, writer);
        for (uint32_t missing = wanted & ~mask_; missing != 0; missing &= missing - 1) {
            const auto s = static_cast<Span>(std::countr_zero(missing));
            if (s == Span::kLevel) level_ = level;
            writer.OpenSpan(s, s == Span::kLevel ? level : 0);
            open_[size_++] = s;
            mask_ |= SpanBit(s);
        }
    }
    void CloseAll(DocumentWriter &writer) { CloseTo(0, writer); }
    bool empty() const { return size_ == 0; }

  private:
    static constexpr std::size_t kSpanCount = static_cast<std::size_t>(Span::kSuperscript) + 1;

    void CloseTo(std::size_t depth, DocumentWriter &writer) {
        while (size_ > depth) {
            const Span s = open_[--size_];
            writer.CloseSpan(s);
            mask_ &= ~SpanBit(s);
        }
    }

    std::array<Span, kSpanCount> open_{};
    std::size_t size_ = 0;
    uint32_t mask_ = 0;
    int level_ = 0;
};

} // namespace qxvw3::host
