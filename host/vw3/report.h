// What a run tells of each file it saw: one JSON object a line (JSON Lines), and the counts of
// the summary on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vw3 {

enum class Status { kConverted, kSkipped, kFailed, kUpToDate };

const char *StatusName(Status status); // "converted", "skipped", "failed", "up-to-date"

struct Record {
    std::string path;                 // as shown in messages
    std::optional<uint64_t> size;     // unknown when the file could not be opened
    std::string sha256;               // lowercase hex; "" when not read
    const char *detection = nullptr;  // "certain", "likely", "none"; null when not judged
    Status status = Status::kFailed;
    std::string output;               // the file written, or "-" for standard output; "" for none
    std::optional<uint64_t> pages;    // converted only
    std::optional<uint64_t> unmapped; // converted only: characters the charset could not map
    std::string reason;               // skipped: why
    std::string error;                // failed: the message
    uint64_t ms = 0;
};

// The record as one line of JSON, ending in a newline. A name that is not UTF-8 (a DOS name
// copied byte for byte) has U+FFFD for each byte that is not.
std::string JsonLine(const Record &record);

// Counts of the statuses, for the closing summary.
struct Tally {
    uint64_t converted = 0, skipped = 0, failed = 0, upToDate = 0;
    void Add(Status status);
    // "12 converted, 3 up to date, 2 skipped, 1 failed" (up to date only when there are any).
    std::string Summary() const;
};

// SHA-256 of a file on disk, lowercase hex; "" when it cannot be read.
std::string Sha256OfFile(const std::string &path);
std::string Sha256OfBytes(const uint8_t *bytes, std::size_t size);

} // namespace vw3
