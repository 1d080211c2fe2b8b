// The package formats of the format table (lib/formats/formats.h): their writers live in the
// package library, opened the first time a package is written, so that a process that writes
// text, HTML or Markdown never loads libodfgen, libepubgen, librevenge, libzip and what they
// bring (ICU, libxml2, libcrypto).
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "lib/driver/module.h"
#include "lib/error.h"
#include "lib/formats/formats.h"

#ifndef QXVW3_PACKAGES_BUILD
#error "QXVW3_PACKAGES_BUILD names the build the loader and the library must share"
#endif

namespace qxvw3::host {

namespace {

using PackageSinkEntry = decltype(&QXVW3PackageSink);

struct PackageLibrary {
    std::string path;
    PackageSinkEntry entry = nullptr;
    std::string error; // why entry is null
};

std::string LocatePackages() {
    if (const char *env = std::getenv(kPackagesEnv); env != nullptr && *env != '\0') return env;
    const std::string beside = FindBesideExecutable(kPackagesName);
    return beside.empty() ? kPackagesName : beside;
}

// Opened once for the process and never closed: the sinks it made run its code.
PackageLibrary Open() {
    PackageLibrary library;
    library.path = LocatePackages();
    ::dlerror();
    void *handle = ::dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = ::dlerror();
        library.error = "cannot load the package writers " + library.path + ": " + (why != nullptr ? why : "unknown error");
        return library;
    }
    void *symbol = ::dlsym(handle, "QXVW3PackageSink");
    if (symbol == nullptr) {
        library.error = "package library " + library.path + " lacks entry point QXVW3PackageSink";
        return library;
    }
    library.entry = reinterpret_cast<PackageSinkEntry>(symbol);
    return library;
}

const PackageLibrary &Library() {
    static const PackageLibrary library = Open(); // thread-safe: -j converts on several threads
    if (library.entry == nullptr) throw ModuleError(library.error);
    return library;
}

} // namespace

void LoadPackageWriters() { Library(); }

std::unique_ptr<Sink> MakePackageSink(PackageKind kind, Output &out, const WriterOptions &options) {
    const PackageLibrary &library = Library();
    std::unique_ptr<Sink> sink(library.entry(QXVW3_PACKAGES_BUILD, kind, &out, &options));
    if (sink == nullptr) throw ModuleError("package library " + library.path + " is of another build than this program");
    return sink;
}

} // namespace qxvw3::host
