// The host library's driver: the file objects, the module loader, the call sequence with its
// chunks, saving and resuming, and conversions side by side.
#include <dlfcn.h>

#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/charset/byte_run.h"
#include "lib/charset/charset.h"
#include "lib/charset/scan.h"
#include "lib/charset/utf8.h"
#include "lib/driver/conversion.h"
#include "lib/error.h"
#include "lib/driver/input_file.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"
#include "lib/writers/trace_sink.h"
#include "tests/host/documents.h"
#include "tests/host/random_document.h"
#include "tests/host/tool_runner.h"

namespace qxvw3::hosttest {
namespace {

using namespace qxvw3::host;

std::vector<uint8_t> SampleBytes(const std::string &name) {
    const std::string s = ReadFile(QXVW3_SOURCE_DIR "/samples/" + name + ".vw3");
    return {s.begin(), s.end()};
}

std::string TraceOf(const std::vector<uint8_t> &doc) {
    auto file = InputFile::FromBytes(doc, "doc");
    StringOutput out;
    TraceSink sink(out);
    Convert(TheModule(), *file, sink);
    return out.text();
}

// ---- HostFile over disk and over memory ---------------------------------------------------

TEST(InputFile, DiskAndMemoryAnswerAlike) {
    ScratchDir dir;
    std::vector<uint8_t> bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    WriteFile(dir / "f", bytes);
    std::unique_ptr<InputFile> files[] = {InputFile::Open(dir / "f"), InputFile::FromBytes(bytes, "m")};
    for (auto &f : files) {
        SCOPED_TRACE(f->name());
        HostFile *h = f->host();
        EXPECT_EQ(f->size(), 5000u);
        uint8_t buffer[2048];
        uint32_t got = 0, pos = 0;
        ASSERT_EQ(h->Read(h, buffer, 2048, &got), 0);
        EXPECT_EQ(got, 2048u);
        EXPECT_EQ(std::memcmp(buffer, bytes.data(), 2048), 0);
        ASSERT_EQ(h->Tell(h, &pos), 0);
        EXPECT_EQ(pos, 2048u);
        // Origin 2 counts from the end; the position may lie beyond it, where reads give 0.
        ASSERT_EQ(h->Seek(h, 2, static_cast<uint32_t>(-8)), 0);
        ASSERT_EQ(h->Read(h, buffer, 2048, &got), 0);
        EXPECT_EQ(got, 8u);
        EXPECT_EQ(std::memcmp(buffer, bytes.data() + 4992, 8), 0);
        ASSERT_EQ(h->Seek(h, 0, 9000), 0);
        ASSERT_EQ(h->Read(h, buffer, 2048, &got), 0);
        EXPECT_EQ(got, 0u);
        ASSERT_EQ(h->Tell(h, &pos), 0);
        EXPECT_EQ(pos, 9000u);
        ASSERT_EQ(h->Seek(h, 0, 100), 0);
        ASSERT_EQ(h->Seek(h, 1, 50), 0);
        ASSERT_EQ(h->Read(h, buffer, 1, &got), 0);
        EXPECT_EQ(buffer[0], bytes[150]);
        // Before the start, or an unknown origin: refused, the position unchanged.
        EXPECT_NE(h->Seek(h, 2, static_cast<uint32_t>(-6000)), 0);
        EXPECT_NE(h->Seek(h, 5, 0), 0);
        ASSERT_EQ(h->Tell(h, &pos), 0);
        EXPECT_EQ(pos, 151u);
        EXPECT_FALSE(f->readFailed());
    }
}

TEST(InputFile, RefusesDirectoriesMissingFilesAndFourGigabytes) {
    ScratchDir dir;
    EXPECT_THROW(InputFile::Open(dir.path().string()), InputError);
    try {
        InputFile::Open(dir / "none");
        ADD_FAILURE();
    } catch (const InputError &e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + dir / "none" + ": No such file or directory");
    }
    const std::string big = dir / "big";
    WriteFile(big, std::string());
    // The largest document keeps room for its end position, length + 1, in 32 bits.
    std::filesystem::resize_file(big, InputFile::kMaxSize);
    EXPECT_EQ(InputFile::Open(big)->size(), InputFile::kMaxSize);
    std::filesystem::resize_file(big, InputFile::kMaxSize + 1);
    EXPECT_THROW(InputFile::Open(big), InputError);
}

// ---- The module loader --------------------------------------------------------------------

// A library that is not a module, or not a whole one, is refused with a message naming it and
// what it lacks.
struct LoadError {
    const char *what;
    std::string path;
    std::string message; // how the message starts
};

void PrintTo(const LoadError &c, std::ostream *os) { *os << c.what; }

class ModuleLoadError : public ::testing::TestWithParam<LoadError> {};

TEST_P(ModuleLoadError, NamesThePathAndWhatIsMissing) {
    const LoadError &c = GetParam();
    try {
        Module m(c.path);
        ADD_FAILURE() << c.path << " loaded";
    } catch (const ModuleError &e) {
        EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, ModuleLoadError,
    ::testing::Values(
        LoadError{"NoLibrary", "/nonexistent/libQXVW3.so", "cannot load module /nonexistent/libQXVW3.so: "},
        LoadError{"NoEntryPoint", DUMMY_NO_ENTRY, std::string("module ") + DUMMY_NO_ENTRY + " lacks entry point VwGetRtns"},
        LoadError{"EmptyTable", DUMMY_EMPTY_TABLE,
                  std::string("module ") + DUMMY_EMPTY_TABLE + ": routine table position 1 (VwStreamOpen) is empty"}),
    [](const ::testing::TestParamInfo<LoadError> &info) { return std::string(info.param.what); });

TEST(Module, TheModuleFillsItsPositionsAndAnswersItsItems) {
    const Module &m = TheModule();
    for (int p = 1; p <= 19; ++p) EXPECT_EQ(m.PositionFilled(p), p != 16 && p != 17) << p;
    unsigned char answer[Module::kInfoAnswerSize];
    EXPECT_TRUE(m.Info(12, answer));
    uint32_t check = 0;
    std::memcpy(&check, answer, 4);
    EXPECT_EQ(check, VW_CHECK_VALUE);
    EXPECT_FALSE(m.Info(13, answer));
}

// The module's records cannot be had: reported, and what was had is handed back.
struct OutOfMemory {
    const char *fail; // QXVW3_DUMMY_FAIL, or nullptr for unset
    std::string message;
    int freed; // records handed back through VwFreeProc
};

TEST(Module, OutOfMemoryIsReportedAndTheRecordFreed) {
    const Module dummy(DUMMY_OUT_OF_MEMORY);
    void *handle = dlopen(DUMMY_OUT_OF_MEMORY, RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    const auto freed = reinterpret_cast<int (*)()>(dlsym(handle, "QxVw3DummyFreed"));
    ASSERT_NE(freed, nullptr);
    auto file = InputFile::FromBytes({}, "memo.vw3");
    const OutOfMemory cases[] = {
        {"alloc", "memo.vw3: the module is out of memory (VwAllocProc)", 0},  // no record to free
        {nullptr, "memo.vw3: the module is out of memory (VwLocalUp)", 1},    // the record is freed
    };
    for (const OutOfMemory &c : cases) {
        SCOPED_TRACE(c.message);
        const int before = freed();
        if (c.fail != nullptr) setenv("QXVW3_DUMMY_FAIL", c.fail, 1);
        else unsetenv("QXVW3_DUMMY_FAIL");
        Sink none;
        try {
            Convert(dummy, *file, none);
            ADD_FAILURE() << "converted";
        } catch (const InputError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(freed() - before, c.freed);
    }
    unsetenv("QXVW3_DUMMY_FAIL");
    dlclose(handle);
}

// Which module is loaded: the path given, else $QXVW3_MODULE when set and not empty, else one
// beside the executable (this test binary lies beside none), else the bare name.
struct Search {
    const char *what;
    std::string given;
    const char *env; // nullptr: unset
    std::string loaded;
};

void PrintTo(const Search &c, std::ostream *os) { *os << c.what; }

class ModuleSearch : public ::testing::TestWithParam<Search> {
  protected:
    void TearDown() override { unsetenv("QXVW3_MODULE"); }
};

TEST_P(ModuleSearch, TakesThePathGivenThenTheEnvironmentThenTheLoadersSearch) {
    const Search &c = GetParam();
    if (c.env != nullptr) setenv("QXVW3_MODULE", c.env, 1);
    else unsetenv("QXVW3_MODULE");
    EXPECT_EQ(LocateModule(c.given), c.loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ModuleSearch,
    ::testing::Values(Search{"Given", "/explicit/libQXVW3.so", nullptr, "/explicit/libQXVW3.so"},
                      Search{"GivenOverEnvironment", "/explicit/libQXVW3.so", "/from/env/libQXVW3.so", "/explicit/libQXVW3.so"},
                      Search{"Environment", "", "/from/env/libQXVW3.so", "/from/env/libQXVW3.so"},
                      Search{"EmptyEnvironment", "", "", "libQXVW3.so"},
                      Search{"Nothing", "", nullptr, "libQXVW3.so"}),
    [](const ::testing::TestParamInfo<Search> &info) { return std::string(info.param.what); });

TEST(Module, CandidatesBesideTheExecutableInSearchOrder) {
    const std::vector<std::string> beside = ModuleCandidatesBeside("/opt/x/bin");
    ASSERT_GE(beside.size(), 3u);
    EXPECT_EQ(beside[0], "/opt/x/bin/libQXVW3.so");
    EXPECT_EQ(beside[1], "/opt/x/bin/../libQXVW3.so");
    EXPECT_EQ(beside[2].rfind("/opt/x/bin/../lib", 0), 0u) << beside[2];
}

// ---- Chunks, answers and bounds -----------------------------------------------------------

TEST(Convert, EachBreakIsAChunkAndTheEndIsPastTheLength) {
    const std::string trace = TraceOf(SampleBytes("letter"));
    std::size_t chunks = 1, breaks = 0;
    for (std::size_t at = 0; (at = trace.find('\n', at)) != std::string::npos; ++at) {
        if (trace.compare(at + 1, 9, "--- chunk") == 0) ++chunks;
        if (trace.compare(at + 1, 8, "OutBreak") == 0) ++breaks;
    }
    EXPECT_EQ(chunks, breaks);
    EXPECT_EQ(trace.rfind("OutSection 0\n", 0), 0u);
    EXPECT_TRUE(trace.ends_with("\nOutBreak 2 0\n")) << trace.substr(trace.size() - 60);
}

// A paragraph end skips two bytes, so near the end of the file its stop already lies past the
// length; the document still goes on to its end-of-file break.
TEST(Convert, AParagraphEndJustBeforeTheEndIsNotTheEnd) {
    for (const std::string doc : {"a\x14", "a\x14\r", "a\x14\r\n", "..LAYOUT001\r\n\r\n\r\n"}) {
        const std::string trace = TraceOf({doc.begin(), doc.end()});
        EXPECT_TRUE(trace.ends_with("OutBreak 1 0\n--- chunk\nOutMargins 0 12240\nOutIndents 0 2880 0\n"
                                    "OutLevel 0\nOutBreak 2 0\n"))
            << trace;
    }
}

TEST(Convert, BreakPolicyAndTheGuardAgainstRefusingTheEnd) {
    auto file = InputFile::FromBytes(SampleBytes("short"), "short");
    StringOutput out;
    TraceSink sink(out);
    ConvertOptions options;
    options.breakPolicy = [](int32_t) -> int16_t { return 0; }; // never stop
    EXPECT_EQ(Convert(TheModule(), *file, sink, options), 1u);
    const std::string &trace = out.text();
    EXPECT_EQ(trace.find("--- chunk"), std::string::npos);
    // The module repeats the end-of-file break until it hears 1; the driver gives in after 1000.
    std::size_t ends = 0;
    for (std::size_t at = 0; (at = trace.find("OutBreak 2 0\n", at)) != std::string::npos; ++at) ++ends;
    EXPECT_EQ(ends, 1000u);
}

TEST(Convert, ChunkBoundIsAnError) {
    auto file = InputFile::FromBytes(SampleBytes("letter"), "letter.vw3");
    Sink none;
    ConvertOptions options;
    options.maxChunks = 3;
    try {
        Convert(TheModule(), *file, none, options);
        ADD_FAILURE();
    } catch (const InputError &e) {
        EXPECT_EQ(std::string(e.what()), "letter.vw3: the module did not reach the end of the document after 3 chunks");
    }
}

TEST(Convert, SinkExceptionStopsTheConversionAndComesBack) {
    struct Throwing : Sink {
        int chars = 0, after = 0;
        void Char(int16_t) override {
            if (++chars == 10) throw std::runtime_error("sink failed");
            if (chars > 10) ++after;
        }
    } sink;
    auto file = InputFile::FromBytes(SampleBytes("report"), "report");
    EXPECT_THROW(Convert(TheModule(), *file, sink), std::runtime_error);
    EXPECT_EQ(sink.chars, 10);
}

// ---- Calls for another conversion ----------------------------------------------------------

// A module that calls an output routine with user values other than those of the conversion it
// converts (dummy_stray_calls.c: before its own calls, one call of each of the ten routines with
// the values a case picks). Such a call reaches no sink, and its OutBreak is answered 1, unless
// its values name a conversion that is alive and current: the serial in user2 keeps a handle that
// was freed, or given out again since, from reaching the conversion that holds it now.
struct Users {
    uint32_t user1 = 0, user2 = 0;
};

class StrayModule {
  public:
    StrayModule() : module_(DUMMY_STRAY_CALLS), handle_(dlopen(DUMMY_STRAY_CALLS, RTLD_NOW)) {
        if (handle_ == nullptr) return;
        stray_ = reinterpret_cast<void (*)(int, uint32_t, uint32_t)>(dlsym(handle_, "QxVw3DummyStray"));
        users_ = reinterpret_cast<void (*)(uint32_t *, uint32_t *)>(dlsym(handle_, "QxVw3DummyUsers"));
        breakAnswer_ = reinterpret_cast<int (*)()>(dlsym(handle_, "QxVw3DummyStrayBreakAnswer"));
    }
    ~StrayModule() {
        if (stray_ != nullptr) stray_(0, 0, 0);
        if (handle_ != nullptr) dlclose(handle_);
    }
    bool ready() const { return stray_ != nullptr && users_ != nullptr && breakAnswer_ != nullptr; }
    const Module &module() const { return module_; }
    // The user values of the conversion made last.
    Users LastUsers() const {
        Users u;
        users_(&u.user1, &u.user2);
        return u;
    }
    void Arm(const Users &u) const { stray_(1, u.user1, u.user2); }
    void Disarm() const { stray_(0, 0, 0); }
    int StrayBreakAnswer() const { return breakAnswer_(); }

  private:
    const Module module_;
    void *handle_;
    void (*stray_)(int, uint32_t, uint32_t) = nullptr;
    void (*users_)(uint32_t *, uint32_t *) = nullptr;
    int (*breakAnswer_)() = nullptr;
};

// One conversion over the dummy with a trace of what reached its sink.
struct Traced {
    std::unique_ptr<InputFile> file = InputFile::FromBytes({'d', 'o', 'c'}, "doc");
    StringOutput out;
    TraceSink sink{out};
    Conversion conversion;
    explicit Traced(const Module &m) : conversion(m, *file, sink) {}
};

// The conversions a case can pick stray values from.
struct Scene {
    Users current; // the conversion being converted
    Users reused;  // a finished one, whose handle the current one holds now
    Users freed;   // a finished one, whose handle nobody holds
    Users other;   // another live conversion, not being converted
};

struct StrayCase {
    const char *what;
    Users (*pick)(const Scene &);
    bool reachesOther; // the values name the other live conversion
};

void PrintTo(const StrayCase &c, std::ostream *os) { *os << c.what; }

const StrayCase kStrayCases[] = {
    {"AnotherSerial", [](const Scene &s) { return Users{s.current.user1, s.current.user2 + 1}; }, false},
    {"FinishedConversionWhoseHandleIsReused", [](const Scene &s) { return s.reused; }, false},
    {"FinishedConversionWhoseHandleIsFree", [](const Scene &s) { return s.freed; }, false},
    {"HandleNeverGivenOut", [](const Scene &s) { return Users{s.other.user1 + 1000, s.current.user2}; }, false},
    {"HandleZero", [](const Scene &) { return Users{0, 0}; }, false},
    {"HandleBeyondTheTable", [](const Scene &s) { return Users{0xFFFFFFFFu, s.current.user2}; }, false},
    {"CurrentHandleOtherSerial", [](const Scene &s) { return Users{s.current.user1, s.other.user2}; }, false},
    {"OtherLiveConversion", [](const Scene &s) { return s.other; }, true},
};

class StrayCalls : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayCalls, ReachOnlyTheConversionTheirValuesName) {
    const StrayCase &c = GetParam();
    const StrayModule dummy;
    ASSERT_TRUE(dummy.ready());
    dummy.Disarm();
    Scene scene;
    Traced other(dummy.module());
    scene.other = dummy.LastUsers();
    {
        // Handles are taken back last in, first out: the current conversion gets reused's, and
        // freed's stays free.
        auto freed = std::make_unique<Traced>(dummy.module());
        scene.freed = dummy.LastUsers();
        auto reused = std::make_unique<Traced>(dummy.module());
        scene.reused = dummy.LastUsers();
        freed.reset();
        reused.reset();
    }
    Traced current(dummy.module());
    scene.current = dummy.LastUsers();
    ASSERT_EQ(scene.current.user1, scene.reused.user1) << "the handle of the finished conversion is given out again";
    ASSERT_NE(scene.current.user2, scene.reused.user2);
    ASSERT_NE(scene.freed.user1, scene.current.user1);
    ASSERT_NE(scene.freed.user1, scene.other.user1);

    dummy.Arm(c.pick(scene));
    current.conversion.Section();
    do {
        current.conversion.ReadChunk();
    } while (!current.conversion.AtEnd() && current.conversion.chunks() < 10);
    dummy.Disarm();

    EXPECT_EQ(current.out.text(), "OutSection 0\nOutChar 97\nOutBreak 2 0\n") << "only its own calls";
    EXPECT_EQ(current.conversion.chunks(), 1u);
    // The ten stray calls of VwStreamSection and of the one VwStreamRead.
    const std::string everyRoutine = "OutChar 120\nOutCharKind 46 6\nOutSpecial 6 1\nOutAttr 2 1\nOutMark 3\n"
                                     "OutIndents 720 3600 2160\nOutMargins 0 12240\nOutSection 0\nOutLevel 3\n"
                                     "OutBreak 1 0\n";
    EXPECT_EQ(other.out.text(), c.reachesOther ? everyRoutine + everyRoutine : "");
    EXPECT_EQ(dummy.StrayBreakAnswer(), 1) << "a call for nobody stops the call at once";
}

INSTANTIATE_TEST_SUITE_P(Values, StrayCalls, ::testing::ValuesIn(kStrayCases),
                         [](const ::testing::TestParamInfo<StrayCase> &info) { return std::string(info.param.what); });

// ---- Save and resume ----------------------------------------------------------------------

// After every chunk, the state saved there and restored into fresh records over a fresh file
// converts the rest of the document exactly as the first conversion went on.
TEST(Resume, FromEveryChunkIntoFreshRecords) {
    std::vector<std::vector<uint8_t>> docs = {SampleBytes("short"), SampleBytes("letter"), SampleBytes("report")};
    for (uint32_t seed = 500; seed < 515; ++seed) docs.push_back(RandomDocument(seed, 1500));
    for (std::size_t d = 0; d < docs.size(); ++d) {
        SCOPED_TRACE("document " + std::to_string(d));
        auto file = InputFile::FromBytes(docs[d], "doc");
        StringOutput out;
        TraceSink sink(out);
        Conversion conversion(TheModule(), *file, sink);
        conversion.Section();
        std::vector<SavePoint> points;
        std::vector<std::size_t> offsets; // where each chunk's trace starts
        do {
            offsets.push_back(out.text().size());
            conversion.ReadChunk();
            points.push_back(conversion.Save());
            EXPECT_EQ(points.back().position(), conversion.Tell());
        } while (!conversion.AtEnd() && conversion.chunks() < 100000);
        const std::string full = out.text();
        for (std::size_t k = 0; k + 1 < points.size(); ++k) {
            auto again = InputFile::FromBytes(docs[d], "doc");
            StringOutput rest;
            TraceSink restSink(rest);
            Conversion resumed(TheModule(), *again, restSink);
            resumed.Restore(points[k]);
            do {
                resumed.ReadChunk();
            } while (!resumed.AtEnd() && resumed.chunks() < 100000);
            // The full trace after chunk k: its boundary line, then the same calls.
            ASSERT_EQ("--- chunk\n" + rest.text(), full.substr(offsets[k + 1])) << "resumed after chunk " << k;
        }
    }
}

// ---- Conversions side by side -------------------------------------------------------------

TEST(Threads, ConversionsOnManyThreadsMatchSerialOnes) {
    std::vector<std::vector<uint8_t>> docs = {SampleBytes("short"), SampleBytes("letter"), SampleBytes("report")};
    for (uint32_t seed = 900; seed < 905; ++seed) docs.push_back(RandomDocument(seed, 8000));
    std::vector<std::string> serial;
    for (const auto &doc : docs) serial.push_back(TraceOf(doc));
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (const auto &doc : docs) results[t].push_back(TraceOf(doc));
        });
    for (auto &thread : threads) thread.join();
    for (const auto &r : results) {
        ASSERT_EQ(r.size(), 3 * docs.size());
        for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i], serial[i % docs.size()]);
    }
}

