// The host's file objects: a HostFile over a file on disk and one over bytes in memory.
//
// Both keep their own 32-bit read position, as the HostFile contract has it: Read delivers from
// there and moves it on, Seek sets it (origin 0 from the start, 1 from the current position,
// 2 from the end), Tell reports it. Positions beyond the end are allowed; a Read there gives 0
// bytes. The document's length is fixed when the file is opened, so that the end the module
// meets and the length the driver compares with agree even if the file changes meanwhile.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "qxvw3.h"

namespace qxvw3::host {

class InputFile {
  public:
    // The largest document: positions are 32-bit, and the end of the document shows as a stream
    // position beyond the length, so the length must leave room for length + 1.
    static constexpr uint64_t kMaxSize = 0xFFFFFFFEu;

    // Opens a file on disk. A regular file is read on demand with pread; anything else that can
    // be read (a pipe, a character device) is read fully into memory. Throws InputError for a
    // file that cannot be opened, a directory, or a document of 4 GiB or more.
    static std::unique_ptr<InputFile> Open(const std::string &path);
    // Reads a descriptor (standard input) to its end; name is used in messages.
    static std::unique_ptr<InputFile> ReadAll(int fd, const std::string &name);
    static std::unique_ptr<InputFile> FromBytes(std::vector<uint8_t> bytes, const std::string &name);

    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    HostFile *host() { return &handle_.base; }
    // The file as a conversion's module reads it: through a window of its own (see below).
    class ReadAhead;
    uint32_t size() const { return size_; }
    // Where the module's reads stand (the HostFile's position), for a progress line.
    uint32_t position() const { return position_; }
    const std::string &name() const { return name_; }

    // The first bytes of the document, at most max of them, read without moving the read
    // position (for judging what the file is before it is converted). Throws InputError when the
    // disk file cannot be read.
    std::vector<uint8_t> Prefix(std::size_t max) const;

    // Set when a read of the disk file failed; the module saw the end of the file there.
    bool readFailed() const { return readErrno_ != 0; }
    int readErrno() const { return readErrno_; }

    // The file's identity on disk (both 0 for bytes in memory and standard input).
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    // Its modification time in seconds since the epoch (0 for bytes in memory and standard input).
    int64_t mtime() const { return mtime_; }

  private:
    InputFile(std::string name, int fd, std::vector<uint8_t> bytes, uint32_t size);

    // The module sees only 'base'; 'self' leads the routines back to this object, from the address
    // of base, which is the Handle's own.
    struct Handle {
        HostFile base;
        InputFile *self;
    };
    static_assert(std::is_standard_layout_v<Handle> && offsetof(Handle, base) == 0);

    static int32_t Read(HostFile *file, void *buffer, uint32_t count, uint32_t *got);
    static int32_t Seek(HostFile *file, int32_t origin, uint32_t position);
    static int32_t Tell(HostFile *file, uint32_t *position);

    Handle handle_{};
    std::string name_;
    int fd_ = -1; // -1: the document is in bytes_
    std::vector<uint8_t> bytes_;
    uint32_t size_ = 0;
    uint32_t position_ = 0;
    int readErrno_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int64_t mtime_ = 0;
};

// The module reads its file in blocks of 2048 bytes, twice over (the pre-scan of the rulers,
// then the conversion), and seeks back at chunk starts: through a window of 64 KiB a disk file
// costs one read call where it would cost thirty-two. It answers as the file does: the same
// bytes, a whole block wherever the file has one, 0 bytes at the end, positions and seeks as
// the file's own. Only a read error may show earlier: one anywhere in the window fails the block
// that fills it (the module reads every byte to the end, so it meets the error all the same).
// It keeps a position of its own and sets the file's before each read of the file, so that each
// conversion over the same file has its own.
class InputFile::ReadAhead {
  public:
    explicit ReadAhead(InputFile &file);
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    HostFile *host() { return &base_; }

  private:
    static constexpr uint32_t kWindow = 64 * 1024;

    static ReadAhead &Self(HostFile *f);
    static int32_t Read(HostFile *f, void *buffer, uint32_t count, uint32_t *got);
    static int32_t Seek(HostFile *f, int32_t origin, uint32_t position);
    static int32_t Tell(HostFile *f, uint32_t *position);

    HostFile base_;  // first member: the module sees only this
    HostFile *file_; // the file's own
    uint32_t position_ = 0;
    uint32_t start_ = 0, length_ = 0; // the window holds the file's bytes [start_, start_ + length_)
    bool filled_ = false;
    uint8_t window_[kWindow];
};

} // namespace qxvw3::host
