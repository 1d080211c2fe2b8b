// The browser build has no librevenge generators: the format table's package rows (which the
// page does not offer) answer with an error, should anything ask for them.
#include "lib/error.h"
#include "lib/formats/formats.h"

namespace qxvw3::host {

std::unique_ptr<Sink> MakePackageSink(PackageKind kind, Output &, const WriterOptions &) {
    throw Error(std::string(kind == PackageKind::kOdt ? "odt" : "epub") + " is not made in the browser");
}

} // namespace qxvw3::host
