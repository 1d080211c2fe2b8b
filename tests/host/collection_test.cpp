// vw3 over whole trees: the walk, which files it takes, the mirrored output tree, the report,
// going on after an interruption, and the resources a run holds whatever the number of files.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/host/documents.h"
#include "tests/host/tool_runner.h"
#include "vw3/report.h"
#include "vw3/terminal.h"
#include "vw3/walk.h"

namespace qxvw3::hosttest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A document with the format's own marks (a ruler): judged Certain.
std::string Document(const std::string &words) { return Ruler(5, 15, 60) + words + " ends here.\x14\r\n"; }
// Plain text: judged Likely.
std::string PlainText(const std::string &words) { return words + "\r\nA second line.\r\n"; }

std::vector<json> ReportLines(const std::string &text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        EXPECT_NO_THROW(lines.push_back(json::parse(line))) << line;
    }
    return lines;
}

// Relative path -> bytes of every file under root (symbolic links not followed).
std::map<std::string, std::string> TreeOf(const fs::path &root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) tree[fs::relative(e.path(), root).string()] = ReadFile(e.path());
    return tree;
}

// The temporary files of outputs ("." + name + ".vw3-XXXXXX") left anywhere under root.
std::vector<std::string> TemporaryFiles(const fs::path &root) {
    std::vector<std::string> left;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().find(".vw3-") != std::string::npos) left.push_back(e.path().string());
    return left;
}

// The user the runs are made as: root reads every file, so an unreadable file needs someone
// else (nobody, when the tree and vw3 are within its reach).
struct RunAs {
    Spawn spawn;
    bool lockedOut = false; // a file of mode 000 cannot be read
};


RunAs UserFor(const fs::path &tree, const fs::path &out) {
    RunAs r;
    if (::geteuid() != 0) {
        r.lockedOut = true;
        return r;
    }
    for (fs::path p = tree; p != p.root_path(); p = p.parent_path()) {
        // Nobody must pass through every folder on the way (the scratch folders are the test's).
        if (p.string().find("/scratch.") != std::string::npos) ::chmod(p.c_str(), 0755);
    }
    ::chmod(out.c_str(), 0777);
    if (UserReaches(65534, {{Vw3Path(), X_OK}, {QXVW3_MODULE_PATH, R_OK}, {tree.string(), R_OK | X_OK},
                            {out.string(), W_OK | X_OK}})) {
        r.spawn.user = 65534;
        r.lockedOut = true;
    }
    return r;
}

// ---- Which files a walk takes -------------------------------------------------------------

