// A writer and the document layer that drives it, as one Sink for the driver.
#pragma once

#include <string>
#include <utility>

#include "lib/document/document_layer.h"

namespace qxvw3::host {

// The layer is the base, so that the driver's calls reach it without a second dispatch; it only
// keeps a reference to the writer until the conversion starts.
template <typename Writer> class LayeredSink final : public DocumentLayer {
  public:
    template <typename... Args>
    LayeredSink(const std::string &charset, bool commandsShown, Args &&...args)
        : DocumentLayer(writer_, charset, commandsShown), writer_(std::forward<Args>(args)...) {}

    Writer &writer() { return writer_; }

  private:
    Writer writer_;
};

} // namespace qxvw3::host