// ---- Character sets -----------------------------------------------------------------------

TEST(Decoder, TablesStreamsAndReplacement) {
    std::string out;
    Decoder cp437;
    EXPECT_TRUE(cp437.singleByte());
    for (const uint8_t b : {0x82, 0xC9, 0x7F, 0x41}) cp437.Put(b, out);
    EXPECT_EQ(out, "\xC3\xA9\xE2\x95\x94\xEF\xBF\xBD" "A");

    Decoder utf8("UTF-8");
    EXPECT_FALSE(utf8.singleByte());
    out.clear();
    for (const uint8_t b : {0xE2, 0x82}) utf8.Put(b, out);
    EXPECT_EQ(out, "") << "an incomplete sequence waits";
    utf8.Put(0xAC, out);
    EXPECT_EQ(out, "\xE2\x82\xAC");
    out.clear();
    for (const uint8_t b : {0xC3, 0x41, 0xC2, 0x85, 0xE2}) utf8.Put(b, out);
    utf8.Flush(out);
    // C3 before A is no character; U+0085 is a control; E2 is cut off by the flush.
    EXPECT_EQ(out, "\xEF\xBF\xBD" "A\xEF\xBF\xBD\xEF\xBF\xBD");

    // glibc passes a sequence for a code point beyond U+10FFFF through; it is no character.
    out.clear();
    for (const uint8_t b : {0xF5, 0x94, 0x8D, 0xA0}) utf8.Put(b, out);
    utf8.Flush(out);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");

    EXPECT_THROW(Decoder("NO-SUCH-CHARSET"), CharsetError);
    EXPECT_FALSE(Decoder::Known("NO-SUCH-CHARSET"));
    EXPECT_TRUE(Decoder::Known("CP850"));
}

