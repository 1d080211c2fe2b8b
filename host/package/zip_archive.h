// A zip archive for OpenDocument and EPUB packages, built with libzip in memory and written out
// whole to an Output (libzip goes back to each entry's local header once its data is written, so
// it cannot write to a pipe or a terminal itself).
//
// The archive is reproducible: entries come in the order they were added, every one with the
// same modification time, no extra fields, and libzip's deflate of the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/output/output.h"

namespace qxvw3::package {

// A time as the zip headers hold it, in UTC: 2-second steps from 1980 to 2107; times outside are
// clamped to those ends.
struct DosTime {
    uint16_t time; // hours << 11 | minutes << 5 | seconds / 2
    uint16_t date; // (year - 1980) << 9 | month << 5 | day
};
DosTime ToDosTime(int64_t seconds);

class ZipArchive {
  public:
    // seconds: the entries' modification time, seconds since the epoch.
    explicit ZipArchive(int64_t seconds);

    // Adds an entry after the ones added before. stored: not compressed (the "mimetype" entry
    // that both package formats put first, so that the type can be read at a fixed offset).
    void Add(std::string name, std::string data, bool stored = false);

    // Builds the archive and writes it to out. progress, when given, hears the fraction done
    // (0 to 1) while libzip compresses. Throws host::OutputError with libzip's message; the
    // entries are kept, so that it may be called again.
    void WriteTo(host::Output &out, const std::function<void(double)> &progress = {}) const;

    // The entries' bytes before compression.
    uint64_t size() const { return size_; }

  private:
    struct Entry {
        std::string name;
        std::string data;
        bool stored;
    };
    DosTime time_;
    std::vector<Entry> entries_;
    uint64_t size_ = 0;
};

} // namespace qxvw3::package
