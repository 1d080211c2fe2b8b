/*
 * Turns what a run learned of one file into a line of JSON, counts statuses for the closing
 * summary, and computes SHA-256 digests in the form a record holds. Both digest functions take the
 * same path: NewDigest starts an OpenSSL context, the data is fed to it, and Hex finishes it. A
 * failure at any of these steps gives an empty string, which JsonLine writes as null.
 */
#include "vw3/report.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

namespace vw3 {

namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest NewDigest() {
    Digest d(EVP_MD_CTX_new());
    if (d != nullptr && EVP_DigestInit_ex(d.get(), EVP_sha256(), nullptr) != 1) d.reset();
    return d;
}

// Finishes the context, so it takes no more data afterwards. Each byte gives two digits, high half
// first: 0x3f becomes "3f", and the 32 bytes of SHA-256 become 64 characters.
std::string Hex(EVP_MD_CTX *d) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(d, sum, &n) != 1) return {};
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        hex += kDigits[sum[i] >> 4];
        hex += kDigits[sum[i] & 15];
    }
    return hex;
}

} // namespace

const char *StatusName(Status status) {
    switch (status) {
    case Status::kConverted: return "converted";
    case Status::kSkipped: return "skipped";
    case Status::kFailed: return "failed";
    case Status::kUpToDate: return "up-to-date";
    }
    return "failed";
}

std::string JsonLine(const Record &r) {
    nlohmann::ordered_json j;
    j["path"] = r.path;
    // An empty file still has a size: an optional holding 0 is written as 0, and only an absent
    // one as null.
    j["size"] = r.size ? nlohmann::ordered_json(*r.size) : nullptr;
    j["sha256"] = r.sha256.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.sha256);
    j["detection"] = r.detection == nullptr ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.detection);
    j["status"] = StatusName(r.status);
    j["output"] = r.output.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.output);
    j["pages"] = r.pages ? nlohmann::ordered_json(*r.pages) : nullptr;
    j["unmapped"] = r.unmapped ? nlohmann::ordered_json(*r.unmapped) : nullptr;
    j["reason"] = r.reason.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.reason);
    j["error"] = r.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.error);
    j["ms"] = r.ms;
    // Indent -1 keeps the object on one line, and newlines inside strings are escaped, so the one
    // appended here is the only one. Without the replace handler, dump would throw on a string
    // that is not UTF-8.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void Tally::Add(Status status) {
    switch (status) {
    case Status::kConverted: ++converted; break;
    case Status::kSkipped: ++skipped; break;
    case Status::kFailed: ++failed; break;
    case Status::kUpToDate: ++upToDate; break;
    }
}

std::string Tally::Summary() const {
    std::string s = std::to_string(converted) + " converted, ";
    if (upToDate != 0) s += std::to_string(upToDate) + " up to date, ";
    return s + std::to_string(skipped) + " skipped, " + std::to_string(failed) + " failed";
}

std::string Sha256OfFile(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    Digest d = NewDigest();
    std::vector<unsigned char> buffer(1 << 16);
    bool ok = d != nullptr;
    // Only the end of the file leaves this loop with ok still true. An empty file therefore gets
    // the digest of no bytes, not "".
    while (ok) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal came before any data was read; nothing is lost by reading again.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        ok = EVP_DigestUpdate(d.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    return ok ? Hex(d.get()) : std::string();
}

std::string Sha256OfBytes(const uint8_t *bytes, std::size_t size) {
    Digest d = NewDigest();
    if (d == nullptr || EVP_DigestUpdate(d.get(), bytes, size) != 1) return {};
    return Hex(d.get());
}

} // namespace vw3