// The bulk decoder against the decoder a byte at a time: every byte value at every position of a
// block (the printable-ASCII blocks end at the first other byte), runs of every length around
// the block sizes, in character sets whose tables keep ASCII and one that does not; the blocks
// scanned by each twin of the scan (the browser build's and, where there is one, this machine's).
TEST(Decoder, BulkDecodingEqualsOneByteAtATime) {
    for (const char *charset : {"CP437", "ISO-8859-1", "CP850", "CP037"}) {
        SCOPED_TRACE(charset);
        Decoder decoder(charset);
        ASSERT_NE(decoder.packedGlyphs(), nullptr);
        const ByteDecoder plain(decoder.packedGlyphs());
        // A writer's entities in place of some bytes: the ASCII ones stop the blocks too.
        const ByteDecoder entities = plain.Replacing({{'&', "&amp;"}, {'<', "&lt;"}, {'"', "&quot;"}, {0x82, "[e]"}});
        EXPECT_EQ(entities.maxBytes(), 6u);
        for (const ByteDecoder *bulkp : {&plain, &entities}) {
        const ByteDecoder &bulk = *bulkp;
        const auto check = [&](const std::vector<uint8_t> &bytes) {
            std::string expected;
            for (const uint8_t b : bytes) {
                if (&bulk == &entities && (b == '&' || b == '<' || b == '"' || b == 0x82))
                    expected += b == '&' ? "&amp;" : b == '<' ? "&lt;" : b == '"' ? "&quot;" : "[e]";
                else decoder.Put(b, expected);
            }
            std::vector<char> out(bulk.maxBytes() * bytes.size() + ByteDecoder::kSlack, '\x55');
            // What follows the run may be read, never taken.
            std::vector<uint8_t> padded(bytes);
            padded.resize(bytes.size() + ByteDecoder::kSlack, 0x82);
            const auto decoded = [&](auto twin) {
                const char *end = bulk.Decode<decltype(twin)>(padded.data(), padded.data() + bytes.size(), out.data());
                return std::string(out.data(), static_cast<std::size_t>(end - out.data()));
            };
            ASSERT_EQ(decoded(scan::Plain{}), expected) << bytes.size() << " bytes, plain";
#if defined(__SSE2__)
            ASSERT_EQ(decoded(scan::Sse2{}), expected) << bytes.size() << " bytes, SSE2";
#endif
        };
        for (int b = 0; b < 256; ++b)
            for (std::size_t at = 0; at < 40; ++at) {
                std::vector<uint8_t> bytes(40, 'a');
                bytes[at] = static_cast<uint8_t>(b);
                check(bytes);
            }
        uint32_t seed = 7;
        for (std::size_t n = 0; n < 70; ++n)
            for (int round = 0; round < 20; ++round) {
                std::vector<uint8_t> bytes(n);
                for (uint8_t &b : bytes) {
                    seed = seed * 1103515245u + 12345u;
                    // Mostly printable ASCII, as running text is.
                    const uint32_t r = seed >> 16;
                    b = static_cast<uint8_t>(r % 8 == 0 ? r >> 3 : 0x20 + (r >> 3) % 95);
                }
                check(bytes);
            }
        }
    }
}

