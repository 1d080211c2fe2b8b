// qxvw3_bench_module [--pages] FILE [MODULE]: the module alone, as a whole process, for the tool
// figures.
// It loads libQXVW3.so with dlopen as vw3 does, maps FILE into memory, and converts it under the
// benchmark's lean host: a HostFile whose Read copies the 2048 bytes asked for, routines that
// only count their calls (OutBreak answers 1, so every break ends a chunk; with --pages only a
// page break does, as vw3 converts into a document format), and VwStreamRead until
// the position has passed the end. What is left of a process's time is the module's own and
// the interface's: one indirect call per character. No host of this interface can be faster;
// vw3's figures are given as ratios to this one.
//
// It prints the counts, so that the work cannot be left out, and vw3 count's calls can be
// compared with them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "qxvw3.h"

#include "module_path.h"

namespace {

struct MemoryFile {
    HostFile base; // first member: the module sees only this
    const uint8_t *data;
    uint32_t size;
    uint32_t position;
};

MemoryFile *Self(HostFile *file) { return reinterpret_cast<MemoryFile *>(file); }

int32_t Read(HostFile *file, void *buffer, uint32_t count, uint32_t *got) {
    MemoryFile *f = Self(file);
    const uint32_t left = f->position < f->size ? f->size - f->position : 0;
    const uint32_t n = count < left ? count : left;
    std::memcpy(buffer, f->data + f->position, n);
    f->position += n;
    *got = n;
    return 0;
}

int32_t Seek(HostFile *file, int32_t origin, uint32_t position) {
    MemoryFile *f = Self(file);
    f->position = origin == 2 ? f->size + position : origin == 1 ? f->position + position : position;
    return 0;
}

int32_t Tell(HostFile *file, uint32_t *position) {
    *position = Self(file)->position;
    return 0;
}

void Unused() {}

uint64_t chars, charKinds, specials, attrs, marks, indents, margins, breaks, sections, levels;
int32_t lastBreakKind;

int16_t CountChar(int16_t, uint32_t, uint32_t) { return ++chars, 0; }
int16_t CountCharKind(int16_t, int32_t, uint32_t, uint32_t) { return ++charKinds, 0; }
int16_t CountSpecial(int32_t, int32_t, uint32_t, uint32_t) { return ++specials, 0; }
int16_t CountAttr(int32_t, int32_t, uint32_t, uint32_t) { return ++attrs, 0; }
int16_t CountMark(int32_t, uint32_t, uint32_t) { return ++marks, 0; }
int16_t CountIndents(int32_t, int32_t, int32_t, uint32_t, uint32_t) { return ++indents, 0; }
int16_t CountMargins(int32_t, int32_t, uint32_t, uint32_t) { return ++margins, 0; }
bool pages = false; // --pages: only the page breaks (kind 2) end a chunk
int16_t CountBreak(int32_t kind, int32_t, uint32_t, uint32_t) { return lastBreakKind = kind, ++breaks, !pages || kind == 2 ? 1 : 0; }
int16_t CountSection(int32_t, uint32_t, uint32_t) { return ++sections, 0; }
int16_t CountLevel(int32_t, uint32_t, uint32_t) { return ++levels, 0; }

template <typename Routine> void Register(const RoutineTable &rt, ProcData *proc, int16_t id, Routine routine) {
    rt.SetSoRtn(id, reinterpret_cast<VwOutRoutine>(routine), proc);
}

// The file's bytes, mapped (and read in at once, so that the conversion does not wait for the
// disk): a host of this interface copies each block once, from the page cache to the module.
const uint8_t *MapFile(const char *path, std::size_t *size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    *size = static_cast<std::size_t>(st.st_size);
    if (*size == 0) {
        ::close(fd);
        static const uint8_t kEmpty = 0;
        return &kEmpty;
    }
    void *map = ::mmap(nullptr, *size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    return map == MAP_FAILED ? nullptr : static_cast<const uint8_t *>(map);
}

} // namespace

int main(int argc, char **argv) {
    int first = 1; // the first argument after the options
    if (argc >= 2 && std::strcmp(argv[1], "--pages") == 0) {
        pages = true;
        first = 2;
    }
    if (argc - first < 1 || argc - first > 2) {
        std::fprintf(stderr, "usage: %s [--pages] FILE [MODULE]\n", argv[0]);
        return 2;
    }
    const char *path = argv[first];
    const std::string modulePath = argc - first == 2 ? argv[first + 1] : qxvw3::bench::ModuleBeside(argv[0]);
    void *module = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 3;
    }
    const auto getRtns = reinterpret_cast<VwGetRtnsProc>(::dlsym(module, "VwGetRtns"));
    if (getRtns == nullptr) {
        std::fprintf(stderr, "%s: no VwGetRtns\n", modulePath.c_str());
        return 3;
    }
    RoutineTable rt{};
    getRtns(&rt, 19);

    std::size_t size = 0;
    const uint8_t *bytes = MapFile(path, &size);
    if (bytes == nullptr || size >= 0xFFFFFFFFu) {
        std::fprintf(stderr, "cannot read %s (a regular file below 4 GiB)\n", path);
        return 1;
    }
    MemoryFile file{{&Unused, &Read, &Unused, &Seek, &Tell}, bytes, static_cast<uint32_t>(size), 0};

    ProcData *proc = rt.AllocProc();
    LocalStream *stream = nullptr;
    rt.LocalUp(&file.base, &stream, proc);
    if (proc == nullptr || stream == nullptr) return 1;
    Register(rt, proc, VW_OUT_CHAR, &CountChar);
    Register(rt, proc, VW_OUT_CHAR_KIND, &CountCharKind);
    Register(rt, proc, VW_OUT_SPECIAL, &CountSpecial);
    Register(rt, proc, VW_OUT_ATTR, &CountAttr);
    Register(rt, proc, VW_OUT_MARK, &CountMark);
    Register(rt, proc, VW_OUT_INDENTS, &CountIndents);
    Register(rt, proc, VW_OUT_MARGINS, &CountMargins);
    Register(rt, proc, VW_OUT_BREAK, &CountBreak);
    Register(rt, proc, VW_OUT_SECTION, &CountSection);
    Register(rt, proc, VW_OUT_LEVEL, &CountLevel);
    rt.SetUser(1, 2, proc);
    FileInfo info{};
    rt.StreamOpen(stream, nullptr, nullptr, &info, proc);
    rt.StreamSection(stream, proc);
    uint64_t chunks = 0;
    for (;;) {
        rt.StreamRead(stream, proc);
        ++chunks;
        uint32_t position = 0;
        rt.StreamTell(stream, &position);
        if (lastBreakKind == 2 && position > file.size) break;
        if (chunks > 4 * uint64_t{file.size} + 16) {
            std::fprintf(stderr, "%s: the module did not reach the end\n", path);
            return 1;
        }
    }
    HostFile *back = nullptr;
    rt.LocalDown(stream, &back);
    rt.FreeProc(proc);
    const uint64_t calls = chars + charKinds + specials + attrs + marks + indents + margins + breaks + sections + levels;
    std::printf("%s: %" PRIu64 " chunks, %" PRIu64 " calls, %" PRIu64 " characters, %" PRIu64 " command characters\n",
                path, chunks, calls, chars, charKinds);
    return 0;
}