// Each file of one folder, walked with the default --include and with others.
TEST(Walk, TakesCertainFilesAlwaysAndPlainTextByName) {
    ScratchDir dir;
    const fs::path tree = dir.path() / "disk";
    fs::create_directories(tree / "sub");
    struct Case {
        const char *what;
        std::string name, bytes;
        const char *byDefault;   // status with the default --include (*.vw3)
        const char *withIncludes; // with --include '*.DOC' --include 'read*'
    };
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) % 251 == 0 ? 0 : (i * 31) & 0xFF);
    const std::vector<Case> cases = {
        {"a document named as the format's", "memo.vw3", Document("Memo"), "converted", "converted"},
        {"a document without an extension", "CHAPTER1", Document("Chapter"), "converted", "converted"},
        {"a document named .DOC", "LETTER.DOC", Document("Letter"), "converted", "converted"},
        {"plain text named .vw3 (any case)", "NOTE.VW3", PlainText("Note"), "converted", "skipped"},
        {"plain text named .DOC, included case-blind by *.doc", "PLAN.DOC", PlainText("Plan"), "skipped", "converted"},
        {"plain text without an extension", "README", PlainText("Read me"), "skipped", "converted"},
        {"plain text in a subfolder", "sub/readme.first", PlainText("First"), "skipped", "converted"},
        {"an empty file named .vw3: plain text", "empty.vw3", "", "converted", "skipped"},
        {"an empty file otherwise named", "EMPTY", "", "skipped", "skipped"},
        {"binary data, whatever its name", "image.vw3", binary, "skipped", "skipped"},
    };
    for (const Case &c : cases) WriteFile(tree / c.name, c.bytes);
    ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0644), 0);
    fs::create_directory_symlink("sub", tree / "link");
    fs::create_symlink("nowhere", tree / "dangling");

    struct Run {
        std::vector<std::string> options;
        const char *Case::*status;
    };
    for (const Run &run : {Run{{}, &Case::byDefault}, Run{{"--include", "*.doc", "--include", "read*"}, &Case::withIncludes}}) {
        SCOPED_TRACE(::testing::PrintToString(run.options));
        ScratchDir out;
        std::vector<std::string> args{"text", "-r", "-o", out.path().string(), "--report", "-"};
        args.insert(args.end(), run.options.begin(), run.options.end());
        args.push_back(tree.string());
        const Result r = Vw3(args);
        // Skipped files are no failure.
        EXPECT_EQ(r.code, 0) << r.err;
        std::map<std::string, json> byPath;
        for (const json &line : ReportLines(r.out)) byPath[line["path"].get<std::string>()] = line;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const std::string path = (tree / c.name).string();
            ASSERT_TRUE(byPath.count(path)) << r.out;
            const json &line = byPath[path];
            EXPECT_EQ(line["status"], c.*run.status);
            EXPECT_EQ(line["size"], c.bytes.size());
            EXPECT_EQ(line["sha256"], vw3::Sha256OfBytes(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()));
            if (line["status"] == "skipped") {
                EXPECT_FALSE(line["reason"].get<std::string>().empty());
                EXPECT_TRUE(line["output"].is_null());
            } else {
                EXPECT_TRUE(fs::exists(line["output"].get<std::string>()));
                EXPECT_TRUE(line["pages"].is_number());
            }
        }
        EXPECT_EQ(byPath[(tree / "image.vw3").string()]["detection"], "none");
        EXPECT_EQ(byPath[(tree / "README").string()]["detection"], "likely");
        EXPECT_EQ(byPath[(tree / "CHAPTER1").string()]["detection"], "certain");
        for (const char *name : {"pipe", "link", "dangling"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(byPath.count((tree / name).string()));
            EXPECT_EQ(byPath[(tree / name).string()]["status"], "skipped");
        }
        EXPECT_EQ(byPath[(tree / "link").string()]["reason"], "a symbolic link to a directory (-L walks it)");
        // Nothing under the link's name: it was not walked.
        for (const auto &[path, line] : byPath) EXPECT_FALSE(path.starts_with((tree / "link/").string())) << path;
        EXPECT_NE(r.err.find("skipped, 0 failed\n"), std::string::npos) << r.err;
    }
}

// Outputs that would share a name, and names joined without doubled slashes.
TEST(Walk, NamesOutputsWithoutCollisions) {
    ScratchDir dir;
    const fs::path tree = dir.path() / "disk";
    fs::create_directories(tree / "a");
    fs::create_directories(tree / "b");
    WriteFile(tree / "a/memo.vw3", Document("First memo"));
    WriteFile(tree / "b/memo.vw3", Document("Second memo"));
    WriteFile(tree / "b/REPORT.DOC", Document("The report"));
    WriteFile(tree / "b/REPORT.BAK", Document("The report's backup"));
    ScratchDir out;
    const Result r = Vw3({"text", "-r", "-o", out.path().string() + "/", tree.string() + "/"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::set<std::string> names;
    for (const auto &[name, bytes] : TreeOf(out.path())) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"disk/a/memo.txt", "disk/b/memo.txt", "disk/b/REPORT.DOC.txt",
                                            "disk/b/REPORT.BAK.txt"}));
    EXPECT_NE(ReadFile(out.path() / "disk/a/memo.txt"), ReadFile(out.path() / "disk/b/memo.txt"));

    // Without -r, two inputs of one name into one folder: the second is refused, by a path
    // without a doubled slash.
    ScratchDir flat;
    const Result twice = Vw3({"text", "-o", flat.path().string() + "/", (tree / "a/memo.vw3").string(),
                              (tree / "b/memo.vw3").string()});
    EXPECT_EQ(twice.code, 1);
    EXPECT_NE(twice.err.find("refusing to write " + flat.path().string() + "/memo.txt again"), std::string::npos)
        << twice.err;
    EXPECT_EQ(twice.err.find("//"), std::string::npos) << twice.err;

    struct Join {
        const char *a, *b, *joined;
    };
    for (const Join &j : {Join{"out", "memo.txt", "out/memo.txt"}, Join{"out/", "memo.txt", "out/memo.txt"},
                          Join{"out//", "/memo.txt", "out/memo.txt"}, Join{"/", "memo.txt", "/memo.txt"},
                          Join{"", "memo.txt", "memo.txt"}})
        EXPECT_EQ(vw3::JoinPath(j.a, j.b), j.joined) << j.a << " + " << j.b;
}

