// Where a renderer writes: a buffered byte sink over a file descriptor, a file on disk, nothing,
// or a string. Write errors are kept, not thrown, so that a renderer called from inside the module
// never unwinds through it; Finish and Close report them.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace qxvw3::host {

class Output {
  public:
    virtual ~Output() = default;
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // The common case, a write that fits what is left of the buffer, is a copy and an add.
    void Write(std::string_view s) {
        if (s.size() <= capacity_ - used_) {
            if (!s.empty()) std::memcpy(buffer_.get() + used_, s.data(), s.size());
            used_ += s.size();
        } else {
            WriteLong(s);
        }
    }
    void Put(char c) {
        if (used_ >= capacity_) Make();
        buffer_[used_++] = c;
    }
    void Repeat(char c, std::size_t n) {
        while (n > 0) {
            if (used_ >= capacity_) Make();
            const std::size_t k = n < capacity_ - used_ ? n : capacity_ - used_;
            std::memset(buffer_.get() + used_, static_cast<unsigned char>(c), k);
            used_ += k;
            n -= k;
        }
    }
    // Room for n bytes (at most kRoom) at the buffer's end, for text made in place; Commit(end)
    // keeps what was made there, up to end.
    static constexpr std::size_t kRoom = std::size_t{1} << 16;
    char *Room(std::size_t n) {
        if (n > capacity_ - used_) Make();
        return buffer_.get() + used_;
    }
    void Commit(const char *end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
    // Flushes; false after any write error (see error()).
    bool Finish() {
        Drain();
        return error_.empty();
    }
    // Ends the output: flushes, closes what the output owns and, for a file being replaced, puts
    // the new file in place. False after any error. An output destroyed without a successful
    // Close is abandoned: a file it was to replace keeps its old content.
    virtual bool Close() { return Finish(); }
    const std::string &error() const { return error_; }

  protected:
    // Writes all of it or records an error.
    virtual void Emit(const char *data, std::size_t size) = 0;
    void Fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }

  private:
    static constexpr std::size_t kBuffer = kRoom;
    void Drain() {
        if (used_ != 0) Emit(buffer_.get(), used_);
        used_ = 0;
    }
    // A write that does not fit: what is buffered goes first, then the text is buffered, or
    // written straight through when it would fill the buffer alone.
    [[gnu::noinline]] void WriteLong(std::string_view s) {
        Make();
        if (s.size() >= kBuffer) {
            Emit(s.data(), s.size());
        } else {
            std::memcpy(buffer_.get(), s.data(), s.size());
            used_ = s.size();
        }
    }
    // Makes room: drains a full buffer, or allocates it at the first write (an output that is
    // opened and never written costs no buffer, and opening one does no more than before).
    // Out of line: the common writes around it stay short.
    [[gnu::noinline]] void Make() {
        if (buffer_ == nullptr) {
            buffer_.reset(new char[kBuffer]);
            capacity_ = kBuffer;
        }
        Drain();
    }
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0; // kBuffer once buffer_ is there
    std::size_t used_ = 0;
    std::string error_;
};

// Writes to a descriptor; owns it when told so. name is used in error messages.
class FdOutput : public Output {
  public:
    FdOutput(int fd, std::string name, bool owned);
    ~FdOutput() override;
    // Flushes, closes an owned descriptor; false on any error.
    bool Close() override;

  protected:
    void Emit(const char *data, std::size_t size) override;

  private:
    int fd_;
    std::string name_;
    bool owned_;
};

// Opens the file at path for writing, so that a failed write destroys nothing:
//
//  - a regular file (new, or existing with one link; a symbolic link is followed to it) is written
//    to a temporary file in its directory, which Close renames over it once everything is
//    written; the old file keeps its content until then, and the new one takes its mode (and, as
//    far as the process may, its owner);
//  - a file this process already holds as standard output or error (same device and inode, or
//    /dev/stdout, /dev/stderr, /dev/fd/N) is written through that descriptor, so that a shell's
//    redirection, appending or not, is kept;
//  - anything else that is not a directory (a device, a FIFO, a terminal, a regular file with
//    several hard links, which a rename would split) is written in place.
//
// Nothing is ever removed but the temporary file. Throws OutputError naming path.
std::unique_ptr<Output> OpenOutputFile(const std::string &path);

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE (where not ignored) remove the temporary files of the outputs
// being written before they end the process, as they would have. For a tool's main.
void RemoveTemporaryFilesOnSignals();

class NullOutput : public Output {
  protected:
    void Emit(const char *, std::size_t) override {}
};

class StringOutput : public Output {
  public:
    std::string &text() {
        Finish();
        return text_;
    }

  protected:
    void Emit(const char *data, std::size_t size) override { text_.append(data, size); }

  private:
    std::string text_;
};

} // namespace qxvw3::host
