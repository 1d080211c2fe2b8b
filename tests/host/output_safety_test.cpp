// What vw3 leaves behind when writing its output fails, and what it never touches: an existing
// file keeps its content and mode, a link stays a link, a device stays a device, a new file that
// fails is not there afterwards, and a stream the shell opened is written as the shell opened it.
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/tool_runner.h"

namespace qxvw3::hosttest {
namespace {

namespace fs = std::filesystem;

const std::string kLetter = QXVW3_SOURCE_DIR "/samples/letter.vw3";
const std::string kMemo = QXVW3_SOURCE_DIR "/samples/short.vw3";
const std::string kOld = "the file's old content\n";

// The letter's text is some kilobytes: more than the file-size limit of these tests.
constexpr long long kLimit = 512;

std::string LetterText() {
    static const std::string text = Vw3({"text", kLetter}).out;
    return text;
}

struct FileState {
    bool exists = false;
    mode_t mode = 0; // type and permissions, of the name itself (lstat)
    dev_t rdev = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    std::string target;  // of a symbolic link
    std::string content; // of a regular file
};

FileState StateOf(const std::string &path) {
    FileState s;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.mode = st.st_mode;
    s.rdev = st.st_rdev;
    s.inode = st.st_ino;
    s.links = st.st_nlink;
    if (S_ISLNK(st.st_mode)) s.target = fs::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) s.content = ReadFile(path);
    return s;
}

std::set<std::string> Names(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// An existing file, with a mode no new file gets.
std::string OldFile(const ScratchDir &dir, const std::string &name) {
    const std::string path = dir / name;
    WriteFile(path, kOld);
    ::chmod(path.c_str(), 0604);
    return path;
}

Result WithLimit(const std::vector<std::string> &args, long long limit) {
    Spawn spawn;
    spawn.fileSizeLimit = limit;
    return Vw3(args, spawn);
}

TEST(OutputFile, FailedWriteLeavesTheOldFileAndItsLinkAsTheyWere) {
    ASSERT_GT(static_cast<long long>(LetterText().size()), kLimit);
    ScratchDir dir;
    const std::string file = OldFile(dir, "old.txt");
    const std::string linked = OldFile(dir, "linked.txt");
    fs::create_symlink("linked.txt", dir / "link.txt");
    const std::set<std::string> names = Names(dir.path());
    for (const std::string &target : {file, dir / "link.txt"}) {
        SCOPED_TRACE(target);
        const FileState before = StateOf(target), linkedBefore = StateOf(linked);
        const Result r = WithLimit({"text", "-o", target, kLetter}, kLimit);
        EXPECT_EQ(r.code, 1) << "a file-size limit is a write error, not a killed process";
        EXPECT_EQ(r.err, "vw3: cannot write " + target + ": File too large\n");
        const FileState after = StateOf(target), linkedAfter = StateOf(linked);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.target, before.target);
        EXPECT_EQ(after.content, before.content);
        EXPECT_EQ(linkedAfter.content, kOld);
        EXPECT_EQ(linkedAfter.mode, linkedBefore.mode);
        EXPECT_EQ(Names(dir.path()), names) << "no temporary file is left";
    }
}

TEST(OutputFile, WrittenWholeItReplacesTheFileKeepingModeAndLink) {
    ScratchDir dir;
    const std::string file = OldFile(dir, "old.txt");
    const std::string linked = OldFile(dir, "linked.txt");
    fs::create_symlink("linked.txt", dir / "link.txt");
    for (const auto &[target, written] : std::vector<std::pair<std::string, std::string>>{
             {file, file}, {dir / "link.txt", linked}}) {
        SCOPED_TRACE(target);
        const Result r = Vw3({"text", "-o", target, kLetter});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(ReadFile(written), LetterText());
        EXPECT_EQ(StateOf(written).mode, S_IFREG | 0604);
    }
    EXPECT_EQ(StateOf(dir / "link.txt").target, "linked.txt") << "the link is kept, its target replaced";
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"old.txt", "linked.txt", "link.txt"}));
}

TEST(OutputFile, NewFileThatFailsIsNotLeftBehind) {
    ScratchDir dir;
    const std::string out = dir / "out";
    fs::create_directory(out);
    // One output at a time, and several into a directory: none of the failed ones stays.
    Result r = WithLimit({"text", "-o", out + "/letter.txt", kLetter}, kLimit);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vw3: cannot write " + out + "/letter.txt: File too large\n");
    EXPECT_TRUE(Names(out).empty());

    r = WithLimit({"text", "-j", "2", "-o", out, kLetter, kMemo}, kLimit);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Names(out), std::set<std::string>{"short.txt"}) << "the memo's text fits under the limit";

    // A new file that succeeds gets the mode a created file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    r = Vw3({"text", "-o", out + "/new.txt", kMemo});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(StateOf(out + "/new.txt").mode, S_IFREG | (0666 & ~mask));
}