// Outputs written beside their inputs (-o into the parent of the tree walked): a second run
// finds its first run's outputs there, names nothing differently, and is up to date; a file
// with the outputs' extension is not taken for an input.
TEST(Walk, OutputsBesideTheInputsAreTheSameOnTheNextRun) {
    ScratchDir dir;
    const fs::path tree = dir.path() / "d";
    fs::create_directories(tree);
    WriteFile(tree / "memo.vw3", Document("A memo"));
    WriteFile(tree / "REPORT.DOC", Document("The report"));
    WriteFile(tree / "REPORT.BAK", Document("Its backup"));
    const std::vector<std::string> args = {"text", "-r", "--update", "-o", dir.path().string(), tree.string()};
    const Result first = Vw3(args);
    ASSERT_EQ(first.code, 0) << first.err;
    const std::map<std::string, std::string> afterFirst = TreeOf(tree);
    EXPECT_EQ(afterFirst.count("memo.txt"), 1u);
    EXPECT_EQ(afterFirst.count("REPORT.DOC.txt"), 1u);
    for (int run = 2; run <= 3; ++run) {
        const Result again = Vw3(args);
        EXPECT_EQ(again.code, 0) << "run " << run << ": " << again.err;
        EXPECT_NE(again.err.find("0 converted, 3 up to date"), std::string::npos) << "run " << run << ": " << again.err;
        EXPECT_EQ(TreeOf(tree), afterFirst) << "run " << run << " wrote or renamed an output";
    }
}

// A loop through a symbolic link: -L walks links, and the loop is reported once, not walked.
TEST(Walk, FollowsLinksWithMinusLAndReportsALoop) {
    ScratchDir dir;
    const fs::path tree = dir.path() / "disk";
    fs::create_directories(tree / "a/b");
    fs::create_directories(tree / "other");
    WriteFile(tree / "a/b/memo.vw3", Document("Deep memo"));
    WriteFile(tree / "other/note.vw3", Document("Other note"));
    fs::create_directory_symlink("../..", tree / "a/b/up");         // back to the tree: a loop
    fs::create_directory_symlink("../other", tree / "a/elsewhere"); // a second way to a folder
    ScratchDir out;
    const Result r = Vw3({"text", "-r", "-L", "-o", out.path().string(), "--report", "-", tree.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("vw3: a directory loop: " + (tree / "a/b/up").string() + " is " + tree.string() + " again\n"),
              std::string::npos)
        << r.err;
    std::set<std::string> names;
    for (const auto &[name, bytes] : TreeOf(out.path())) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"disk/a/b/memo.txt", "disk/a/elsewhere/note.txt", "disk/other/note.txt"}));
    EXPECT_EQ(ReportLines(r.out).size(), 4u) << r.out;
}

