/* A minimal host written in C: proves the public header is valid C and that a C program can
 * load the module by name and convert a document with it.
 * Usage: c_host path/to/libQXVW3.so; exits 0 when "ab\r\ncd" came out as a, b, blank, c, d. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "interface/qxvw3.h"

/* The host's file: a HostFile first, then the bytes it reads from. */
typedef struct {
    HostFile base;
    const unsigned char *bytes;
    uint32_t size;
    uint32_t position;
} ArrayFile;

static int32_t ArrayRead(HostFile *file, void *buffer, uint32_t count, uint32_t *got) {
    ArrayFile *f = (ArrayFile *)file;
    uint32_t n = f->position < f->size ? f->size - f->position : 0;
    if (n > count) n = count;
    if (n > 0) memcpy(buffer, f->bytes + f->position, n);
    f->position += n;
    *got = n;
    return 0;
}

static int32_t ArraySeek(HostFile *file, int32_t origin, uint32_t position) {
    ArrayFile *f = (ArrayFile *)file;
    if (origin == 0) f->position = position;
    else if (origin == 2) f->position = f->size + position;
    else return 1;
    return 0;
}

static int32_t ArrayTell(HostFile *file, uint32_t *position) {
    *position = ((ArrayFile *)file)->position;
    return 0;
}

static int16_t received[64];
static int receivedCount;
static int breaks;
static int wrongUser;

static int16_t OnChar(int16_t c, uint32_t user1, uint32_t user2) {
    if (user1 != 7 || user2 != 9) wrongUser = 1;
    if (receivedCount < 64) received[receivedCount++] = c;
    return 0;
}

static int16_t OnBreak(int32_t kind, int32_t zero, uint32_t user1, uint32_t user2) {
    (void)kind;
    (void)zero;
    if (user1 != 7 || user2 != 9) wrongUser = 1;
    ++breaks;
    return 1;
}

/* dlsym gives an object pointer; ISO C has no cast from it to a function pointer, so copy the
 * bits, as POSIX guarantees they are the same. */
#define LOOKUP(lib, name, var)                                                                   \
    do {                                                                                         \
        void *sym_ = dlsym(lib, name);                                                           \
        if (sym_ == NULL) {                                                                      \
            fprintf(stderr, "c_host: %s not found\n", name);                                     \
            return 1;                                                                            \
        }                                                                                        \
        memcpy(&(var), &sym_, sizeof(var));                                                      \
    } while (0)

int main(int argc, char **argv) {
    static const unsigned char document[] = {'a', 'b', '\r', '\n', 'c', 'd'};
    static const int16_t expected[] = {'a', 'b', ' ', 'c', 'd'};
    ArrayFile file;
    void *lib;
    ProcData *(*allocProc)(void);
    void (*freeProc)(ProcData *);
    void (*localUp)(HostFile *, LocalStream **, ProcData *);
    void (*localDown)(LocalStream *, HostFile **);
    void (*setSoRtn)(int16_t, VwOutRoutine, ProcData *);
    void (*setUser)(uint32_t, uint32_t, ProcData *);
    int16_t (*streamOpen)(LocalStream *, void *, void *, FileInfo *, ProcData *);
    int16_t (*streamRead)(LocalStream *, ProcData *);
    ProcData *proc;
    LocalStream *stream = NULL;
    HostFile *back = NULL;
    FileInfo info;
    int calls;

    if (argc != 2) {
        fprintf(stderr, "usage: c_host libQXVW3.so\n");
        return 2;
    }
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "c_host: %s\n", dlerror());
        return 1;
    }
    LOOKUP(lib, "VwAllocProc", allocProc);
    LOOKUP(lib, "VwFreeProc", freeProc);
    LOOKUP(lib, "VwLocalUp", localUp);
    LOOKUP(lib, "VwLocalDown", localDown);
    LOOKUP(lib, "VwSetSoRtn", setSoRtn);
    LOOKUP(lib, "VwSetUser", setUser);
    LOOKUP(lib, "VwStreamOpen", streamOpen);
    LOOKUP(lib, "VwStreamRead", streamRead);

    memset(&file, 0, sizeof file);
    file.base.Read = ArrayRead;
    file.base.Seek = ArraySeek;
    file.base.Tell = ArrayTell;
    file.bytes = document;
    file.size = sizeof document;

    proc = allocProc();
    if (proc == NULL) return 1;
    localUp(&file.base, &stream, proc);
    if (stream == NULL) return 1;
    setSoRtn(VW_OUT_CHAR, (VwOutRoutine)OnChar, proc);
    setSoRtn(VW_OUT_BREAK, (VwOutRoutine)OnBreak, proc);
    setUser(7, 9, proc);
    if (streamOpen(stream, NULL, NULL, &info, proc) != 0) return 1;
    /* No line of the document is empty, so the only break is the end of the file. */
    for (calls = 0; calls < 10 && breaks == 0; ++calls) streamRead(stream, proc);
    localDown(stream, &back);
    freeProc(proc);
    dlclose(lib);

    if (back != &file.base) {
        fprintf(stderr, "c_host: VwLocalDown gave back another file\n");
        return 1;
    }
    if (wrongUser) {
        fprintf(stderr, "c_host: a routine got other user values than 7, 9\n");
        return 1;
    }
    if (breaks != 1 || receivedCount != 5 || memcmp(received, expected, sizeof expected) != 0) {
        int i;
        fprintf(stderr, "c_host: got %d characters and %d breaks:", receivedCount, breaks);
        for (i = 0; i < receivedCount; ++i) fprintf(stderr, " %d", received[i]);
        fprintf(stderr, "\n");
        return 1;
    }
    printf("c_host: ok\n");
    return 0;
}
