// VW3Document under streams that do not behave like a file: one that never ends, one whose read
// fails partway, one that says it is at its end while it holds data, one that cannot seek, one
// that gives a few bytes at a time; the position put back on every result; and what lastMessage
// says about a module that cannot be loaded.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <librevenge-stream/librevenge-stream.h>
#include <qxvw3/revenge.h>

#include "lib/driver/input_file.h"
#include "recording_document.h"
#include "tests/host/random_document.h"

namespace qxvw3::revengetest {
namespace {

std::string ReadSample(const std::string &name) {
    std::ifstream in(std::string(QXVW3_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A stream over a document that misbehaves as it is told. Without any of the faults it is an
// ordinary seekable stream.
class HostileStream : public librevenge::RVNGInputStream {
  public:
    struct Faults {
        bool endsAtOnce = false;  // isEnd says true from the start
        bool cannotSeek = false;  // every seek fails
        bool noSizeKnown = false; // a seek to the end fails (the start still works)
        std::size_t failAt = std::string::npos; // a read from here gives nothing, not at the end
        bool throwsAtFail = false;              // ... or throws
        unsigned long piece = 0;                // at most this many bytes a read (0: as asked)
    };

    HostileStream(std::string doc, Faults faults) : doc_(std::move(doc)), f_(faults) {}

    bool isStructured() override { return false; }
    unsigned subStreamCount() override { return 0; }
    const char *subStreamName(unsigned) override { return nullptr; }
    bool existsSubStream(const char *) override { return false; }
    librevenge::RVNGInputStream *getSubStreamByName(const char *) override { return nullptr; }
    librevenge::RVNGInputStream *getSubStreamById(unsigned) override { return nullptr; }

    const unsigned char *read(unsigned long n, unsigned long &got) override {
        got = 0;
        if (pos_ >= f_.failAt) {
            if (f_.throwsAtFail) throw std::runtime_error("the device went away");
            return nullptr;
        }
        std::size_t end = std::min(doc_.size(), pos_ + n);
        if (f_.piece != 0) end = std::min(end, pos_ + f_.piece);
        end = std::min(end, f_.failAt);
        got = end - pos_;
        const auto *at = reinterpret_cast<const unsigned char *>(doc_.data()) + pos_;
        pos_ = end;
        return got != 0 ? at : nullptr;
    }
    int seek(long offset, librevenge::RVNG_SEEK_TYPE type) override {
        if (f_.cannotSeek) return 1;
        long to = offset;
        if (type == librevenge::RVNG_SEEK_CUR) to += static_cast<long>(pos_);
        if (type == librevenge::RVNG_SEEK_END) {
            if (f_.noSizeKnown) return 1;
            to += static_cast<long>(doc_.size());
        }
        if (to < 0 || static_cast<std::size_t>(to) > doc_.size()) return 1;
        pos_ = static_cast<std::size_t>(to);
        return 0;
    }
    long tell() override { return static_cast<long>(pos_); }
    bool isEnd() override { return f_.endsAtOnce || pos_ >= doc_.size(); }

  private:
    std::string doc_;
    Faults f_;
    std::size_t pos_ = 0;
};

struct Outcome {
    Result result;
    std::vector<std::string> lines;
};

Outcome ParseStream(librevenge::RVNGInputStream &in, bool force = false) {
    RecordingDocument rec;
    const Result r = VW3Document::parse(&in, &rec, nullptr, QXVW3_MODULE_PATH, force);
    return {r, rec.lines};
}

Outcome ParseString(const std::string &doc, bool force = false) {
    librevenge::RVNGStringStream in(reinterpret_cast<const unsigned char *>(doc.data()),
                                    static_cast<unsigned>(doc.size()));
    return ParseStream(in, force);
}

std::string Large() {
    // Past 64 KiB and past several of the blocks a stream of unknown size is read into.
    std::string doc;
    for (uint32_t seed = 77; doc.size() < 600000; ++seed) {
        const auto bytes = hosttest::RandomDocument(seed, 600000);
        doc.append(bytes.begin(), bytes.end());
    }
    return doc;
}

TEST(VW3DocumentStreams, StreamsThatConvertAsAFileDoes) {
    const std::string report = ReadSample("report.vw3"), large = Large();
    ASSERT_GT(large.size(), 300000u);
    using F = HostileStream::Faults;
    struct Case {
        const char *what;
        const std::string &doc;
        F faults;
    };
    const std::vector<Case> cases = {
        {"an ordinary stream", report, F{}},
        {"isEnd says end at once while the stream holds data", report, F{.endsAtOnce = true}},
        {"a stream that cannot seek", report, F{.cannotSeek = true}},
        {"a stream that cannot seek, a large document", large, F{.cannotSeek = true}},
        {"no size known, a large document", large, F{.noSizeKnown = true}},
        {"no size known, a few bytes a read", large, F{.noSizeKnown = true, .piece = 7}},
        {"isEnd at once and no seeking, a large document", large, F{.endsAtOnce = true, .cannotSeek = true}},
    };
    for (const Case &c : cases) {
        const Outcome expected = ParseString(c.doc, true);
        ASSERT_EQ(expected.result, Result::Ok) << c.what;
        HostileStream in(c.doc, c.faults);
        const Outcome got = ParseStream(in, true);
        EXPECT_EQ(got.result, Result::Ok) << c.what << ": " << VW3Document::lastMessage();
        EXPECT_EQ(got.lines, expected.lines) << c.what;
        HostileStream judged(c.doc, c.faults);
        EXPECT_EQ(VW3Document::isSupported(&judged), Confidence::Certain) << c.what;
    }
}

TEST(VW3DocumentStreams, AStreamThatCannotSeekBackIsNotReadTwice) {
    // Read once, it stands at its end and cannot go to its start: the second parse must not take
    // the nothing that is left for an empty document.
    const std::string report = ReadSample("report.vw3");
    HostileStream in(report, {.cannotSeek = true});
    ASSERT_EQ(ParseStream(in).result, Result::Ok);
    const Outcome again = ParseStream(in);
    EXPECT_EQ(again.result, Result::ReadError);
    EXPECT_TRUE(again.lines.empty());
}

// Every way out of parse and isSupported puts the position back: Ok, a failed read, a read that
// throws, a document refused, a module not found, a document that throws.
TEST(VW3DocumentStreams, ThePositionIsPutBackOnEveryResult) {
    const std::string report = ReadSample("report.vw3"), large = Large();
    using F = HostileStream::Faults;
    struct Case {
        const char *what;
        const std::string &doc;
        F faults;
        const char *module;
        long throwAt;
        Result parsed;
        Confidence judged;
    };
    const std::vector<Case> cases = {
        {"read through", report, F{}, QXVW3_MODULE_PATH, -1, Result::Ok, Confidence::Certain},
        {"no size known", report, F{.noSizeKnown = true}, QXVW3_MODULE_PATH, -1, Result::Ok, Confidence::Certain},
        {"a read fails in the first 64 KiB", report, F{.failAt = 100}, QXVW3_MODULE_PATH, -1, Result::ReadError,
         Confidence::None},
        {"a read throws in the first 64 KiB", report, F{.failAt = 100, .throwsAtFail = true}, QXVW3_MODULE_PATH, -1,
         Result::ReadError, Confidence::None},
        {"a read fails past 64 KiB", large, F{.failAt = 200000}, QXVW3_MODULE_PATH, -1, Result::ReadError,
         Confidence::Certain},
        {"a read throws past 64 KiB, no size known", large,
         F{.noSizeKnown = true, .failAt = 200000, .throwsAtFail = true}, QXVW3_MODULE_PATH, -1, Result::ReadError,
         Confidence::Certain},
        {"no module", report, F{}, "/nonexistent/libQXVW3.so", -1, Result::ModuleNotFound, Confidence::Certain},
        {"the document throws", report, F{}, QXVW3_MODULE_PATH, 5, Result::WriterFailed, Confidence::Certain},
    };
    for (const Case &c : cases) {
        for (long at : {0L, 1L, 150L}) {
            HostileStream in(c.doc, c.faults);
            ASSERT_EQ(in.seek(at, librevenge::RVNG_SEEK_SET), 0);
            RecordingDocument rec;
            rec.throwAt = c.throwAt;
            EXPECT_EQ(VW3Document::parse(&in, &rec, nullptr, c.module), c.parsed) << c.what << ", from " << at;
            EXPECT_EQ(in.tell(), at) << c.what << ": parse";
            EXPECT_EQ(VW3Document::isSupported(&in), c.judged) << c.what << ", from " << at;
            EXPECT_EQ(in.tell(), at) << c.what << ": isSupported";
        }
    }
}

// A stream that never ends: a line of text for every read, forever, and no size to tell.
class EndlessStream : public librevenge::RVNGInputStream {
  public:
    EndlessStream() {
        const std::string line = "All work and no play.\r\n";
        while (block_.size() + line.size() <= 64 * 1024) block_ += line;
    }
    bool isStructured() override { return false; }
    unsigned subStreamCount() override { return 0; }
    const char *subStreamName(unsigned) override { return nullptr; }
    bool existsSubStream(const char *) override { return false; }
    librevenge::RVNGInputStream *getSubStreamByName(const char *) override { return nullptr; }
    librevenge::RVNGInputStream *getSubStreamById(unsigned) override { return nullptr; }
    const unsigned char *read(unsigned long n, unsigned long &got) override {
        got = std::min<unsigned long>(n, block_.size());
        delivered += got;
        return reinterpret_cast<const unsigned char *>(block_.data());
    }
    int seek(long offset, librevenge::RVNG_SEEK_TYPE type) override {
        return type == librevenge::RVNG_SEEK_SET && offset == 0 && delivered == 0 ? 0 : 1;
    }
    long tell() override { return delivered > uint64_t{std::numeric_limits<long>::max()} ? -1 : long(delivered); }
    bool isEnd() override { return false; }

    uint64_t delivered = 0;

  private:
    std::string block_;
};

// The same size the stream tells, far beyond what the module takes: refused without a read.
class HugeStream : public EndlessStream {
  public:
    int seek(long offset, librevenge::RVNG_SEEK_TYPE type) override {
        if (type == librevenge::RVNG_SEEK_END && offset == 0) at_ = kSize;
        else if (type == librevenge::RVNG_SEEK_SET && offset >= 0) at_ = offset;
        else return 1;
        return 0;
    }
    long tell() override { return at_; }
    static constexpr long kSize = 8L << 30;

  private:
    long at_ = 0;
};

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(VW3DocumentStreams, AStreamThatTellsItIsTooLargeIsRefusedUnread) {
    HugeStream in;
    RecordingDocument rec;
    EXPECT_EQ(VW3Document::parse(&in, &rec, nullptr, QXVW3_MODULE_PATH, true), Result::ReadError);
    EXPECT_EQ(in.delivered, 0u);
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_NE(std::string(VW3Document::lastMessage()).find("largest document"), std::string::npos)
        << VW3Document::lastMessage();
    // Judging needs only the first 64 KiB of it.
    EXPECT_EQ(VW3Document::isSupported(&in), Confidence::Likely);
    EXPECT_LE(in.delivered, 64u * 1024);
}

// Read to one byte past the largest document and refused there, in memory no larger than what
// was read: not grown to twice it, nor read on.
TEST(VW3DocumentStreams, AStreamThatNeverEndsIsRefusedAtTheLargestDocument) {
    const long before = PeakRssKiB();
    EndlessStream in;
    RecordingDocument rec;
    EXPECT_EQ(VW3Document::parse(&in, &rec, nullptr, QXVW3_MODULE_PATH, true), Result::ReadError);
    EXPECT_EQ(in.delivered, host::InputFile::kMaxSize + 1);
    EXPECT_TRUE(rec.lines.empty());
    const long grown = PeakRssKiB() - before;
    std::printf("peak RSS %ld MiB before, %ld MiB grown\n", before / 1024, grown / 1024);
    EXPECT_LT(grown, static_cast<long>(host::InputFile::kMaxSize / 1024) + 256 * 1024)
        << "KiB: the document read and at most 256 MiB more";
}

TEST(VW3DocumentStreams, LastMessageNamesEachPathAndTheLoadersWords) {
    const std::string memo = ReadSample("short.vw3");
    const auto run = [&](const char *modulePath) {
        librevenge::RVNGStringStream in(reinterpret_cast<const unsigned char *>(memo.data()),
                                        static_cast<unsigned>(memo.size()));
        RecordingDocument rec;
        const Result r = VW3Document::parse(&in, &rec, nullptr, modulePath);
        return std::make_pair(r, std::string(VW3Document::lastMessage()));
    };
    struct Case {
        const char *what;
        const char *modulePath;
        Result result;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"a path that does not exist", "/nonexistent/libQXVW3.so", Result::ModuleNotFound,
         {"the path given", "/nonexistent/libQXVW3.so", "No such file or directory"}},
        {"a library that is not the module", "libm.so.6", Result::ModuleNotFound,
         {"the path given", "libm.so.6", "VwGetRtns"}},
        {"a file that is no library", QXVW3_SOURCE_DIR "/README.md", Result::ModuleNotFound,
         {"README.md", "invalid ELF header"}},
        {"the module", QXVW3_MODULE_PATH, Result::Ok, {}},
    };
    for (const Case &c : cases) {
        const auto [result, message] = run(c.modulePath);
        EXPECT_EQ(result, c.result) << c.what;
        for (const std::string &s : c.says) EXPECT_NE(message.find(s), std::string::npos) << c.what << ": " << message;
        if (c.result == Result::Ok) {
            EXPECT_EQ(message, "") << c.what;
        }
    }
    // From the environment: the variable is named as where the path came from.
    const char *old = std::getenv("QXVW3_MODULE");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("QXVW3_MODULE", "/nonexistent/env/libQXVW3.so", 1);
    const auto [result, message] = run(nullptr);
    if (old != nullptr) ::setenv("QXVW3_MODULE", saved.c_str(), 1);
    else ::unsetenv("QXVW3_MODULE");
    EXPECT_EQ(result, Result::ModuleNotFound);
    EXPECT_NE(message.find("$QXVW3_MODULE"), std::string::npos) << message;
    EXPECT_NE(message.find("/nonexistent/env/libQXVW3.so"), std::string::npos) << message;
    // describe keeps its short words.
    EXPECT_STREQ(VW3Document::describe(Result::ModuleNotFound), "the filter module libQXVW3.so could not be loaded");
}

TEST(VW3DocumentStreams, LastMessageForOtherResults) {
    HostileStream failing(ReadSample("report.vw3"), {.failAt = 100});
    EXPECT_EQ(ParseStream(failing).result, Result::ReadError);
    EXPECT_NE(std::string(VW3Document::lastMessage()).find("read"), std::string::npos) << VW3Document::lastMessage();
    RecordingDocument rec;
    EXPECT_EQ(VW3Document::parse(nullptr, &rec), Result::ReadError);
    EXPECT_STREQ(VW3Document::lastMessage(), "no stream given");
    const std::string noise(5000, '\x01');
    EXPECT_EQ(ParseString(noise).result, Result::NotADocument);
    EXPECT_STREQ(VW3Document::lastMessage(), VW3Document::describe(Result::NotADocument));
}

} // namespace
} // namespace qxvw3::revengetest