// --update keeps an output that is not older than its input, and converts again one that is.
TEST(Update, ComparesTheOutputsTimeWithTheInputs) {
    ScratchDir dir;
    const std::string in = dir / "memo.vw3", out = dir / "memo.txt";
    WriteFile(in, Document("A memo"));
    const Result first = Vw3({"text", "-o", out, "--update", "--report", "-", in}, Spawn{});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(json::parse(first.out)["status"], "converted");
    const std::string converted = ReadFile(out);
    WriteFile(out, std::string("kept\n")); // written after the input: newer
    const Result kept = Vw3({"text", "-o", out, "--update", "--report", "-", in}, Spawn{});
    EXPECT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(json::parse(kept.out)["status"], "up-to-date");
    EXPECT_EQ(ReadFile(out), "kept\n");
    EXPECT_EQ(kept.err, "vw3: 0 converted, 1 up to date, 0 skipped, 0 failed\n");
    // The input changed later than the output was written.
    const timespec later[2] = {{::time(nullptr) + 100, 0}, {::time(nullptr) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), later, 0), 0);
    const Result again = Vw3({"text", "-o", out, "--update", "--report", "-", in}, Spawn{});
    EXPECT_EQ(json::parse(again.out)["status"], "converted");
    EXPECT_EQ(ReadFile(out), converted);
}

// The options that need others, refused before anything is done.
TEST(Walk, UsageOfTheCollectionOptions) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "disk");
    const std::string disk = (dir.path() / "disk").string(), memo = QXVW3_SOURCE_DIR "/samples/short.vw3";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"-L alone", {"text", "-L", memo}, "vw3: -L is used only with -r\n"},
        {"--include alone", {"text", "--include", "*.doc", memo}, "vw3: --include is used only with -r\n"},
        {"the report into the documents", {"text", "--report", "-", memo}, "vw3: --report - would mix"},
        {"--update without outputs to compare", {"text", "--update", memo}, "vw3: --update compares outputs"},
        {"a tree into one file", {"text", "-r", "-o", dir / "one.txt", disk}, "with several inputs, -o names an existing directory"},
        {"packages of a tree into one stream", {"odt", "-r", disk}, "odt writes one package per input"},
        {"info walks nothing", {"info", "-r", disk}, "vw3: -r is not used by info\n"},
    };
    for (const Case &c : cases) {
        const Result r = Vw3(c.args);
        EXPECT_EQ(r.code, 2) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    }
}

