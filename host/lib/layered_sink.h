// A writer and the document layer that drives it, as one Sink for the driver.
#pragma once

#include <string>
#include <utility>

#include "lib/document_layer.h"

namespace qxvw3::host {

// The calls of the driver go unchanged to the layer, which in turn calls the writer. The layer's
// reference points into this same object, so a sink must stay at one address while in use.
template <typename Writer> class LayeredSink final : public Sink {
  public:
    // The charset and the command flag go to the layer; the rest is forwarded to the writer's
    // constructor, lvalues staying lvalues.
    template <typename... Args>
    LayeredSink(const std::string &charset, bool commandsShown, Args &&...args)
        : writer_(std::forward<Args>(args)...), layer_(writer_, charset, commandsShown) {}

    // Valid only as long as the sink, which holds the writer by value.
    Writer &writer() { return writer_; }

    void Begin(const DocumentInfo &info) override { layer_.Begin(info); }
    void ChunkBoundary() override { layer_.ChunkBoundary(); }
    void End() override { layer_.End(); }
    TextGathering *Gathering() override { return layer_.Gathering(); }
    void Char(int16_t c) override { layer_.Char(c); }
    void CharKind(int16_t c, int32_t kind) override { layer_.CharKind(c, kind); }
    void Special(int32_t kind, int32_t count) override { layer_.Special(kind, count); }
    void Attr(int32_t attr, int32_t state) override { layer_.Attr(attr, state); }
    void Mark(int32_t kind) override { layer_.Mark(kind); }
    void Indents(int32_t left, int32_t right, int32_t first) override { layer_.Indents(left, right, first); }
    void Margins(int32_t left, int32_t right) override { layer_.Margins(left, right); }
    void Break(int32_t kind, int32_t zero) override { layer_.Break(kind, zero); }
    void Section(int32_t kind) override { layer_.Section(kind); }
    void Level(int32_t level) override { layer_.Level(level); }

  private:
    Writer writer_; // before the layer, which holds a reference to it
    // Destroyed before writer_, so its reference holds to the end.
    DocumentLayer layer_;
};

} // namespace qxvw3::host
