// Faults of the host's file: a Read, Seek or Tell that fails at each call in turn, reads that come
// short, and a host that moves its file. A failed read reads as the end of the file and the next
// read tries again; a failing Seek or Tell is made good by the next refill; short reads and moves
// change nothing. Every run must end within a bounded number of chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interface/proc_data.h"
#include "tests/support/test_host.h"

using namespace qxvw3::testing;
using namespace std::string_literals;

namespace {

constexpr int kMaxChunks = 2000;

// One document the way a host opens it, with the file's faults armed before VwStreamOpen so that
// the pre-scan meets them too.
struct FaultyHost {
    MemoryFile file;
    Recorder recorder;
    ProcData *proc = nullptr;
    LocalStream *stream = nullptr;
    uint32_t openReads = 0; // host Reads made by VwStreamOpen

    explicit FaultyHost(const std::vector<uint8_t> &bytes, const std::function<void(MemoryFile &)> &arm = {})
        : file(bytes) {
        file.logging = false;
        if (arm) arm(file);
        proc = VwAllocProc();
        VwLocalUp(file.host(), &stream, proc);
        recorder.Register(proc);
        FileInfo info{};
        VwStreamOpen(stream, nullptr, nullptr, &info, proc);
        openReads = file.reads;
    }
    ~FaultyHost() {
        HostFile *back = nullptr;
        VwLocalDown(stream, &back);
        VwFreeProc(proc);
    }
    FaultyHost(const FaultyHost &) = delete;
    FaultyHost &operator=(const FaultyHost &) = delete;

    bool AtEnd() const {
        uint32_t pos = 0;
        VwStreamTell(stream, &pos);
        return pos > file.bytes.size();
    }

    // Converts to the end the way Document::ConvertAll does; between chunks the host may act.
    int Convert(const std::function<void(int chunk)> &between = {}) {
        int n = 0;
        while (n < kMaxChunks) {
            if (n > 0) recorder.Chunk();
            VwStreamRead(stream, proc);
            ++n;
            if (AtEnd()) break;
            if (between) between(n);
        }
        return n;
    }
};

std::vector<std::string> FaultFreeTrace(const std::vector<uint8_t> &bytes) {
    FaultyHost host(bytes);
    host.Convert();
    return host.recorder.calls;
}

// A ruler selected by a layout directive, attribute 2 and level 2, then lines of letters; the
// letters at 2048 and 4096, where the second and third blocks start, are X and Y and stand well
// inside a line, so no look-ahead crosses a block boundary.
constexpr char kLayoutIndents[] = "OutIndents 0 8496 720";
std::vector<uint8_t> BlockDocument() {
    for (int pad = 0; pad < 62; ++pad) {
        std::string s = "\xfa\\    #" + std::string(20, ' ') + "/\r\n..LAYOUT001\r\n\x12\x04";
        s += std::string(static_cast<size_t>(pad), 'q');
        int letter = 0;
        while (s.size() < 5000) {
            for (int i = 0; i < 60; ++i) s += static_cast<char>('a' + letter++ % 26);
            s += "\r\n";
        }
        auto inner = [&s](size_t at) {
            const size_t lineStart = s.rfind('\n', at) + 1;
            const size_t lineEnd = s.find('\r', at);
            return at >= lineStart + 10 && at + 3 <= lineEnd;
        };
        if (inner(2048) && inner(4096)) {
            s[2048] = 'X';
            s[4096] = 'Y';
            return Bytes(s);
        }
    }
    ADD_FAILURE() << "no padding puts both block starts inside a line";
    return {};
}

// Everything that looks ahead or seeks: rulers, layout directives (one followed by an empty line),
// dot commands, break sequences, paragraph ends, attributes, marks; some of it across the block
// boundaries at 2048 and 4096.
std::vector<uint8_t> RichDocument() {
    std::string s = "\xfa\\  #          /\r\n\xfa  \\ /\r\n..LAYOUT001\r\n\r\n\x12\x1c" "bold\x12 \x1c\x07mark\x14"s +
                    "\0\0  next \x18x\x19y\x19\x1fz\x1f\r\n..HEAD12OR\r\n..FOOTOX\r\n..PAGES\r\n...\r\n"s +
                    "a\x1a\x1aLb\x1a\x1a\x1aLc\x1a" "Ad\x14\x03level\x06\r\n   ..TWFMT 002\r\n"s;
    s.resize(2039, 'r');
    s += "\r\n..LAYOUT001\r\n\r\ntext "; // the probe crosses 2048
    s.resize(4095, 's');
    s += "\x1a\x1aL more\r\n"; // so does the break sequence's look-ahead at 4096
    s.resize(6142, 't');
    s += "\x14  \x12t\x12\r\n..HEADEC"; // and the skip after a paragraph end at 6144
    s += std::string(300, 'u') + "\r\n";
    return Bytes(s);
}

std::vector<std::string> Inserted(std::vector<std::string> trace, const std::string &before,
                                  const std::vector<std::string> &lines) {
    auto at = std::find(trace.begin(), trace.end(), before);
    EXPECT_NE(at, trace.end()) << before;
    trace.insert(at, lines.begin(), lines.end());
    return trace;
}

} // namespace