// The report's checksums are SHA-256 as published (the test vectors of the empty message and
// of "abc").
TEST(Report, ChecksumsAreSha256) {
    EXPECT_EQ(vw3::Sha256OfBytes(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(vw3::Sha256OfBytes(reinterpret_cast<const uint8_t *>("abc"), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ScratchDir dir;
    WriteFile(dir / "abc", std::string("abc"));
    EXPECT_EQ(vw3::Sha256OfFile(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(vw3::Sha256OfFile(dir / "missing"), "");
    // A name that is not UTF-8 (a DOS name copied byte for byte) still makes a line of JSON.
    vw3::Record r;
    r.path = std::string("disk/R\x8Esum\x82.DOC");
    r.status = vw3::Status::kSkipped;
    r.reason = "a \"quoted\" reason\n";
    const std::string line = vw3::JsonLine(r);
    ASSERT_TRUE(line.ends_with("}\n"));
    const json parsed = json::parse(line);
    EXPECT_EQ(parsed["path"], "disk/R\uFFFDsum\uFFFD.DOC");
    EXPECT_EQ(parsed["reason"], "a \"quoted\" reason\n");
    EXPECT_EQ(parsed["status"], "skipped");
}

TEST(Progress, LineTellsFilesBytesTheFileAndTheTimeLeft) {
    vw3::ProgressState p;
    p.done = 500;
    p.total = 2000;
    p.totalKnown = true;
    p.bytesDone = 1 << 20;
    p.bytesTotal = 4 << 20;
    p.seconds = 10;
    p.current = "archive/disk1/memo.vw3";
    EXPECT_EQ(vw3::ProgressLine(p, 0), "vw3: 500/2000 files, 1.0 MiB of 4.0 MiB, about 30 s left: archive/disk1/memo.vw3");
    // Cut to the terminal's width at the name's start.
    const std::string cut = vw3::ProgressLine(p, 70);
    EXPECT_LT(cut.size(), 70u);
    EXPECT_TRUE(cut.ends_with("...1/memo.vw3") || cut.ends_with("memo.vw3")) << cut;
    // While the files are being counted: no total and no estimate.
    p.totalKnown = false;
    EXPECT_EQ(vw3::ProgressLine(p, 0), "vw3: 500 files, 1.0 MiB: archive/disk1/memo.vw3");
    // In the first second, no estimate yet.
    p.totalKnown = true;
    p.seconds = 0.5;
    EXPECT_EQ(vw3::ProgressLine(p, 0).find("left"), std::string::npos);
    p.seconds = 4000;
    EXPECT_NE(vw3::ProgressLine(p, 0).find("about 3 h 20 min left"), std::string::npos) << vw3::ProgressLine(p, 0);
}

// ---- A generated collection ----------------------------------------------------------------

// Twenty folders of four subfolders, each with the same names: 1,946 documents, plain-text files
// and the odd ones a real disk has.
struct Collection {
    fs::path tree;
    std::size_t files = 0; // entries the walk reports (files and links, not folders)
    std::string locked;    // the unreadable file

    explicit Collection(const fs::path &root) : tree(root / "archive") {
        for (int d = 0; d < 20; ++d) {
            const fs::path folder = tree / ("d" + std::to_string(d / 10) + std::to_string(d % 10));
            fs::create_directories(folder);
            Add(folder / "memo.vw3", Document("Folder " + std::to_string(d) + " memo"));
            for (int s = 0; s < 4; ++s) {
                const fs::path sub = folder / ("s" + std::to_string(s));
                fs::create_directories(sub);
                const std::string where = std::to_string(d) + "." + std::to_string(s);
                Add(sub / "memo.vw3", Document("Memo of " + where));
                Add(sub / "CHAPTER", Document("Chapter without an extension, " + where));
                Add(sub / "LETTER.DOC", Document("Letter named .DOC, " + where));
                Add(sub / "NOTE.DOC", PlainText("Plain note, " + where));
                Add(sub / "notes", PlainText("Plain notes without an extension, " + where));
                for (int p = 0; p < 19; ++p)
                    Add(sub / ("p" + std::to_string(p) + ".vw3"), Document("Page " + std::to_string(p) + " of " + where));
            }
        }
        const fs::path odd = tree / "d00";
        Add(odd / "REPORT.DOC", Document("Report"));
        Add(odd / "REPORT.BAK", Document("Report, the backup"));
        std::string binary;
        for (int i = 0; i < 2048; ++i) binary += static_cast<char>(i % 7 == 0 ? 0 : (i * 37) & 0xFF);
        Add(odd / "image.bin", binary);
        Add(odd / "empty.vw3", "");
        locked = (odd / "locked.vw3").string();
        Add(locked, Document("Locked"));
        ::chmod(locked.c_str(), 0);
        fs::create_directory_symlink("..", odd / "loop");
        ++files;
    }
    void Add(const fs::path &path, const std::string &bytes) {
        WriteFile(path, bytes);
        ++files;
    }
};

// Runs vw3 with its standard output on a pipe, reading it as it comes; after stopAfter lines
// (0: never), sends SIGINT. Returns the exit status and the lines read.
struct Streamed {
    int code = -1;
    std::vector<std::string> lines;
};
Streamed RunStreamed(const std::vector<std::string> &args, Spawn spawn, std::size_t stopAfter) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    spawn.stdoutFd = fds[1];
    const pid_t pid = Start(Vw3Path(), args, spawn);
    ::close(fds[1]);
    Streamed s;
    std::string pending;
    char buffer[4096];
    bool signalled = false;
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            s.lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        if (!signalled && stopAfter != 0 && s.lines.size() >= stopAfter) {
            ::kill(pid, SIGINT);
            signalled = true;
        }
    }
    ::close(fds[0]);
    s.code = Wait(pid);
    return s;
}

class CollectionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir;
        collection_ = new Collection(scratch_->path());
    }
    static void TearDownTestSuite() {
        delete collection_;
        delete scratch_;
    }
    static ScratchDir *scratch_;
    static Collection *collection_;
};
ScratchDir *CollectionTest::scratch_ = nullptr;
Collection *CollectionTest::collection_ = nullptr;

const std::vector<std::string> kIncludes{"--include", "*.vw3", "--include", "*.doc"};

std::vector<std::string> TreeArgs(const fs::path &out, const std::vector<std::string> &more, const fs::path &tree) {
    std::vector<std::string> args{"text", "-r", "-o", out.string()};
    args.insert(args.end(), kIncludes.begin(), kIncludes.end());
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(tree.string());
    return args;
}

// The mirrored tree holds what a conversion of each file alone gives, and the report tells of
// every file, in a line a JSON parser reads.
TEST_F(CollectionTest, MirroredTreeAndReportMatchTheFiles) {
    const Collection &c = *collection_;
    ScratchDir out;
    RunAs as = UserFor(c.tree, out.path());
    const Streamed run = RunStreamed(TreeArgs(out.path(), {"-j", "2", "--report", "-"}, c.tree), as.spawn, 0);
    // The unreadable file is the one failure (when it is unreadable to the user of the run).
    EXPECT_EQ(run.code, as.lockedOut ? 1 : 0);
    ASSERT_EQ(run.lines.size(), c.files);
    std::map<std::string, json> byPath;
    std::map<std::string, int> statuses;
    for (const std::string &text : run.lines) {
        json line;
        ASSERT_NO_THROW(line = json::parse(text)) << text;
        for (const char *key :
             {"path", "size", "sha256", "detection", "status", "output", "pages", "unmapped", "reason", "error", "ms"})
            EXPECT_TRUE(line.contains(key)) << key << " in " << text;
        ++statuses[line["status"].get<std::string>()];
        EXPECT_TRUE(byPath.emplace(line["path"].get<std::string>(), line).second) << "twice: " << text;
    }
    // Every entry of the tree is told of, and nothing else (the loop is not walked).
    std::set<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(c.tree); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink()) entries.insert(it->path().string());
    std::set<std::string> reported;
    for (const auto &[path, line] : byPath) reported.insert(path);
    EXPECT_EQ(reported, entries);
    // 20 x 4 x 23 taken, + 20 folder memos + REPORT.DOC, REPORT.BAK, empty.vw3 (+ the locked
    // file where it can be read); skipped: the 80 "notes", the image and the loop.
    EXPECT_EQ(statuses["converted"], 20 * 4 * 23 + 20 + 3 + (as.lockedOut ? 0 : 1));
    EXPECT_EQ(statuses["skipped"], 80 + 2);
    EXPECT_EQ(statuses["failed"], as.lockedOut ? 1 : 0);
    if (as.lockedOut) {
        EXPECT_EQ(byPath[c.locked]["status"], "failed");
        EXPECT_NE(byPath[c.locked]["error"].get<std::string>().find("Permission denied"), std::string::npos);
    }
    EXPECT_EQ(byPath[(c.tree / "d00/loop").string()]["status"], "skipped");

    // Sizes and checksums are the files'; each converted file's output is there.
    std::size_t outputs = 0;
    for (const auto &[path, line] : byPath) {
        if (line["status"] != "converted") continue;
        const std::string bytes = ReadFile(path);
        EXPECT_EQ(line["size"], bytes.size()) << path;
        EXPECT_EQ(line["sha256"], vw3::Sha256OfBytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
        EXPECT_TRUE(fs::is_regular_file(line["output"].get<std::string>())) << path;
        EXPECT_EQ(line["pages"], 1) << path;
        EXPECT_EQ(line["unmapped"], 0) << path;
        ++outputs;
    }
    const std::map<std::string, std::string> tree = TreeOf(out.path());
    EXPECT_EQ(tree.size(), outputs);
    EXPECT_TRUE(tree.count("archive/d03/s2/memo.txt"));
    EXPECT_TRUE(tree.count("archive/d00/REPORT.DOC.txt"));
    EXPECT_TRUE(tree.count("archive/d00/REPORT.BAK.txt"));

    // File by file, against conversions of one file each: every 37th output and the odd ones.
    std::size_t i = 0, compared = 0;
    for (const auto &[path, line] : byPath) {
        if (line["status"] != "converted") continue;
        const bool odd = path.find("/d00/") != std::string::npos && path.find("/s") == std::string::npos;
        if (i++ % 37 != 0 && !odd) continue;
        const Result alone = Vw3({"text", path});
        ASSERT_EQ(alone.code, 0) << alone.err;
        EXPECT_EQ(ReadFile(line["output"].get<std::string>()), alone.out) << path;
        ++compared;
    }
    EXPECT_GT(compared, 50u);
    EXPECT_EQ(TemporaryFiles(out.path()), std::vector<std::string>{});
}

// Interrupted part-way, then run again with --update: the tree of one uninterrupted run, and
// the second run converts only what the first had not.
TEST_F(CollectionTest, InterruptedRunThenUpdateIsOneWholeRun) {
    const Collection &c = *collection_;
    ScratchDir whole, resumed;
    RunAs as = UserFor(c.tree, whole.path());
    UserFor(c.tree, resumed.path());
    const Streamed once = RunStreamed(TreeArgs(whole.path(), {"--report", "-"}, c.tree), as.spawn, 0);
    ASSERT_EQ(once.lines.size(), c.files);

    const Streamed cut = RunStreamed(TreeArgs(resumed.path(), {"--report", "-"}, c.tree), as.spawn, 400);
    ASSERT_EQ(cut.code, 128 + SIGINT) << "not interrupted";
    ASSERT_LT(cut.lines.size(), c.files);
    EXPECT_EQ(TemporaryFiles(resumed.path()), std::vector<std::string>{});
    // Each output the report told of is there whole (and the one being written, none of it).
    const std::size_t before = TreeOf(resumed.path()).size();
    std::size_t told = 0;
    for (const std::string &text : cut.lines) told += json::parse(text)["status"] == "converted";
    EXPECT_GE(before, told);
    EXPECT_LE(before, told + 1);

    const Streamed rest = RunStreamed(TreeArgs(resumed.path(), {"--update", "--report", "-"}, c.tree), as.spawn, 0);
    EXPECT_EQ(rest.code, once.code);
    EXPECT_EQ(TreeOf(resumed.path()), TreeOf(whole.path()));
    std::size_t upToDate = 0, converted = 0;
    for (const std::string &text : rest.lines) {
        const json line = json::parse(text);
        upToDate += line["status"] == "up-to-date";
        converted += line["status"] == "converted";
    }
    EXPECT_EQ(upToDate, before);
    EXPECT_EQ(upToDate + converted, TreeOf(whole.path()).size());

    // And once more: nothing left to do.
    const Streamed again = RunStreamed(TreeArgs(resumed.path(), {"--update", "--report", "-"}, c.tree), as.spawn, 0);
    std::size_t convertedAgain = 0;
    for (const std::string &text : again.lines) convertedAgain += json::parse(text)["status"] == "converted";
    EXPECT_EQ(convertedAgain, 0u);
}

// A pipe that closes under vw3 (here the report's, at once) ends it without a temporary file
// left in the tree it was writing.
TEST_F(CollectionTest, ClosedPipeLeavesNoTemporaryFile) {
    const Collection &c = *collection_;
    ScratchDir out;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    Spawn spawn;
    spawn.stdoutFd = fds[1];
    const pid_t pid = Start(Vw3Path(), TreeArgs(out.path(), {"-j", "4", "--report", "-"}, c.tree), spawn);
    ::close(fds[1]);
    EXPECT_EQ(Wait(pid), 128 + SIGPIPE);
    EXPECT_EQ(TemporaryFiles(out.path()), std::vector<std::string>{});
}

// ---- Any number of inputs -----------------------------------------------------------------

// The 2,000 documents of one folder, named one by one on the command line.
std::vector<std::string> FlatInputs(const fs::path &dir, int n) {
    fs::create_directories(dir);
    std::vector<std::string> inputs;
    for (int i = 0; i < n; ++i) {
        const std::string path = (dir / ("f" + std::to_string(i) + ".vw3")).string();
        if (!fs::exists(path)) WriteFile(path, Document("Document number " + std::to_string(i)));
        inputs.push_back(path);
    }
    return inputs;
}

TEST_F(CollectionTest, ManyJobsToStandardOutputUnderFewOpenFiles) {
    std::vector<std::string> args{"text"};
    const std::vector<std::string> inputs = FlatInputs(scratch_->path() / "flat", 2000);
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Result serial = Vw3(args);
    ASSERT_EQ(serial.code, 0) << serial.err;
    std::vector<std::string> parallel{"text", "-j", "8"};
    parallel.insert(parallel.end(), inputs.begin(), inputs.end());
    Spawn spawn;
    spawn.openFilesLimit = 64;
    const Result r = Vw3(parallel, spawn);
    EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), serial.out.size());
    EXPECT_TRUE(r.out == serial.out) << "-j 8 does not give the serial run's bytes";
}

