// vw3: Volkswriter 3 documents to plain text, HTML or the module's call trace. The options
// choose a renderer of the host library; the library does the rest.
#include "vw3/batch.h"
#include "vw3/options.h"

int main(int argc, char **argv) {
    const vw3::Parsed parsed = vw3::Parse(argc, argv);
    if (!parsed.run) return parsed.exitCode;
    return vw3::Run(parsed.options);
}
