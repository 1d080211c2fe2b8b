/*
 * Finds the two outside programs' command lines and hands them to Run, which starts them and gives
 * back their Result. Neither launcher looks at that Result; the caller does.
 */
#include "tests/host/consumers.h"

#include <unistd.h>

#include <cstdlib>

namespace qxvw3::hosttest {

std::string FindChromium() {
    // A variable that is set but empty counts as unset. A value that is given is returned without
    // looking whether such a program exists.
    if (const char *given = std::getenv("QXVW3_CHROMIUM"); given != nullptr && *given != '\0') return given;
    return OnPath({"chromium", "chromium-browser", "google-chrome"});
}

Result RunChromium(const std::string &chromium, const std::vector<std::string> &args,
                   const std::filesystem::path &page, const Headless &how) {
    // Must stay in scope until Run has returned, since the browser works in this directory.
    const ScratchDir profile;
    std::vector<std::string> command = {"-k", "5", std::to_string(how.seconds), chromium,
                                        "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                        "--disable-background-networking", "--disable-component-update",
                                        "--disable-sync", "--user-data-dir=" + profile.path().string()};
    if (how.hideScrollbars) command.push_back("--hide-scrollbars");
    if (::geteuid() == 0) command.push_back("--no-sandbox"); // the sandbox refuses to run as root
    command.insert(command.end(), args.begin(), args.end());
    command.push_back("file://" + std::filesystem::absolute(page).string());
    return Run("timeout", command);
}

Result ConvertWithSoffice(const std::string &filter, const std::vector<std::string> &files,
                          const std::string &outDir, const std::filesystem::path &profile) {
    // The path is joined as it stands, so the caller must pass an absolute one.
    std::vector<std::string> args = {"-env:UserInstallation=file://" + profile.string(), "--headless", "--norestore",
                                     "--convert-to", filter, "--outdir", outDir};
    args.insert(args.end(), files.begin(), files.end());
    return Run("soffice", args);
}

bool HorizontalOnly(unsigned codePoint) {
    switch (codePoint) {
    case 0x2500: case 0x2501: case 0x2504: case 0x2505: case 0x2508: case 0x2509: case 0x254C: case 0x254D:
    case 0x2550: return true;
    default: return false;
    }
}

} // namespace qxvw3::hosttest