// The most descriptors open at once and the peak resident memory of a run (both sampled from
// /proc/PID while it runs), 8 jobs to standard output with a report.
struct Resources {
    int code = -1;
    std::size_t maxFds = 0;
    long maxRssKiB = 0;
};

Resources Measure(const std::vector<std::string> &args) {
    Spawn spawn;
    spawn.stdoutPath = "/dev/null";
    const pid_t pid = Start(Vw3Path(), args, spawn);
    Resources m;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            m.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m;
        }
        std::error_code error;
        std::size_t n = 0;
        for (fs::directory_iterator it(fdDir, error), end; !error && it != end; it.increment(error)) ++n;
        m.maxFds = std::max(m.maxFds, n);
        // The high-water mark of the process since its exec (ru_maxrss would count the test's own
        // image, copied by the fork before the exec); only once it is vw3.
        std::ifstream status_("/proc/" + std::to_string(pid) + "/status");
        bool exec = false;
        for (std::string line; std::getline(status_, line);) {
            if (line.starts_with("Name:")) exec = line.find("vw3") != std::string::npos;
            if (exec && line.starts_with("VmHWM:"))
                m.maxRssKiB = std::max(m.maxRssKiB, std::strtol(line.c_str() + 6, nullptr, 10));
        }
        ::usleep(500);
    }
}