// The temporary file's name, made from the target's, stays within the limit of a name.
TEST(OutputFile, NameOfTheLongestLength) {
    ScratchDir dir;
    const std::string file = OldFile(dir, std::string(251, 'n') + ".txt");
    const Result r = Vw3({"text", "-o", file, kMemo});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(file), Vw3({"text", kMemo}).out);
    EXPECT_EQ(StateOf(file).mode, S_IFREG | 0604);
}

TEST(OutputFile, DanglingLinkCreatesItsTarget) {
    ScratchDir dir;
    fs::create_symlink("target.txt", dir / "link.txt");
    const Result r = Vw3({"text", "-o", dir / "link.txt", kMemo});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(StateOf(dir / "link.txt").target, "target.txt");
    EXPECT_EQ(ReadFile(dir / "target.txt"), Vw3({"text", kMemo}).out);
}

// A file of several names is written in place: a rename would leave the other names with the
// old content.
TEST(OutputFile, HardLinkedFileIsWrittenInPlace) {
    ScratchDir dir;
    const std::string a = OldFile(dir, "a.txt");
    fs::create_hard_link(a, dir / "b.txt");
    const ino_t inode = StateOf(a).inode;
    const Result r = Vw3({"text", "-o", a, kMemo});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(StateOf(a).inode, inode);
    EXPECT_EQ(StateOf(a).links, 2u);
    EXPECT_EQ(ReadFile(dir / "b.txt"), Vw3({"text", kMemo}).out);
}


// In a directory anyone may write, a rename could replace the file: its own protection decides.
TEST(OutputFile, ReadOnlyFileIsRefused) {
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const std::string file = OldFile(dir, "old.txt");
    ::chmod(file.c_str(), 0444);
    Spawn spawn;
    if (::geteuid() == 0) {
        spawn.user = 65534; // root may write every file: run as nobody
        if (!UserReaches(spawn.user, {{Vw3Path(), X_OK}, {QXVW3_MODULE_PATH, R_OK}, {kMemo, R_OK}, {dir.path(), W_OK | X_OK}}))
            GTEST_SKIP() << "user nobody cannot reach vw3, the module or the sample (a folder on the way is closed "
                            "to others), so a user without root's rights cannot be tried here";
    }
    const Result r = Vw3({"text", "-o", file, kMemo}, spawn);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vw3: cannot write " + file + ": Permission denied\n");
    EXPECT_EQ(ReadFile(file), kOld);
}

// Ctrl-C, a kill, or a pipe closed under vw3 (SIGPIPE: the report or another stream it writes) in
// the middle of a long conversion: the old file stays, and so does nothing else.
TEST(OutputFile, InterruptedRunLeavesTheOldFileAndNoTemporaryFile) {
    ScratchDir dir;
    const std::string big = dir / "big.vw3";
    {
        std::string paragraph;
        for (int i = 0; i < 10; ++i) paragraph += "the quick brown fox jumps over the lazy dog ";
        paragraph += "\x14\r\n";
        std::string doc;
        while (doc.size() < (std::size_t{48} << 20)) doc += paragraph;
        WriteFile(big, doc);
    }
    const std::string file = OldFile(dir, "old.txt");
    const Spawn quiet; // every stream on /dev/null
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
        // vw3 is stopped as soon as its temporary file is there, then sent the signal. On a busy
        // machine it may still finish first: then the old file is put back and it runs again.
        bool interrupted = false;
        for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
            OldFile(dir, "old.txt");
            const pid_t pid = Start(Vw3Path(), {"text", "-o", file, big}, quiet);
            bool seen = false;
            for (int i = 0; i < 20000 && !seen; ++i) {
                // Once something is written to it: the file made and not yet registered for
                // removal is a moment before, which no signal is sent into here.
                for (const std::string &name : Names(dir.path())) {
                    std::error_code error;
                    seen = seen || (name.starts_with(".old.txt.") && fs::file_size(dir.path() / name, error) > 0 && !error);
                }
                if (!seen) ::usleep(200);
            }
            ::kill(pid, SIGSTOP);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
            if (!WIFSTOPPED(status)) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
                continue; // it was done before it could be stopped
            }
            EXPECT_TRUE(seen) << "no temporary file was seen";
            ::kill(pid, signal);
            ::kill(pid, SIGCONT);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
            interrupted = true;
        }
        ASSERT_TRUE(interrupted) << "vw3 was done before it could be interrupted, five times";
        // Not EXPECT_EQ: a converted file in its place would be printed whole, all 48 MiB of it.
        const std::string after = ReadFile(file);
        EXPECT_TRUE(after == kOld) << "the old file holds " << after.size() << " other bytes";
        EXPECT_EQ(StateOf(file).mode, S_IFREG | 0604);
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"big.vw3", "old.txt"}));
    }
}

// ---- Devices, FIFOs and the streams vw3 holds ---------------------------------------------

