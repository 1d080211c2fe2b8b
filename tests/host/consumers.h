// The real programs that read what vw3 writes, run as the tests run them: headless Chromium and
// LibreOffice headless, each with a profile of its own so that runs at the same time (ctest -j)
// do not meet in one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/tool_runner.h"

namespace qxvw3::hosttest {

// Chromium: $QXVW3_CHROMIUM, else chromium, chromium-browser or google-chrome on PATH; "" when
// there is none.
std::string FindChromium();

// How one run of headless Chromium goes.
struct Headless {
    int seconds = 60;            // then it is stopped (and killed 5 s later if it has not ended)
    bool hideScrollbars = false; // no scroll bars: they would take from the width a page lays out in
};

// Opens the file page in headless Chromium with the flags this machine runs it with, a fresh
// profile (removed after) and args, such as --dump-dom or --screenshot=FILE. out is what it
// printed (the DOM for --dump-dom), err its log; code 124 when it ran out of time.
Result RunChromium(const std::string &chromium, const std::vector<std::string> &args,
                   const std::filesystem::path &page, const Headless &how);

// soffice --headless --convert-to filter of all the files at once into outDir, with the profile
// in the directory profile (soffice makes it when missing). Its status says nothing about the
// files: it exits 0 when it could not load one, so a caller judges a run by what it wrote.
Result ConvertWithSoffice(const std::string &filter, const std::vector<std::string> &files,
                          const std::string &outDir, const std::filesystem::path &profile);

// A box-drawing character that is only a horizontal line; every other one has a vertical stroke
// in the middle of its cell, which must meet the strokes of the rows above and below.
bool HorizontalOnly(unsigned codePoint);

} // namespace qxvw3::hosttest