// A failing Read at each call in turn. In the pre-scan it ends the scan (keeping the rulers found);
// in the conversion it reads as the end of the file, one OutBreak(2, 0) where the block should have
// come, and the next call reads the block again: no byte is lost.
TEST(HostFileFaults, ReadFailingAtEachCall) {
    const std::vector<uint8_t> doc = BlockDocument();
    const std::vector<std::string> expected = FaultFreeTrace(doc);
    ASSERT_NE(std::find(expected.begin(), expected.end(), kLayoutIndents), expected.end());
    uint32_t openReads = 0, totalReads = 0;
    {
        FaultyHost plain(doc);
        openReads = plain.openReads;
        plain.Convert();
        totalReads = plain.file.reads;
    }
    ASSERT_EQ(openReads, 4u); // three blocks and the read that finds the end
    const std::vector<std::string> resumeHeader = {"OutBreak 2 0", "--- chunk", "OutAttr 2 1", "OutMargins 0 12240",
                                                   kLayoutIndents, "OutLevel 2"};

    uint32_t failing = 1;
    for (;; ++failing) {
        ASSERT_LT(failing, 200u) << "the failing read is never reached";
        FaultyHost host(doc, [failing](MemoryFile &f) { f.failRead = failing; });
        const int chunks = host.Convert();
        ASSERT_TRUE(host.AtEnd()) << "read " << failing << " failing: no end after " << chunks << " chunks";
        const std::vector<std::string> &got = host.recorder.calls;
        if (host.file.reads < failing) { // this run never reached the failing read
            EXPECT_EQ(got, expected);
            break;
        }
        SCOPED_TRACE("read " + std::to_string(failing) + " failing");
        if (failing == 1) {
            // No ruler was found: the default layout stands where layout 1 would.
            EXPECT_EQ(host.proc->save.layoutCount, 1);
            std::vector<std::string> defaults = expected;
            std::replace(defaults.begin(), defaults.end(), std::string(kLayoutIndents), std::string("OutIndents 0 2880 0"));
            EXPECT_EQ(got, defaults);
        } else if (failing <= openReads) {
            EXPECT_EQ(host.proc->save.layoutCount, 2); // the ruler lies in the first block
            EXPECT_EQ(got, expected);
        } else if (failing == openReads + 1) {
            // The very first byte of the conversion: an end of file at the first line start,
            // then the whole document from its first byte.
            std::vector<std::string> want(expected.begin(), expected.begin() + 3);
            want.push_back("OutBreak 2 0");
            want.push_back("--- chunk");
            want.insert(want.end(), expected.begin(), expected.end());
            EXPECT_EQ(got, want);
        } else if (failing == openReads + 2) {
            EXPECT_EQ(got, Inserted(expected, "OutChar 88", resumeHeader));
        } else if (failing == openReads + 3) {
            EXPECT_EQ(got, Inserted(expected, "OutChar 89", resumeHeader));
        } else {
            EXPECT_EQ(got, expected); // reads at the end of the file: it was the end anyway
        }
    }
    EXPECT_EQ(failing, totalReads + 1);
}

// A host that answers 0 to the break of a failed read gets the block in the same call: the next
// read tries again.
TEST(HostFileFaults, ReadRetriedInTheSameCall) {
    const std::vector<uint8_t> doc = BlockDocument();
    const std::vector<std::string> expected = FaultFreeTrace(doc);
    FaultyHost host(doc, [](MemoryFile &f) { f.failRead = 6; }); // the conversion's read at 2048
    ASSERT_EQ(host.openReads, 4u);
    bool answered0 = false;
    host.recorder.onBreak = [&answered0](int32_t kind, uint64_t) -> int16_t {
        if (kind != 2 || answered0) return 1;
        answered0 = true;
        return 0;
    };
    host.Convert();
    EXPECT_TRUE(answered0);
    EXPECT_EQ(host.recorder.calls, Inserted(expected, "OutChar 88", {"OutBreak 2 0"}));
}

// The same loop over a document full of look-aheads: whatever a failed read costs (a directive or
// a break sequence whose look-ahead met it is not recognised), the run ends, it ends with the
// end of file, and every position is reached.
TEST(HostFileFaults, ReadFailingAtEachCallWithLookAheads) {
    const std::vector<uint8_t> doc = RichDocument();
    const std::vector<std::string> expected = FaultFreeTrace(doc);
    uint32_t totalReads = 0;
    {
        FaultyHost plain(doc);
        plain.Convert();
        totalReads = plain.file.reads;
    }
    uint32_t failing = 1;
    for (;; ++failing) {
        ASSERT_LT(failing, 400u);
        FaultyHost host(doc, [failing](MemoryFile &f) { f.failRead = failing; });
        const int chunks = host.Convert();
        ASSERT_TRUE(host.AtEnd()) << "read " << failing << " failing";
        EXPECT_LE(chunks, static_cast<int>(std::count(expected.begin(), expected.end(), "--- chunk")) + 3);
        EXPECT_EQ(host.recorder.calls.back(), "OutBreak 2 0");
        if (host.file.reads < failing) {
            EXPECT_EQ(host.recorder.calls, expected);
            break;
        }
    }
    EXPECT_EQ(failing, totalReads + 1);
}