TEST_F(CollectionTest, OpenFilesAndMemoryDoNotGrowWithTheInputs) {
    const std::vector<std::string> inputs = FlatInputs(scratch_->path() / "flat", 2000);
    ScratchDir reports;
    std::map<std::size_t, Resources> at;
    for (const std::size_t n : {std::size_t{100}, std::size_t{2000}}) {
        std::vector<std::string> args{"text", "-j", "8", "--report", reports / ("r" + std::to_string(n))};
        args.insert(args.end(), inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(n));
        at[n] = Measure(args);
        EXPECT_EQ(at[n].code, 0);
        std::printf("%zu inputs: at most %zu descriptors open, peak resident memory %ld KiB\n", n, at[n].maxFds,
                    at[n].maxRssKiB);
        // Three streams, the report, and per job its input and the checksum's read, and a spool
        // for each slot of the window of 16: bounded by the jobs, not the inputs. A few more for
        // what the runtime reads now and then (a sanitizer's /proc/self/maps).
        EXPECT_LE(at[n].maxFds, 4u + 8 * 2 + 16 + 8) << n << " inputs";
        EXPECT_GE(at[n].maxFds, 4u) << "nothing was seen of the run";
    }
    // AddressSanitizer keeps freed memory in quarantine: its resident memory grows with all that
    // was ever allocated, which says nothing of vw3's.
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kQuarantine = true;
#elif defined(__has_feature)
    constexpr bool kQuarantine = __has_feature(address_sanitizer);
#else
    constexpr bool kQuarantine = false;
#endif
    if (!kQuarantine) {
        EXPECT_LE(at[2000].maxRssKiB, at[100].maxRssKiB + 4096);
    }
}

} // namespace
} // namespace qxvw3::hosttest
