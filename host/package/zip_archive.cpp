/*
 * Collects named byte strings and turns them into one zip archive in memory, then copies the
 * finished bytes to an Output in chunks. The constructor fixes one packed time for the entries,
 * Add queues data, and WriteTo hands the queue to libzip. Compression happens when the archive is
 * closed, so nothing reaches the Output until that has succeeded. A failing libzip step ends in
 * Fail, which throws, and the owners in WriteTo release what was built.
 */
#include "package/zip_archive.h"

#include <zip.h>

#include <ctime>
#include <memory>

#include "lib/error.h"

namespace qxvw3::package {

namespace {

// The first and last moments a zip header can hold: 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
constexpr int64_t kDosFirst = 315532800;
constexpr int64_t kDosLast = 4354819198;

// Deflate at zlib's own default. libzip reads 0 as its default, which is level 9: on the XML of
// a package that takes three to four times as long for 0.2 to 7 % smaller entries.
constexpr zip_uint32_t kDeflateLevel = 6;

// The message copies why, so it stays valid after unwinding frees the libzip object that owned the
// text.
[[noreturn]] void Fail(const std::string &what, const char *why) {
    throw host::OutputError("cannot build the package: " + what + ": " + (why != nullptr ? why : "unknown error"));
}

} // namespace

DosTime ToDosTime(int64_t seconds) {
    // Clamping comes before packing because the year has only seven bits, counted from 1980; a
    // year outside would spill or wrap.
    if (seconds < kDosFirst) seconds = kDosFirst;
    if (seconds > kDosLast) seconds = kDosLast;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    DosTime d;
    // Example: 23:59:58 packs to 47104 + 1888 + 29 = 49021; an odd second is rounded down.
    d.time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    d.date = static_cast<uint16_t>((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    return d;
}

ZipArchive::ZipArchive(int64_t seconds) : time_(ToDosTime(seconds)) {}

void ZipArchive::Add(std::string name, std::string data, bool stored) {
    // The size is read before the move below empties data.
    size_ += data.size();
    entries_.push_back({std::move(name), std::move(data), stored});
}

void ZipArchive::WriteTo(host::Output &out, const std::function<void(double)> &progress) const {
    zip_error_t error;
    zip_error_init(&error);
    // The archive's bytes collect in a buffer source that outlives the archive.
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) Fail("memory", zip_error_strerror(&error));
    std::unique_ptr<zip_source_t, void (*)(zip_source_t *)> bufferOwner(buffer, zip_source_free);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) Fail("archive", zip_error_strerror(&error));
    // From here the buffer has two references; without this one, closing the archive would free
    // the bytes still to be read back.
    zip_source_keep(buffer); // zip_close or zip_discard drops the archive's reference, not ours
    std::unique_ptr<zip_t, void (*)(zip_t *)> archiveOwner(archive, zip_discard);

    for (const Entry &e : entries_) {
        // The final 0 leaves the bytes owned by entries_; libzip reads them only at zip_close, so
        // they must stay unchanged until then.
        zip_source_t *source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
        if (source == nullptr) Fail(e.name, zip_strerror(archive));
        // On success the archive owns source; on failure it is still ours to free. A name added
        // twice fails here, since no overwrite flag is given.
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            Fail(e.name, zip_strerror(archive));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, i, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     e.stored ? 0 : kDeflateLevel) != 0 ||
            zip_file_set_dostime(archive, i, time_.time, time_.date, 0) != 0)
            Fail(e.name, zip_strerror(archive));
    }
    // libzip keeps only a pointer to progress, which is valid because the calls come during
    // zip_close below.
    if (progress) {
        zip_register_progress_callback_with_state(
            archive, 0.01,
            [](zip_t *, double fraction, void *hook) { (*static_cast<const std::function<void(double)> *>(hook))(fraction); },
            nullptr, const_cast<std::function<void(double)> *>(&progress));
    }
    // A failed close leaves the archive allocated, so archiveOwner must still hold it here to
    // discard it.
    if (zip_close(archive) != 0) Fail("archive", zip_strerror(archive));
    archiveOwner.release(); // zip_close freed it

    if (zip_source_open(buffer) != 0) Fail("archive", zip_error_strerror(zip_source_error(buffer)));
    char chunk[1 << 16];
    for (;;) {
        const zip_int64_t n = zip_source_read(buffer, chunk, sizeof chunk);
        if (n < 0) {
            zip_source_close(buffer);
            Fail("archive", zip_error_strerror(zip_source_error(buffer)));
        }
        // Zero marks the end of the data; a shorter read than the chunk does not.
        if (n == 0) break;
        out.Write(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
    zip_source_close(buffer);
}

} // namespace qxvw3::package
