// The host library's layers use one another in one direction only: every include of a file under
// host/lib is checked against the table of what its layer may use, and a wrong one is named with
// its file and line. A type or a header's inline code needs no link, so a layer's own static
// library would not show such an include.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qxvw3::hosttest {
namespace {

namespace fs = std::filesystem;

// Each layer, a folder of host/lib, and the layers it may include besides its own. lib/error.h
// is for every layer, and itself uses none.
struct Layer {
    std::string_view name;
    std::vector<std::string_view> uses;
    std::vector<std::string_view> outside = {}; // folders of host/ outside the library it may use
};
const std::vector<Layer> kLayers = {
    {"charset", {}},
    {"output", {}},
    {"driver", {}},
    {"document", {"driver", "charset"}},
    {"writers", {"document", "driver", "charset", "output"}},
    // The format table and the one writer factory, on top of them all: nobody uses it.
    {"formats", {"charset", "output", "driver", "document", "writers"}, {"package/"}},
};
constexpr std::string_view kShared = "error.h";
constexpr std::string_view kSharedLayer = ""; // the layer of lib/error.h
// The one header from outside the library: the module's public one.
constexpr std::string_view kModuleHeader = "qxvw3.h";

const Layer *FindLayer(std::string_view name) {
    const auto it = std::find_if(kLayers.begin(), kLayers.end(), [&](const Layer &l) { return l.name == name; });
    return it == kLayers.end() ? nullptr : &*it;
}

// The layer of a file by its path under host/lib ("driver/module.h"); none for a file outside
// every layer.
std::optional<std::string_view> LayerOf(std::string_view path) {
    if (path == kShared) return kSharedLayer;
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const Layer *layer = FindLayer(path.substr(0, slash));
    if (layer == nullptr) return std::nullopt;
    return layer->name;
}

// What a line includes, and whether in quotes; nothing for a line that is no include.
struct Include {
    bool quoted;
    std::string target;
};
std::optional<Include> IncludeOf(const std::string &line) {
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^">]*)[">])");
    std::smatch m;
    if (!std::regex_search(line, m, include)) return std::nullopt;
    return Include{m[1] == "\"", m[2]};
}

// Why a line of a file of layer `from` includes what it may not; nothing when the line includes
// what it may, or is no include. The standard and system headers are not looked at.
std::optional<std::string> Forbidden(std::string_view from, const std::string &line) {
    const std::optional<Include> include = IncludeOf(line);
    if (!include) return std::nullopt;
    const std::string_view target = include->target;
    if (!target.starts_with("lib/")) {
        if (!include->quoted || target == kModuleHeader) return std::nullopt;
        if (const Layer *layer = FindLayer(from); layer != nullptr)
            for (const std::string_view folder : layer->outside)
                if (target.starts_with(folder)) return std::nullopt;
        return "outside the host library";
    }
    const std::string_view inLib = target.substr(4);
    if (inLib == kShared) return std::nullopt;
    const std::optional<std::string_view> to = LayerOf(inLib);
    if (!to) return "in no layer";
    if (*to == from) return std::nullopt;
    const Layer *layer = FindLayer(from);
    if (layer != nullptr && std::find(layer->uses.begin(), layer->uses.end(), *to) != layer->uses.end())
        return std::nullopt;
    return std::string(from == kSharedLayer ? "lib/error.h" : from) + " may not use " + std::string(*to);
}

TEST(IncludeDirection, TheTableAllowsEachLayerWhatItMayUse) {
    struct Case {
        const char *what;
        const char *from; // a layer, "" for lib/error.h
        const char *line;
        const char *forbidden; // the reason, or null when the include is allowed
    };
    const Case cases[] = {
        {"a layer's own header", "driver", R"(#include "lib/driver/sink.h")", nullptr},
        {"the shared error header, from any layer", "charset", R"(#include "lib/error.h")", nullptr},
        {"the module's public header", "driver", R"(#include "qxvw3.h")", nullptr},
        {"the package writers, from the format table", "formats", R"(#include "package/odt_sink.h")", nullptr},
        {"the package writers, from a writer", "writers", R"(#include "package/odt_sink.h")",
         "outside the host library"},
        {"a standard header", "output", "#include <string>", nullptr},
        {"the document layer over the driver", "document", R"(#include "lib/driver/conversion.h")", nullptr},
        {"the writers over the output", "writers", R"(#include "lib/output/output.h")", nullptr},
        {"the formats over the writers", "formats", R"(#include "lib/writers/text_writer.h")", nullptr},
        {"the driver over the document layer", "driver", R"(#include "lib/document/document.h")",
         "driver may not use document"},
        {"the driver over the character sets", "driver", R"(#include "lib/charset/charset.h")",
         "driver may not use charset"},
        {"the character sets over the output, its neighbour", "charset", R"(#include "lib/output/output.h")",
         "charset may not use output"},
        {"the document layer over the output", "document", R"(#include "lib/output/output.h")",
         "document may not use output"},
        {"the document layer over the writers", "document", R"(#include "lib/writers/trace_sink.h")",
         "document may not use writers"},
        {"the writers over the formats", "writers", R"(#include "lib/formats/formats.h")",
         "writers may not use formats"},
        {"the shared header over a layer", "", R"(#include "lib/driver/sink.h")", "lib/error.h may not use driver"},
        {"spaces inside the directive", "output", R"(  #  include   "lib/writers/info.h")",
         "output may not use writers"},
        {"angle brackets", "charset", "#include <lib/document/span_stack.h>", "charset may not use document"},
        {"a folder that is no layer", "writers", R"(#include "lib/tools/x.h")", "in no layer"},
        {"a header beside error.h", "writers", R"(#include "lib/util.h")", "in no layer"},
        {"the tool's code", "writers", R"(#include "vw3/options.h")", "outside the host library"},
        {"the module's own code", "driver", R"(#include "format/convert.h")", "outside the host library"},
        {"an include put out of use by a comment", "driver", R"(// #include "lib/document/document.h")", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Forbidden(c.from, c.line).value_or("(allowed)"), c.forbidden ? c.forbidden : "(allowed)");
    }
}

TEST(IncludeDirection, EveryFileOfTheLibraryIncludesOnlyWhatItsLayerMayUse) {
    const fs::path lib = fs::path(QXVW3_SOURCE_DIR) / "host" / "lib";
    ASSERT_TRUE(fs::is_directory(lib)) << lib;
    std::size_t files = 0, libIncludes = 0;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(lib)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().lexically_relative(lib).generic_string();
        const std::optional<std::string_view> layer = LayerOf(path);
        if (!layer) {
            ADD_FAILURE() << "host/lib/" << path << " is in no layer of the table";
            continue;
        }
        ++files;
        std::ifstream in(entry.path());
        ASSERT_TRUE(in) << path;
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (const std::optional<Include> include = IncludeOf(line); include && include->target.starts_with("lib/"))
                ++libIncludes;
            if (const std::optional<std::string> why = Forbidden(*layer, line))
                ADD_FAILURE() << "host/lib/" << path << ":" << number << ": " << line << ": " << *why;
        }
    }
    // The walk found the library: a wrong path must not pass for a clean one.
    EXPECT_GT(files, 0u);
    EXPECT_GT(libIncludes, 0u);
}

} // namespace
} // namespace qxvw3::hosttest
