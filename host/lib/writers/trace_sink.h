// The raw call trace: one line per output routine call, its name and its own arguments in
// decimal (the user values are not printed), and "--- chunk" between two VwStreamRead calls:
//
//   OutSection 0            OutChar 65              OutCharKind 46 6        OutSpecial 4 1
//   OutAttr 2 1             OutMark 3               OutIndents 0 2880 0     OutMargins 0 12240
//   OutBreak 1 0            OutLevel 0              --- chunk
#pragma once

#include "lib/output/output.h"
#include "lib/driver/sink.h"

namespace qxvw3::host {

//
// The driver gathers the characters (see TextGathering); their lines are written a run at a time,
// before any other call's (every chunk ends with an OutBreak) and at the end. SetFastPaths(false)
// takes every character as a call; the trace is the same.
class TraceSink : public Sink {
  public:
    explicit TraceSink(Output &out) : out_(out) {}

    void SetFastPaths(bool on) { fast_ = on; }

    void ChunkBoundary() override {
        Flush();
        out_.Write("--- chunk\n");
    }
    void End() override { Flush(); }
    TextGathering *Gathering() override { return fast_ ? &gathering_ : nullptr; }
    void Char(int16_t c) override {
        Flush();
        Line("OutChar", c);
    }
    void CharKind(int16_t c, int32_t kind) override { Line("OutCharKind", c, kind); }
    void Special(int32_t kind, int32_t count) override { Line("OutSpecial", kind, count); }
    void Attr(int32_t attr, int32_t state) override { Line("OutAttr", attr, state); }
    void Mark(int32_t kind) override { Line("OutMark", kind); }
    void Indents(int32_t left, int32_t right, int32_t first) override { Line("OutIndents", left, right, first); }
    void Margins(int32_t left, int32_t right) override { Line("OutMargins", left, right); }
    void Break(int32_t kind, int32_t zero) override { Line("OutBreak", kind, zero); }
    void Section(int32_t kind) override { Line("OutSection", kind); }
    void Level(int32_t level) override { Line("OutLevel", level); }

  private:
    template <typename... Args> void Line(const char *name, Args... args) {
        Flush();
        out_.Write(name);
        (Number(args), ...);
        out_.Put('\n');
    }
    void Number(int64_t v);
    void Flush() {
        if (gathering_.next != run_) WriteRun();
    }
    void WriteRun(); // the gathered characters' lines

    static constexpr std::size_t kRun = 4096;
    bool fast_ = true;
    uint8_t run_[kRun];
    TextGathering gathering_{run_, run_ + kRun};
    Output &out_;
};

// Counts the calls and writes one summary line at the end: the mode that converts without
// output, for timing. Pages are counted as a reader of the text sees them: a page break
// (OutBreak 2, or the page command's OutSpecial 4) starts a page only when something shown
// follows it (a character other than a blank, a page number, a hard space, an empty line or a
// paragraph end of a line that was not only commands). So the OutBreak 2 that ends every
// document starts none, and neither does a page break just before the end.
//
// The driver gathers the characters (see TextGathering); they are counted a run at a time, before
// any other call. SetFastPaths(false) takes every character as a call; the counts are the same.
class CountSink : public Sink {
  public:
    explicit CountSink(Output &out) : out_(out) {}

    void SetFastPaths(bool on) { fast_ = on; }

    void Begin(const DocumentInfo &info) override { name_ = info.name; }
    void ChunkBoundary() override {
        Flush();
        ++chunks_;
    }
    void End() override;
    TextGathering *Gathering() override { return fast_ ? &gathering_ : nullptr; }
    void Char(int16_t c) override {
        Flush();
        ++calls_, ++chars_;
        if (c != 32) Shown();
    }
    void CharKind(int16_t, int32_t) override { Flush(), ++calls_, ++commandChars_, lineCommand_ = true; }
    void Special(int32_t kind, int32_t) override {
        Flush();
        ++calls_;
        if (kind == 4) ++pendingPages_;
        else Shown();
    }
    void Attr(int32_t, int32_t) override { Flush(), ++calls_; }
    void Mark(int32_t) override { Flush(), ++calls_; }
    void Indents(int32_t, int32_t, int32_t) override { Flush(), ++calls_; }
    void Margins(int32_t, int32_t) override { Flush(), ++calls_; }
    void Break(int32_t kind, int32_t) override;
    void Section(int32_t) override { Flush(), ++calls_; }
    void Level(int32_t) override { Flush(), ++calls_; }

  private:
    void Shown() {
        lineShown_ = true;
        pages_ += pendingPages_;
        pendingPages_ = 0;
    }
    // The characters gathered since the last call: each a call, and shown unless a blank.
    void Flush() {
        if (gathering_.next != run_) CountRun();
    }
    void CountRun();

    static constexpr std::size_t kRun = 4096;
    bool fast_ = true;
    uint8_t run_[kRun];
    TextGathering gathering_{run_, run_ + kRun};
    Output &out_;
    std::string name_;
    uint64_t calls_ = 0, chars_ = 0, commandChars_ = 0, paragraphs_ = 0, chunks_ = 1;
    uint64_t pages_ = 1, pendingPages_ = 0;
    bool lineShown_ = false, lineCommand_ = false; // since the last break
};

} // namespace qxvw3::host