TEST(OutputDevice, DeviceNodesAreWrittenInPlaceAndKept) {
    ScratchDir dir;
    struct Node {
        const char *name;
        unsigned minor; // of the memory devices, major 1
        int code;
        std::string err;
    };
    const std::vector<Node> nodes = {
        {"null", 3, 0, ""},
        {"full", 7, 1, "vw3: cannot write " + dir / "full" + ": No space left on device\n"},
    };
    for (const Node &n : nodes) {
        const std::string path = dir / n.name;
        if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, n.minor)) != 0)
            GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
        const Result r = Vw3({"text", "-o", path, kLetter});
        EXPECT_EQ(r.code, n.code) << n.name << "\n" << r.err;
        EXPECT_EQ(r.err, n.err);
        const FileState after = StateOf(path);
        EXPECT_TRUE(after.exists) << n.name;
        EXPECT_TRUE(S_ISCHR(after.mode)) << n.name << " is no longer a device";
        EXPECT_EQ(after.rdev, makedev(1, n.minor)) << n.name;
    }
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"null", "full"}));
}

TEST(OutputDevice, FifoIsWrittenInPlaceAndKept) {
    ScratchDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // A reader that does not wait for a writer; the letter fits in the FIFO's buffer, so vw3
    // writes it all and ends before anything is read. Had vw3 put a file in the FIFO's place,
    // the reader would see nothing, and the test fails instead of waiting.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const Result r = Vw3({"text", "-o", fifo, kLetter});
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(received, LetterText());
    EXPECT_TRUE(S_ISFIFO(StateOf(fifo).mode));
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"fifo"});
}

// `vw3 text -o log doc >>log`, `-o /dev/stdout` and `-o /dev/fd/1`: the output goes through the
// descriptor the shell opened, appending where it appends, and nothing is truncated or renamed.
TEST(OutputStream, StandardOutputOpenedForAppendingIsAppendedTo) {
    ScratchDir dir;
    const std::string log = dir / "log";
    for (const std::string &name : {log, std::string("/dev/stdout"), std::string("/dev/fd/1")}) {
        SCOPED_TRACE(name);
        WriteFile(log, std::string("earlier lines\n"));
        const ino_t inode = StateOf(log).inode;
        Spawn spawn;
        spawn.stdoutPath = log;
        spawn.stdoutAppend = true;
        const Result r = Vw3({"text", "-o", name, kMemo}, spawn);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(ReadFile(log), "earlier lines\n" + Vw3({"text", kMemo}).out);
        EXPECT_EQ(StateOf(log).inode, inode);
    }
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"log"});
}

// A descriptor's name for a descriptor that vw3 was not given: said so, not taken for a
// directory that is missing.
TEST(OutputStream, NameOfADescriptorThatIsNotOpen) {
    for (const std::string name : {"/dev/fd/987", "/proc/self/fd/987"}) {
        SCOPED_TRACE(name);
        const Result r = Vw3({"text", "-o", name, kMemo});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "vw3: cannot write " + name + ": Bad file descriptor\n");
        EXPECT_EQ(r.out, "");
    }
}

// A link to standard output (as /dev/stdout is one), written after the reader has gone, with
// SIGPIPE ignored: the write fails and the link stays.
TEST(OutputStream, BrokenPipeThroughALinkLeavesTheLink) {
    ScratchDir dir;
    const std::string link = dir / "stdout";
    fs::create_symlink("/proc/self/fd/1", link);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    Spawn spawn;
    spawn.stdoutFd = pipeFds[1];
    spawn.ignoreSigpipe = true;
    const Result r = Vw3({"text", "-o", link, kLetter}, spawn);
    ::close(pipeFds[1]);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vw3: cannot write " + link + ": Broken pipe\n");
    EXPECT_EQ(StateOf(link).target, "/proc/self/fd/1");
}

TEST(OutputStream, HelpVersionAndTextIntoAFullDevice) {
    Spawn spawn;
    spawn.stdoutPath = "/dev/full";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"--version"}, {"text", kMemo}, {"info"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Result r = Vw3(args, spawn);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "vw3: cannot write standard output: No space left on device\n");
    }
}

// ---- A full file system -------------------------------------------------------------------

class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::string &path) : path_(path) {
        fs::create_directory(path);
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0) mounted_ = true;
        else error_ = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &error() const { return error_; }

  private:
    std::string path_, error_;
    bool mounted_ = false;
};

TEST(OutputFile, FullFileSystemLeavesTheOldFile) {
    ScratchDir dir;
    const std::string mountPoint = dir / "small";
    SmallFileSystem small(mountPoint);
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.error();
    const std::string file = mountPoint + "/old.txt";
    WriteFile(file, kOld);
    ::chmod(file.c_str(), 0604);
    {
        // Fill what is left.
        const int fd = ::open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    const Result r = Vw3({"text", "-o", file, kLetter});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vw3: cannot write " + file + ": No space left on device\n");
    EXPECT_EQ(ReadFile(file), kOld);
    EXPECT_EQ(StateOf(file).mode, S_IFREG | 0604);
    EXPECT_EQ(Names(mountPoint), (std::set<std::string>{"old.txt", "filler"}));
}

} // namespace
} // namespace qxvw3::hosttest
