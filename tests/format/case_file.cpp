/*
 * Turns the text case files of the format tests into Case records: options, document bytes and
 * expected trace. AllCases reads the folder's .txt files in name order and hands each text to
 * ParseCases, which walks it line by line through the sections Options, Document and Trace. Small
 * helpers decode what a line holds. A malformed line throws away nothing: its message is stored in
 * the case's error field and parsing goes on, so a bad case stays in the list beside the good
 * ones.
 */
#include "tests/format/case_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/escaped_bytes.h"

namespace qxvw3::testing::format {

namespace {

bool StartsWith(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

// The casts matter because isspace is undefined for negative char values. Text that is all blanks
// gives an empty string.
std::string Trim(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// "OutChar 97 (x65536)" stands for 65536 lines "OutChar 97".
bool ExpandTraceLine(const std::string &line, std::vector<std::string> &out, std::string &error) {
    // The last " (x" counts. For "OutChar 97 (x3)" open is 10 and the length 15, so the count is
    // the one character at 13, and the ten before open are the line to repeat.
    const std::size_t open = line.rfind(" (x");
    if (open == std::string::npos || line.back() != ')') {
        out.push_back(line);
        return true;
    }
    const std::string count = line.substr(open + 3, line.size() - open - 4);
    // stoul would throw on an empty or non-numeric count, so those become an error text instead. A
    // count of 0 adds no line.
    if (count.empty() || !std::all_of(count.begin(), count.end(), ::isdigit)) {
        error = "bad repeat count in: " + line;
        return false;
    }
    out.insert(out.end(), std::stoul(count), line.substr(0, open));
    return true;
}

bool ParseBreaks(const std::string &value, Breaks &breaks, std::string &error) {
    if (value == "end") {
        breaks = Breaks::AtEnd();
        return true;
    }
    std::istringstream in(value);
    std::vector<int16_t> answers;
    int a = 0;
    while (in >> a) answers.push_back(static_cast<int16_t>(a));
    // The loop stops at the end of the text or at the first thing that is no number, and only the
    // former sets eof. So "1 0 -1" gives three answers, while "1 x" is an error and leaves breaks
    // as it was.
    if (answers.empty() || !in.eof()) {
        error = "breaks: wants \"end\" or a list of answers";
        return false;
    }
    breaks = Breaks::List(std::move(answers));
    return true;
}

} // namespace

std::string Case::TestName() const {
    std::string stem = file.substr(0, file.rfind('.'));
    for (char &c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return stem + "_L" + std::to_string(line);
}

bool DecodeDocumentLine(const std::string &text, std::vector<uint8_t> &out, std::string &error) {
    EscapeError fault;
    if (DecodeEscapedLine(text, out, fault)) return true;
    error = "column " + std::to_string(fault.column) + ": " + fault.what;
    return false;
}

std::vector<Case> ParseCases(const std::string &fileName, const std::string &text) {
    std::vector<Case> cases;
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            // getline strips only the 10, so files with 13, 10 line ends parse alike. No line end
            // is added to the document either; it has to be written as an escape.
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(l);
        }
    }
    enum class Section { Outside, Options, Document, Trace } section = Section::Outside;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string &l = lines[n];
        const int lineNumber = static_cast<int>(n + 1);
        auto fail = [&](const std::string &why) {
            // Only the first fault of a case is kept, as later ones may merely follow from it.
            if (cases.empty() || !cases.back().error.empty()) return;
            cases.back().error = fileName + ":" + std::to_string(lineNumber) + ": " + why;
        };
        // Inside a document "===" is ordinary content. The check for a missing document comes
        // before the push, while cases.back() is still the case that lacks it.
        if (section != Section::Document && StartsWith(l, "===")) {
            if (section == Section::Options) fail("case without a document");
            Case c;
            c.file = fileName;
            c.line = lineNumber;
            c.heading = Trim(l.substr(3));
            cases.push_back(std::move(c));
            section = Section::Options;
            continue;
        }
        // Document lines are taken before trimming and comment skipping, since blanks and a
        // leading '#' are content there. Only a line that is exactly ">>>" ends the document.
        if (section == Section::Document) {
            if (l == ">>>") {
                section = Section::Trace;
                continue;
            }
            std::string error;
            if (!DecodeDocumentLine(l, cases.back().document, error)) fail(error);
            continue;
        }
        const std::string t = Trim(l);
        if (t.empty() || t[0] == '#') continue;
        switch (section) {
        case Section::Outside:
            // An empty case is added first so that fail has somewhere to put the message. The
            // section stays Outside, so each stray line before the first heading becomes a failed
            // case of its own.
            cases.push_back(Case{fileName, lineNumber, "", {}, {}, {}, false, ""});
            fail("text outside a case: " + t);
            break;
        case Section::Options:
            if (t == "<<<") section = Section::Document;
            else if (t == "state") cases.back().showState = true;
            else if (StartsWith(t, "breaks:")) {
                std::string error;
                if (!ParseBreaks(Trim(t.substr(7)), cases.back().breaks, error)) fail(error);
            } else fail("unknown option: " + t);
            break;
        case Section::Trace: {
            std::string error;
            if (!ExpandTraceLine(t, cases.back().expected, error)) fail(error);
            break;
        }
        case Section::Document: break;
        }
    }
    // Trace has no end mark, so the end of the file is a proper end there and in no other section
    // of a case.
    if (section == Section::Options || section == Section::Document) {
        if (!cases.empty() && cases.back().error.empty()) cases.back().error = fileName + ": last case is unfinished";
    }
    for (Case &c : cases)
        if (c.error.empty() && c.expected.empty()) c.error = c.Where() + ": no expected trace";
    return cases;
}

const std::vector<Case> &AllCases() {
    // The static is filled on the first call, and later calls return the same vector without
    // reading the files again.
    static const std::vector<Case> all = [] {
        namespace fs = std::filesystem;
        std::vector<fs::path> files;
        const fs::path folder = fs::path(QXVW3_SOURCE_DIR) / "tests" / "format" / "cases";
        for (const auto &entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".txt") files.push_back(entry.path());
        // directory_iterator gives no fixed order; sorting keeps the order of the cases the same
        // on each machine.
        std::sort(files.begin(), files.end());
        std::vector<Case> cases;
        for (const fs::path &p : files) {
            std::ifstream in(p, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            std::vector<Case> some = ParseCases(p.filename().string(), text.str());
            cases.insert(cases.end(), some.begin(), some.end());
        }
        return cases;
    }();
    return all;
}

} // namespace qxvw3::testing::format