// A failing Seek or Tell at each call in turn changes nothing: a failed seek leaves the stream
// aimed at its target and the next refill, finding the file elsewhere, seeks again; a failed Tell
// makes the refill seek to where the block starts.
TEST(HostFileFaults, SeekOrTellFailingAtEachCallChangesNothing) {
    for (const auto &doc : {BlockDocument(), RichDocument()}) {
        const std::vector<std::string> expected = FaultFreeTrace(doc);
        FaultyHost plain(doc);
        plain.Convert();
        for (bool seek : {true, false}) {
            const uint32_t calls = seek ? plain.file.seeks : plain.file.tells;
            ASSERT_GT(calls, 0u);
            uint32_t failing = 1;
            for (;; ++failing) {
                ASSERT_LT(failing, 400u);
                FaultyHost host(doc, [&](MemoryFile &f) { (seek ? f.failSeek : f.failTell) = failing; });
                host.Convert();
                SCOPED_TRACE((seek ? "Seek " : "Tell ") + std::to_string(failing) + " failing");
                EXPECT_EQ(host.recorder.calls, expected);
                if ((seek ? host.file.seeks : host.file.tells) < failing) break;
            }
            // A failure costs at most one more call of its kind, so every position was reached.
            EXPECT_GE(failing, calls + 1);
        }
    }
}

// A Read may deliver fewer bytes than asked; and the host may move its file between calls. The
// reader makes up for both.
TEST(HostFileFaults, ShortReadsAndMovedFileChangeNothing) {
    for (const auto &doc : {BlockDocument(), RichDocument()}) {
        const std::vector<std::string> expected = FaultFreeTrace(doc);
        for (uint32_t cap : {1u, 2u, 7u, 100u, 2047u}) {
            FaultyHost host(doc, [cap](MemoryFile &f) { f.shortRead = cap; });
            host.Convert();
            EXPECT_EQ(host.recorder.calls, expected) << "reads of at most " << cap << " bytes";
            EXPECT_GE(host.file.reads, doc.size() / cap);
        }
        FaultyHost moved(doc);
        moved.Convert([&moved](int chunk) { moved.file.position = static_cast<uint32_t>(chunk * 977 % 6000); });
        EXPECT_EQ(moved.recorder.calls, expected) << "file moved between chunks";
    }
}

// A failed read in the pre-scan reads as the end of the file: seen by the scan itself it ends the
// scan, so later rulers are not found; seen inside a ruler it ends that ruler (counted if a marker
// came before) and the scan goes on with the block read again.
TEST(HostFileFaults, ReadFailingInPreScan) {
    std::string s(2040, 'a');
    s += "\xfa\\   #"; // a ruler whose "/" lies beyond the block boundary at 2048
    s += std::string(10, ' ') + "/\r";
    s += "\xfa \\  /\r";
    const std::vector<uint8_t> inRuler = Bytes(s);
    FaultyHost whole(inRuler);
    EXPECT_EQ(whole.proc->save.layoutCount, 3);
    EXPECT_EQ(whole.proc->layouts[1].right, 15 * 144);

    FaultyHost cut(inRuler, [](MemoryFile &f) { f.failRead = 2; });
    EXPECT_EQ(cut.proc->save.layoutCount, 3);
    EXPECT_EQ(cut.proc->layouts[1].left, 0);
    EXPECT_EQ(cut.proc->layouts[1].indent, 4 * 144);
    EXPECT_EQ(cut.proc->layouts[1].right, 9360); // its "/" was read as text of the scan
    EXPECT_EQ(std::memcmp(&cut.proc->layouts[2], &whole.proc->layouts[2], sizeof(qxvw3::Layout)), 0);

    const std::vector<uint8_t> inText = Bytes(std::string(2060, 'a') + "\xfa \\  /\r");
    FaultyHost ended(inText, [](MemoryFile &f) { f.failRead = 2; });
    EXPECT_EQ(ended.proc->save.layoutCount, 1);
    EXPECT_EQ(ended.openReads, 2u); // no read after the failed one
    // The stream is rewound all the same: the conversion sees every byte.
    ended.Convert();
    EXPECT_EQ(std::count(ended.recorder.calls.begin(), ended.recorder.calls.end(), "OutChar 97"), 2060);
    EXPECT_EQ(std::count(ended.recorder.calls.begin(), ended.recorder.calls.end(), "OutChar 250"), 1);
}
