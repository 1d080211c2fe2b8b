// vw3: Volkswriter 3 documents to plain text, HTML, Markdown, OpenDocument text, EPUB or the
// module's call trace. The options choose a writer from the table of formats; the host library
// does the rest.
#include <csignal>

#include "lib/output/output.h"
#include "vw3/batch.h"
#include "vw3/options.h"

int main(int argc, char **argv) {
    // A file-size limit then fails a write, which is reported and leaves no half-written file,
    // instead of killing the process in the middle of one.
    std::signal(SIGXFSZ, SIG_IGN);
    // Interrupted, vw3 leaves no temporary file of an output behind.
    qxvw3::host::RemoveTemporaryFilesOnSignals();
    const vw3::Parsed parsed = vw3::Parse(argc, argv);
    if (!parsed.run) return parsed.exitCode;
    return vw3::Run(parsed.options);
}
