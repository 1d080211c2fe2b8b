// Reading packages back in the tests: a zip archive's entries through libzip (as any consumer
// reads them), the raw bytes of its first local header, and XML parsed with libxml2.
#pragma once

#include <libxml/parser.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/output/output.h"

namespace qxvw3::packagetest {

struct Entry {
    std::string name;
    std::string data;
    uint16_t method = 0; // ZIP_CM_STORE, ZIP_CM_DEFLATE
    int64_t mtime = 0;   // as libzip reads it (local time)
};

// The archive's entries in their order; throws when libzip cannot read it.
inline std::vector<Entry> ReadZip(const std::string &bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) throw std::runtime_error("zip source");
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        throw std::runtime_error(std::string("not a zip archive: ") + zip_error_strerror(&error));
    }
    std::vector<Entry> entries;
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) throw std::runtime_error("zip stat");
        Entry e;
        e.name = st.name;
        e.method = st.comp_method;
        e.mtime = st.mtime;
        e.data.resize(st.size);
        zip_file_t *file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr) throw std::runtime_error("zip open " + e.name);
        const zip_int64_t got = st.size == 0 ? 0 : zip_fread(file, e.data.data(), st.size);
        zip_fclose(file);
        if (got != static_cast<zip_int64_t>(st.size)) throw std::runtime_error("zip read " + e.name);
        entries.push_back(std::move(e));
    }
    zip_close(archive);
    return entries;
}

inline const Entry *Find(const std::vector<Entry> &entries, const std::string &name) {
    for (const Entry &e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

inline uint16_t Le16(const std::string &b, std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) | static_cast<uint8_t>(b.at(at + 1)) << 8);
}

// The fields of the local header at the archive's start (the first entry's).
struct FirstHeader {
    bool signature; // PK\3\4
    uint16_t method, time, date, nameLength, extraLength;
    std::string name, dataStart; // the name, and the first bytes after it
};

inline FirstHeader ReadFirstHeader(const std::string &b) {
    FirstHeader h{};
    h.signature = b.compare(0, 4, "PK\x03\x04") == 0;
    h.method = Le16(b, 8);
    h.time = Le16(b, 10);
    h.date = Le16(b, 12);
    h.nameLength = Le16(b, 26);
    h.extraLength = Le16(b, 28);
    h.name = b.substr(30, h.nameLength);
    h.dataStart = b.substr(30 + h.nameLength + h.extraLength, 64);
    return h;
}

// Every local header in file order, walked through the sizes they give (so that a data
// descriptor, which leaves them zero, shows as a broken walk).
struct LocalHeader {
    std::string name;
    uint16_t flags, method, time, date, extra;
};

inline std::vector<LocalHeader> LocalHeaders(const std::string &b) {
    std::vector<LocalHeader> out;
    std::size_t at = 0;
    while (at + 30 <= b.size() && b.compare(at, 4, "PK\x03\x04") == 0) {
        LocalHeader h{b.substr(at + 30, Le16(b, at + 26)), Le16(b, at + 6), Le16(b, at + 8), Le16(b, at + 10),
                      Le16(b, at + 12), Le16(b, at + 28)};
        const uint32_t compressed = Le16(b, at + 18) | static_cast<uint32_t>(Le16(b, at + 20)) << 16;
        at += 30 + h.name.size() + h.extra + compressed;
        out.push_back(std::move(h));
    }
    return out;
}

// Whether libxml2 (the parser behind xmllint) reads text as well-formed XML; else its message.
inline bool WellFormed(const std::string &text, std::string *message = nullptr) {
    xmlParserCtxtPtr ctx = xmlNewParserCtxt();
    xmlDocPtr doc = xmlCtxtReadMemory(ctx, text.data(), static_cast<int>(text.size()), "package.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    const bool ok = doc != nullptr && ctx->wellFormed;
    if (!ok && message != nullptr) {
        const xmlError *e = xmlCtxtGetLastError(ctx);
        *message = e != nullptr && e->message != nullptr ? e->message : "not well-formed";
    }
    if (doc != nullptr) xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctx);
    return ok;
}

inline std::size_t Count(const std::string &haystack, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace qxvw3::packagetest
