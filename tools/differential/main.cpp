// The differential driver: loads two builds of libQXVW3.so side by side, converts every input
// document with each under the same recording hosts, and compares what they did call by call.
//
//   qxvw3_differential [options] BASELINE.so CURRENT.so
//
// Exit status: 0 no difference; 1 a difference (the first one is printed with its context);
// 2 usage or unreadable input; 3 a library could not be loaded.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/documents.h"
#include "fuzz/harness.h"
#include "tests/format/case_file.h"
#include "tools/differential/host.h"
#include "tools/differential/log.h"
#include "tools/differential/module.h"
#include "tools/differential/sweep.h"

namespace fs = std::filesystem;
using namespace qxvw3::differential;

namespace {

// One input to convert; the name serves only the messages, while the bytes are what both modules
// are given.
struct Document {
    std::string name;
    std::vector<uint8_t> bytes;
};

const char kUsage[] =
    "usage: qxvw3_differential [options] BASELINE.so CURRENT.so\n"
    "  --doc FILE        a document, as it is\n"
    "  --cases FILE      the documents of a conversion case file\n"
    "  --corpus DIR      each fuzz corpus file's document (after its host header); equal ones once\n"
    "  --bench SIZE      generated benchmark documents, text and control, of SIZE bytes (K, M)\n"
    "  --sweep           small documents with every byte value at each place the format looks at\n"
    "  -v, --verbose     name the runs cut at the driver's bound\n"
    "  --keep-going      compare every run; report the first difference and the number of runs that differ\n"
    "  --any-buffer      leave out where in the stream record a Read's buffer lies (for a baseline whose\n"
    "                    record has another layout)\n"
    "  --list-hosts      print the hosts and exit\n";

// Replaces whatever out held. An empty file is no error and gives an empty vector; on failure
// error holds the message and the caller stops.
bool ReadFile(const fs::path &path, std::vector<uint8_t> &out, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path.string();
        return false;
    }
    return true;
}

// Takes a decimal number with an optional K or M in either case: "64K" gives 65536, while "1.5M"
// fails because ".5M" is left as the suffix. size is written only on success.
bool ParseSize(const std::string &text, std::size_t &size) {
    // std::stoull itself would skip leading blanks and accept a sign, turning "-1" into a huge
    // value, so the first character must be a digit.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (...) {
        // Digits too long for the type make std::stoull throw; that counts as a bad size and not
        // as a crash.
        return false;
    }
    const std::string suffix = text.substr(used);
    if (suffix == "K" || suffix == "k")
        value *= 1024;
    else if (suffix == "M" || suffix == "m")
        value *= 1024 * 1024;
    else if (!suffix.empty())
        return false;
    // The upper bound is inclusive, so "256M" still passes.
    if (value == 0 || value > (256ull << 20)) return false;
    size = static_cast<std::size_t>(value);
    return true;
}

// The same bytes once: corpus files share documents under different host headers.
struct Seen {
    // Whole copies are kept, so equality is exact and a caller may move its document away once
    // First has returned.
    std::set<std::vector<uint8_t>> documents;
    bool First(const std::vector<uint8_t> &bytes) { return documents.insert(bytes).second; }
};

std::string Hex(const std::vector<uint8_t> &bytes, std::size_t limit = 48) {
    std::string out;
    char two[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(two, sizeof two, "%02x ", bytes[i]);
        out += two;
    }
    if (bytes.size() > limit) out += "...";
    return out;
}

