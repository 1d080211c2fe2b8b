/*
 * Writes bytes to a file descriptor until the first failure, which Close reports and the
 * destructor cannot.
 */
#include "lib/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qxvw3::host {

FdOutput::FdOutput(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}

FdOutput::~FdOutput() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

void FdOutput::Emit(const char *data, std::size_t size) {
    if (!error().empty()) return;
    while (size > 0) {
        // A write may take only part: with 4 of 10 bytes taken, the loop goes on with the other 6.
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write " + name_ + ": " + std::strerror(errno));
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool FdOutput::Close() {
    bool ok = Finish();
    if (owned_ && fd_ >= 0) {
        if (::close(fd_) != 0 && ok) {
            Fail("cannot write " + name_ + ": " + std::strerror(errno));
            ok = false;
        }
        // Keeps the destructor from closing a number that may be in use again.
        fd_ = -1;
    }
    return ok;
}

} // namespace qxvw3::host