// What no document text carries becomes U+FFFD: a whole sequence that is a character but an
// unwanted one (a control, a noncharacter) as one, bytes that are no character one each.
TEST(Decoder, SanitizeReplacesWholeUnwantedCharactersOnceAndBrokenBytesEach) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"two, three and four bytes, up to U+10FFFD, pass", "\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBD", "\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBD"},
        {"a C1 control", "a\xC2\x85" "b", "a" + r + "b"},
        {"noncharacters", "\xEF\xB7\x90\xEF\xBF\xBE\xF4\x8F\xBF\xBF", r + r + r},
        {"an overlong form, two bytes", "\xC0\xAF", r + r},
        {"an overlong form, three bytes", "\xE0\x80\xAF", r + r + r},
        {"an overlong form, four bytes", "\xF0\x8F\xBF\xBF", r + r + r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"a lead byte cut off, then a character", "\xE2\x82" "A", r + r + "A"},
        {"a stray continuation byte and a byte no sequence starts with", "\x80\xFF", r + r},
    };
    for (const auto &c : cases) {
        std::string s = "kept" + c.in;
        Sanitize(s, 4);
        EXPECT_EQ(s, "kept" + c.out) << c.what;
    }
}

TEST(Utf8, DecodesWholeSequencesAndSaysWhichAreCharacters) {
    const struct {
        const char *what;
        std::string bytes;
        char32_t codePoint;
        int size; // 0: not a whole sequence
        bool wellFormed;
    } cases[] = {
        {"ASCII", "A\x80", U'A', 1, true},
        {"a zero byte", std::string(1, '\0'), 0, 1, true},
        {"two bytes, the least", "\xC2\x80", 0x80, 2, true},
        {"two bytes, the most", "\xDF\xBF", 0x7FF, 2, true},
        {"three bytes, the least", "\xE0\xA0\x80", 0x800, 3, true},
        {"three bytes, the most", "\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"four bytes, the least", "\xF0\x90\x80\x80", 0x10000, 4, true},
        {"four bytes, U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"what follows the sequence is not read", "\xC3\xA9\x80\x80", 0xE9, 2, true},
        {"overlong, two bytes", "\xC1\xBF", 0x7F, 2, false},
        {"overlong, three bytes", "\xE0\x82\xA0", 0xA0, 3, false},
        {"overlong, four bytes", "\xF0\x82\x82\xAC", 0x20AC, 4, false},
        {"the first surrogate", "\xED\xA0\x80", 0xD800, 3, false},
        {"the last surrogate", "\xED\xBF\xBF", 0xDFFF, 3, false},
        {"just below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0x110000, 4, false},
        {"a lead byte of 0xF5 to 0xF7", "\xF7\xBF\xBF\xBF", 0x1FFFFF, 4, false},
        {"a continuation byte alone", "\x80", 0, 0, false},
        {"0xF8 to 0xFF start nothing", "\xF8\x80\x80\x80\x80", 0, 0, false},
        {"cut short by the end", "\xE2\x82", 0, 0, false},
        {"broken off by a byte that does not continue it", "\xF0\x9F\x98" "A", 0, 0, false},
    };
    for (const auto &c : cases) {
        const Utf8Sequence u = DecodeUtf8(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(u.size, c.size) << c.what;
        EXPECT_EQ(u.wellFormed, c.wellFormed) << c.what;
        if (c.size != 0) {
            EXPECT_EQ(u.codePoint, c.codePoint) << c.what;
        }
    }
}

// ---- Scanning sixteen bytes at a time -------------------------------------------------------------

// A test of the scan on blocks, as the twins make it, and which bytes it should flag.
struct BlockTest {
    const char *what;
    bool (*flags)(uint8_t);
    // The mask, whether any and how many, of the block at p and of the word of its first eight bytes.
    std::function<std::array<unsigned, 6>(const uint8_t *)> plain, sse2;
};

template <class S, class F> std::array<unsigned, 6> Flagged(F test, const uint8_t *p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const auto block = test(S{}, S::Load(p)), low = test(S{}, S::FromWord(word));
    return {S::Mask(block), S::Any(block), S::Count(block), S::Mask(low), S::Any(low), S::Count(low)};
}

template <class F> BlockTest Test(const char *what, bool (*flags)(uint8_t), F test) {
    BlockTest t{what, flags, [test](const uint8_t *p) { return Flagged<scan::Plain>(test, p); }, {}};
#if defined(__SSE2__)
    t.sse2 = [test](const uint8_t *p) { return Flagged<scan::Sse2>(test, p); };
#endif
    return t;
}

std::vector<BlockTest> BlockTests() {
    return {
        Test("a blank", [](uint8_t b) { return b == ' '; }, [](auto s, auto v) { return decltype(s)::Equal(v, ' '); }),
        Test("a zero byte", [](uint8_t b) { return b == 0; }, [](auto s, auto v) { return decltype(s)::Equal(v, 0); }),
        Test("byte 0xFF", [](uint8_t b) { return b == 0xFF; },
             [](auto s, auto v) { return decltype(s)::Equal(v, decltype(s)::Splat(0xFF)); }),
        Test("0x80 or 0x7F", [](uint8_t b) { return b == 0x80 || b == 0x7F; },
             [](auto s, auto v) { return decltype(s)::Equal(v, 0x80) | decltype(s)::Equal(v, 0x7F); }),
        Test("'[' to '`'", [](uint8_t b) { return b >= '[' && b <= '`'; },
             [](auto s, auto v) { return decltype(s)::template InRange<'[', '`'>(v); }),
        Test("0x7E to 0x81, across the top bit", [](uint8_t b) { return b >= 0x7E && b <= 0x81; },
             [](auto s, auto v) { return decltype(s)::template InRange<0x7E, 0x81>(v); }),
        Test("0x90 to 0xFF", [](uint8_t b) { return b >= 0x90; },
             [](auto s, auto v) { return decltype(s)::template InRange<0x90, 0xFF>(v); }),
        Test("0x10 to 0x90, a range of 0x81", [](uint8_t b) { return b >= 0x10 && b <= 0x90; },
             [](auto s, auto v) { return decltype(s)::template InRange<0x10, 0x90>(v); }),
        Test("every byte", [](uint8_t) { return true; }, [](auto s, auto v) { return decltype(s)::template InRange<0, 0xFF>(v); }),
        Test("byte 0x41 as a range of one", [](uint8_t b) { return b == 0x41; },
             [](auto s, auto v) { return decltype(s)::template InRange<0x41, 0x41>(v); }),
        Test("not printable ASCII", [](uint8_t b) { return b < 0x20 || b > 0x7E; },
             [](auto s, auto v) { return decltype(s)::NotPrintableAscii(v); }),
        Test("a continuation byte", [](uint8_t b) { return b >= 0x80 && b <= 0xBF; },
             [](auto s, auto v) { return decltype(s)::Continuation(v); }),
        Test("a continuation byte that is 0x80 to 0x9F", [](uint8_t b) { return b >= 0x80 && b <= 0x9F; },
             [](auto s, auto v) { return decltype(s)::Continuation(v) & decltype(s)::template InRange<0, 0x9F>(v); }),
    };
}

// Both twins flag exactly the bytes each test names: every byte value at every position of a
// block among bytes of several kinds, and every pair of byte values side by side where a borrow or
// a carry of the plain twin might cross from one byte into the next (within a word and from one
// word into the other); the word of a block's first eight bytes the same.
TEST(Scan, BothTwinsFlagExactlyTheBytesEachTestNames) {
    const std::vector<BlockTest> tests = BlockTests();
    uint8_t block[16];
    const auto check = [&] {
        for (const BlockTest &t : tests) {
            // The word's block is its eight bytes and eight zero bytes.
            unsigned mask = 0, low = 0;
            for (int i = 0; i < 16; ++i) {
                if (t.flags(block[i])) mask |= 1u << i;
                if (t.flags(i < 8 ? block[i] : 0)) low |= 1u << i;
            }
            const auto count = [](unsigned m) { return static_cast<unsigned>(std::popcount(m)); };
            const std::array<unsigned, 6> expected = {mask, mask != 0, count(mask), low, low != 0, count(low)};
            ASSERT_EQ(t.plain(block), expected) << t.what << ", plain, block " << ::testing::PrintToString(block);
            if (t.sse2) {
                ASSERT_EQ(t.sse2(block), expected) << t.what << ", SSE2, block " << ::testing::PrintToString(block);
            }
        }
    };
    for (const uint8_t filler : {0x00, 0x20, 0x61, 0x7F, 0x80, 0xBF, 0xC0, 0xFF})
        for (int at = 0; at < 16; ++at)
            for (int b = 0; b < 256; ++b) {
                std::memset(block, filler, sizeof block);
                block[at] = static_cast<uint8_t>(b);
                check();
            }
    for (const int at : {0, 7, 14})
        for (int pair = 0; pair < 65536; ++pair) {
            std::memset(block, 'a', sizeof block);
            block[at] = static_cast<uint8_t>(pair);
            block[at + 1] = static_cast<uint8_t>(pair >> 8);
            check();
        }
}

// The counts over texts of every length around the block sizes (the blocks of sixteen, the words
// of eight and four, the last few), with each twin: every byte value at every position, and the
// longest start that fits in each number of columns of random text.
TEST(Scan, ColumnsAndTheirEndsAreTheSameWithEachTwin) {
    const auto continuations = [](const std::string &t) {
        std::size_t n = 0;
        for (const char c : t) n += (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        return n;
    };
    // Where the character after the first n columns starts; null when there are fewer.
    const auto columnsEnd = [](const std::string &t, std::size_t n) -> const char * {
        std::size_t leads = 0;
        for (std::size_t i = 0; i < t.size(); ++i)
            if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && leads++ == n) return t.data() + i;
        return leads >= n ? t.data() + t.size() : nullptr;
    };
    const auto check = [&](auto twin, const std::string &t) {
        using S = decltype(twin);
        const char *p = t.data(), *end = p + t.size();
        ASSERT_EQ(Continuations<S>(p, end), continuations(t)) << ::testing::PrintToString(t);
        ASSERT_EQ(Columns<S>(p, end), t.size() - continuations(t)) << ::testing::PrintToString(t);
        for (std::size_t n = 0; n <= t.size() + 1; ++n)
            ASSERT_EQ(ColumnsEnd<S>(p, end, n), columnsEnd(t, n)) << n << " columns of " << ::testing::PrintToString(t);
    };
    const auto both = [&](const std::string &t) {
        check(scan::Plain{}, t);
#if defined(__SSE2__)
        check(scan::Sse2{}, t);
#endif
    };
    for (std::size_t size = 0; size <= 40; ++size)
        for (std::size_t at = 0; at < size; ++at)
            for (int b = 0; b < 256; ++b)
                for (const char *filler : {"a", "\xC3\xA9"}) {
                    std::string t;
                    while (t.size() < size) t += filler;
                    t.resize(size);
                    t[at] = static_cast<char>(b);
                    const char *p = t.data();
                    ASSERT_EQ(Continuations<scan::Plain>(p, p + size), continuations(t));
#if defined(__SSE2__)
                    ASSERT_EQ(Continuations<scan::Sse2>(p, p + size), continuations(t));
#endif
                }
    uint32_t seed = 11;
    for (std::size_t size = 0; size < 70; ++size)
        for (int round = 0; round < 20; ++round) {
            std::string t(size, ' ');
            for (char &c : t) {
                seed = seed * 1103515245u + 12345u;
                // Letters of one to four bytes, and now and then a stray byte.
                const uint32_t r = seed >> 16;
                c = static_cast<char>(r % 3 == 0 ? 0x80 + (r >> 2) % 64 : r % 3 == 1 ? 0xC0 + (r >> 2) % 64 : 0x20 + (r >> 2) % 95);
            }
            both(t);
        }
    // The prefix in bytes the text writer cuts at: all of a text with fewer columns.
    EXPECT_EQ(FittingBytes("ab\xC3\xA9" "cd", 3), 4u);
    EXPECT_EQ(FittingBytes("ab\xC3\xA9", 9), 4u);
    EXPECT_EQ(FittingBytes("\x80\x80" "ab", 0), 2u) << "continuation bytes at the start are no column";
}

} // namespace
} // namespace qxvw3::hosttest