// The answers both modules give outside any document: module information and the routine table.
bool SameInterface(const Module &a, const Module &b, std::string &what) {
    for (uint16_t item = 0; item <= 13; ++item) {
        uint8_t x[64], y[64];
        // Both buffers start with the same pattern and are compared over their full length, so a
        // byte that one module writes and the other leaves alone shows up, even beyond the answer
        // proper.
        std::memset(x, 0xEE, sizeof x);
        std::memset(y, 0xEE, sizeof y);
        const int16_t ax = a.vw().GetInfo(x, item);
        const int16_t ay = b.vw().GetInfo(y, item);
        if (ax != ay || std::memcmp(x, y, sizeof x) != 0) {
            what = "VwGetInfo item " + std::to_string(item) + " differs";
            return false;
        }
    }
    // The table is requested with two counts, so that a difference in how many positions get
    // filled is seen too.
    for (uint16_t count : {18, 19}) {
        RoutineTable x, y;
        std::memset(&x, 0xEE, sizeof x);
        std::memset(&y, 0xEE, sizeof y);
        const int16_t ax = a.vw().GetRtns(&x, count);
        const int16_t ay = b.vw().GetRtns(&y, count);
        // The tables are read as plain arrays of pointers, so that every position can be checked
        // in one loop without naming the members.
        void *const *px = reinterpret_cast<void *const *>(&x);
        void *const *py = reinterpret_cast<void *const *>(&y);
        if (ax != ay) {
            what = "VwGetRtns answers differ";
            return false;
        }
        // Positions are filled alike: null, left alone, or an entry point (addresses differ).
        for (std::size_t i = 0; i < sizeof x / sizeof(void *); ++i) {
            // The fill pattern seen as a pointer. It must be the same byte as in the memset calls
            // above, or a position the module left alone would pass for an entry point.
            void *untouched;
            std::memset(&untouched, 0xEE, sizeof untouched);
            auto state = [&](void *p) { return p == nullptr ? 0 : p == untouched ? 1 : 2; };
            if (state(px[i]) != state(py[i])) {
                what =
                    "VwGetRtns position " + std::to_string(i + 1) + " differs for a count of " + std::to_string(count);
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Gathers all documents while reading the command line, then loads the two modules, compares their
// answers outside any document, and last runs each document under each host that admits its size.
// Input errors therefore end the program before a library is loaded.
int main(int argc, char **argv) {
    std::vector<std::string> libraries;
    std::vector<Document> documents;
    bool keepGoing = false, listHosts = false, anyBuffer = false, verbose = false;
    // Shared by the sweep, single files, case files and corpus, so of equal documents the one met
    // first on the command line keeps its name and the rest count as duplicates.
    Seen seen;
    std::size_t fromSamples = 0, fromCases = 0, fromCorpus = 0, generated = 0, duplicates = 0;

    // Prints the message and hands back the exit status, so callers write return fail(...).
    auto fail = [](const std::string &message) {
        std::cerr << "qxvw3_differential: " << message << "\n";
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value so that the loop does not read it again as an argument. It
        // takes whatever comes next, even text starting with a dash, and gives null at the end of
        // the line.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "-v" || arg == "--verbose")
            verbose = true;
        else if (arg == "--keep-going")
            keepGoing = true;
        else if (arg == "--list-hosts")
            listHosts = true;
        else if (arg == "--any-buffer")
            anyBuffer = true;
        else if (arg == "--sweep") {
            // Bound by non-const reference so that name and bytes can be moved out. The duplicate
            // check has to come first, while the bytes are still there.
            for (SweepDocument &d : SweepDocuments()) {
                if (!seen.First(d.bytes)) {
                    ++duplicates;
                    continue;
                }
                documents.push_back({std::move(d.name), std::move(d.bytes)});
                ++generated;
            }
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--doc" || arg == "--cases" || arg == "--corpus" || arg == "--bench") {
            const char *v = value();
            if (v == nullptr) return fail(arg + " needs a value\n" + kUsage);
            std::string error;
            if (arg == "--doc") {
                Document d{v, {}};
                if (!ReadFile(v, d.bytes, error)) return fail(error);
                if (seen.First(d.bytes))
                    documents.push_back(std::move(d)), ++fromSamples;
                else
                    ++duplicates;
            } else if (arg == "--cases") {
                std::vector<uint8_t> text;
                if (!ReadFile(v, text, error)) return fail(error);
                const std::string name = fs::path(v).filename().string();
                const auto cases = qxvw3::testing::format::ParseCases(name, std::string(text.begin(), text.end()));
                if (cases.empty()) return fail(std::string(v) + ": no case in it");
                for (const auto &c : cases) {
                    // One malformed case ends the program, so a broken case file cannot quietly
                    // shrink the set of documents compared.
                    if (!c.error.empty()) return fail(c.Where() + ": " + c.error);
                    if (seen.First(c.document))
                        documents.push_back({c.Where(), c.document}), ++fromCases;
                    else
                        ++duplicates;
                }
            } else if (arg == "--corpus") {
                // With an error code the iterator's constructor does not throw on a directory it
                // cannot open but yields the end iterator; the loop then does nothing and the
                // check after it reports the reason.
                std::error_code ec;
                std::vector<fs::path> files;
                for (const auto &entry : fs::directory_iterator(v, ec))
                    if (entry.is_regular_file()) files.push_back(entry.path());
                if (ec) return fail(std::string("cannot list ") + v + ": " + ec.message());
                if (files.empty()) return fail(std::string(v) + ": no file in it");
                // Directory order is unspecified. Sorting keeps the order of runs stable, and with
                // it which difference is printed first and which of several equal documents lends
                // its name.
                std::sort(files.begin(), files.end());
                for (const fs::path &file : files) {
                    Document d{file.filename().string(), {}};
                    if (!ReadFile(file, d.bytes, error)) return fail(error);
                    // A file shorter than the header is cut to an empty document instead of
                    // erasing past its end. A second such file then counts as a duplicate.
                    const std::size_t header = std::min(d.bytes.size(), qxvw3::fuzz::kHeaderSize);
                    d.bytes.erase(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(header));
                    if (seen.First(d.bytes))
                        documents.push_back(std::move(d)), ++fromCorpus;
                    else
                        ++duplicates;
                }
            } else {
                std::size_t size = 0;
                if (!ParseSize(v, size)) return fail(std::string("--bench: not a size: ") + v);
                // One size yields two documents, one of each kind. They bypass the duplicate
                // check, so repeating the option with the same size adds them again.
                for (auto kind : {qxvw3::bench::DocumentKind::Text, qxvw3::bench::DocumentKind::Control}) {
                    documents.push_back({std::string(qxvw3::bench::KindName(kind)) + " " + v,
                                         qxvw3::bench::MakeDocument(kind, size, 1)});
                    ++generated;
                }
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return fail("unknown option " + arg + "\n" + kUsage);
        } else {
            // Order matters: the first path becomes the baseline, the second the current library.
            libraries.push_back(arg);
        }
    }

    const std::vector<Scenario> scenarios = Scenarios();
    // Answered before the checks on libraries and documents, so it needs neither; the whole
    // command line has been read by then, however, and a bad option still fails first.
    if (listHosts) {
        for (const Scenario &s : scenarios) std::cout << s.name << "\n";
        return 0;
    }
    if (libraries.size() != 2) return fail(std::string("two libraries are needed\n") + kUsage);
    if (documents.empty()) return fail("no document to convert (--doc, --cases, --corpus, --bench, --sweep)");

    std::error_code ec;
    // Only a warning. With an error code a missing file gives false and does not throw, which
    // leaves the report to the Module constructor below.
    if (fs::equivalent(libraries[0], libraries[1], ec))
        std::cerr << "qxvw3_differential: warning: both libraries are the same file; the loader shares it\n";
    Module baseline(libraries[0]);
    if (!baseline.loaded()) {
        std::cerr << "qxvw3_differential: " << libraries[0] << ": " << baseline.error() << "\n";
        return 3;
    }
    Module current(libraries[1]);
    if (!current.loaded()) {
        std::cerr << "qxvw3_differential: " << libraries[1] << ": " << current.error() << "\n";
        return 3;
    }

    std::string what;
    // A difference here ends the program even with --keep-going, before any document is converted.
    if (!SameInterface(baseline, current, what)) {
        std::cout << "DIFFERENCE outside any document: " << what << "\n";
        return 1;
    }

    Counts counts;
    uint64_t runs = 0, differing = 0, skipped = 0, cut = 0;
    bool reported = false;
    for (const Document &doc : documents) {
        for (const Scenario &scenario : scenarios) {
            // A limit of 0 admits every size, and a document of exactly the limit still runs.
            if (scenario.maxDocument != 0 && doc.bytes.size() > scenario.maxDocument) {
                ++skipped;
                continue;
            }
            // New logs for every pair of runs, so the events of one host never mix with the next.
            // Both logs are held in full until they have been compared.
            Log a, b;
            // Set on both logs before either run; if only one recorded the buffer positions, the
            // logs would differ for that reason alone.
            a.recordBuffer = b.recordBuffer = !anyBuffer;
            Run(baseline, scenario, doc.bytes, a);
            Run(current, scenario, doc.bytes, b);
            ++runs;
            // Totals come from the baseline's log only, which is why the summary gives them per
            // library. The run that ends the program is already included.
            counts += CountOf(a);
            if (a.cut) {
                ++cut;
                if (verbose) std::cerr << "cut at the bound: " << doc.name << ", host: " << scenario.name << "\n";
            }
            const std::size_t at = FirstDifference(a, b);
            if (at == std::string::npos) continue;
            ++differing;
            // Only the first difference is printed in full; later ones just raise the count of
            // differing runs.
            if (!reported) {
                reported = true;
                // The index counts from 0 but is printed from 1, matching the numbers Context puts
                // before its events.
                std::cout << "DIFFERENCE in " << doc.name << " (" << doc.bytes.size() << " bytes: " << Hex(doc.bytes)
                          << ")\nhost: " << scenario.name << "\nat event " << at + 1 << ":\n"
                          << Context(a, b, at);
            }
            // Leaves without the summary below, which therefore appears only when all runs agreed
            // or --keep-going was given.
            if (!keepGoing) return 1;
        }
    }

    std::cout << "documents: " << documents.size() << " (" << fromSamples << " given, " << fromCases
              << " from case files, " << fromCorpus << " from the corpus, " << generated << " generated; " << duplicates
              << " repeated ones left out)\n"
              << "hosts: " << scenarios.size() << "; runs: " << runs << " per library (" << skipped
              << " left out for size, " << cut << " cut at the driver's bound)\n"
              << "compared per library: " << counts.outputCalls << " output calls, " << counts.fileCalls
              << " host-file calls, " << counts.saveData << " SaveData records, " << counts.events
              << " events in all\n";
    // Reached with a nonzero count only under --keep-going; the exit status is 1, the same as for
    // stopping at the first difference.
    if (differing != 0) {
        std::cout << differing << " run" << (differing == 1 ? "" : "s") << " differ\n";
        return 1;
    }
    std::cout << "no difference\n";
    return 0;
}
