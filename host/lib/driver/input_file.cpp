/*
 * Gives the module one document through a table of read, seek and tell callbacks, where 0 means
 * success and 1 failure. Open keeps a regular file's descriptor and reads from it on demand; pipes
 * and other non-regular inputs are first drained into memory, so that they can be seeked too. Both
 * kinds share one 32-bit position, which Read advances and Seek sets. ReadAhead wraps these
 * callbacks in a second table with its own position and a buffered window, so that small reads
 * need not each reach the file.
 */
#include "lib/driver/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/error.h"

namespace qxvw3::host {

namespace {

std::string TooLarge(const std::string &name, uint64_t size) {
    return name + ": too large (" + std::to_string(size) +
           " bytes); the module's file positions are 32-bit, so a document can have at most 4294967294 bytes";
}

} // namespace

InputFile::InputFile(std::string name, int fd, std::vector<uint8_t> bytes, uint32_t size)
    : name_(std::move(name)), fd_(fd), bytes_(std::move(bytes)), size_(size) {
    handle_.base.unused1 = nullptr;
    // The callbacks get only the address of base and cast it back to Handle to reach self, so the
    // object must stay at the address where it was constructed.
    handle_.base.Read = &InputFile::Read;
    handle_.base.unused3 = nullptr;
    handle_.base.Seek = &InputFile::Seek;
    handle_.base.Tell = &InputFile::Tell;
    handle_.self = this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<InputFile> InputFile::Open(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Kept because close may overwrite errno before the message is built.
        const int e = errno;
        ::close(fd);
        throw InputError("cannot open " + path + ": " + std::strerror(e));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw InputError(path + ": is a directory");
    }
    // A pipe or terminal has no usable st_size, so its length is known only after reading to the
    // end.
    if (!S_ISREG(st.st_mode)) {
        std::unique_ptr<InputFile> file;
        try {
            file = ReadAll(fd, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        file->device_ = st.st_dev;
        file->inode_ = st.st_ino;
        file->mtime_ = st.st_mtime;
        return file;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxSize) {
        ::close(fd);
        throw InputError(TooLarge(path, static_cast<uint64_t>(st.st_size)));
    }
    // From here the object owns the descriptor and its destructor closes it. The length is taken
    // once, so bytes appended to the file later are not read.
    std::unique_ptr<InputFile> file(new InputFile(path, fd, {}, static_cast<uint32_t>(st.st_size)));
    file->device_ = st.st_dev;
    file->inode_ = st.st_ino;
    file->mtime_ = st.st_mtime;
    return file;
}

// The descriptor stays the caller's to close, also when this throws.
std::unique_ptr<InputFile> InputFile::ReadAll(int fd, const std::string &name) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> block(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw InputError("cannot read " + name + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        // Tested before each append, so endless input stops at the limit instead of filling
        // memory.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxSize)
            throw InputError(TooLarge(name, bytes.size() + static_cast<std::size_t>(n)));
        bytes.insert(bytes.end(), block.begin(), block.begin() + n);
    }
    return FromBytes(std::move(bytes), name);
}

std::unique_ptr<InputFile> InputFile::FromBytes(std::vector<uint8_t> bytes, const std::string &name) {
    if (bytes.size() > kMaxSize) throw InputError(TooLarge(name, bytes.size()));
    // Taken before the move: arguments have no fixed evaluation order, so a size() beside the move
    // could see an emptied vector.
    const auto size = static_cast<uint32_t>(bytes.size());
    return std::unique_ptr<InputFile>(new InputFile(name, -1, std::move(bytes), size));
}

// Works with explicit offsets and leaves position_ alone, so a call does not disturb the module's
// reading.
std::vector<uint8_t> InputFile::Prefix(std::size_t max) const {
    const std::size_t want = std::min<std::size_t>(max, size_);
    if (fd_ < 0) return {bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(want)};
    std::vector<uint8_t> bytes(want);
    std::size_t done = 0;
    while (done < want) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, want - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw InputError("cannot read " + name_ + ": " + std::strerror(errno));
        }
        if (n == 0) break; // the file shrank
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

int32_t InputFile::Read(HostFile *file, void *buffer, uint32_t count, uint32_t *got) {
    InputFile &f = *reinterpret_cast<Handle *>(file)->self;
    *got = 0;
    // Seek accepts positions past the end, so this test also keeps the subtraction below from
    // wrapping. With size 100, position 90 and count 50, want is 10.
    if (f.position_ >= f.size_) return 0;
    const uint32_t want = std::min(count, f.size_ - f.position_);
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    if (f.fd_ < 0) {
        std::memcpy(out, f.bytes_.data() + f.position_, want);
        done = want;
    } else {
        while (done < want) {
            const ssize_t n = ::pread(f.fd_, out + done, want - done, static_cast<off_t>(f.position_) + done);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The module sees only the 1; the cause is kept here. position_ has not moved,
                // even if earlier passes filled part of the buffer.
                f.readErrno_ = errno;
                return 1;
            }
            if (n == 0) break; // the file shrank: what is missing reads as the end
            done += static_cast<uint32_t>(n);
        }
    }
    f.position_ += done;
    *got = done;
    return 0;
}

int32_t InputFile::Seek(HostFile *file, int32_t origin, uint32_t position) {
    InputFile &f = *reinterpret_cast<Handle *>(file)->self;
    // Origins 1 and 2 take the offset as signed: 0xFFFFFFFF from the end of a 100-byte file gives
    // 99. The 64-bit sum lets out-of-range targets be refused rather than wrapped, with the
    // position unchanged.
    int64_t target = 0;
    switch (origin) {
    case 0: target = position; break;
    case 1: target = int64_t{f.position_} + static_cast<int32_t>(position); break;
    case 2: target = int64_t{f.size_} + static_cast<int32_t>(position); break;
    default: return 1;
    }
    if (target < 0 || target > int64_t{0xFFFFFFFF}) return 1;
    f.position_ = static_cast<uint32_t>(target);
    return 0;
}

int32_t InputFile::Tell(HostFile *file, uint32_t *position) {
    *position = reinterpret_cast<Handle *>(file)->self->position_;
    return 0;
}

InputFile::ReadAhead::ReadAhead(InputFile &file)
    : base_{file.host()->unused1, &Read, file.host()->unused3, &Seek, &Tell}, file_(file.host()) {}

// The module calls back with the address of base_, which is the object's own.
InputFile::ReadAhead &InputFile::ReadAhead::Self(HostFile *f) {
    static_assert(std::is_standard_layout_v<ReadAhead> && offsetof(ReadAhead, base_) == 0);
    return *reinterpret_cast<ReadAhead *>(f);
}

// Serves the request piecewise from the window. With a window of 500 bytes at 1000, a read of 200
// at 1400 copies 100 bytes from offset 400, then refills at 1500 for the rest.
int32_t InputFile::ReadAhead::Read(HostFile *f, void *buffer, uint32_t count, uint32_t *got) {
    ReadAhead &r = Self(f);
    auto *out = static_cast<uint8_t *>(buffer);
    const uint32_t from = r.position_;
    uint32_t done = 0;
    while (done < count) {
        if (!r.filled_ || r.position_ < r.start_ || r.position_ - r.start_ >= r.length_) {
            // A failed read may leave window_ partly overwritten, so it counts as empty until the
            // refill succeeds.
            r.filled_ = false;
            uint32_t n = 0;
            if (r.file_->Seek(r.file_, 0, r.position_) != 0 || r.file_->Read(r.file_, r.window_, kWindow, &n) != 0) {
                // As the file answers a failed read: nothing came, the position stays.
                r.position_ = from;
                *got = 0;
                return 1;
            }
            if (n == 0) break; // the end
            r.start_ = r.position_;
            r.length_ = n;
            r.filled_ = true;
        }
        const uint32_t offset = r.position_ - r.start_;
        const uint32_t n = std::min(count - done, r.length_ - offset);
        std::memcpy(out + done, r.window_ + offset, n);
        done += n;
        r.position_ += n;
    }
    *got = done;
    return 0;
}

// The file's own seek, from the module's position.
int32_t InputFile::ReadAhead::Seek(HostFile *f, int32_t origin, uint32_t position) {
    ReadAhead &r = Self(f);
    // The file's own position is wherever the last refill left it, so it is first aligned with the
    // module's, or origin 1 would count from the wrong place. The window is kept: Read checks
    // whether the new position falls inside it.
    if (r.file_->Seek(r.file_, 0, r.position_) != 0) return 1;
    const int32_t result = r.file_->Seek(r.file_, origin, position);
    if (result == 0) r.file_->Tell(r.file_, &r.position_);
    return result;
}

int32_t InputFile::ReadAhead::Tell(HostFile *f, uint32_t *position) {
    *position = Self(f).position_;
    return 0;
}

} // namespace qxvw3::host
