/* A C host built against the installed header and library (pkg-config or the CMake package):
 * converts the document named on its command line and prints the trace of vw3's trace mode. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qxvw3.h>

/* A HostFile over the whole document in memory. */
typedef struct {
    HostFile base; /* first: the module sees only this */
    unsigned char *bytes;
    uint32_t size, position;
} MemFile;

/* Copies up to count bytes from the current position and advances it. A short or empty read is not
   an error: the end of the document shows only in *got, while the return value stays 0. With size
   12, position 10 and count 8, n is 2, and the next call gives 0. */
static int32_t MemRead(HostFile *file, void *buffer, uint32_t count, uint32_t *got) {
    MemFile *f = (MemFile *)file;
    /* MemSeek can leave the position past the end, where the unsigned difference would wrap to a
       huge count, so that case must give 0 first. */
    uint32_t n = f->position < f->size ? f->size - f->position : 0;
    if (n > count) n = count;
    memcpy(buffer, f->bytes + f->position, n);
    f->position += n;
    *got = n;
    return 0;
}

/* Moves from the start (origin 0) or from the end (origin 2); any other origin returns 1 and
   leaves the position as it was. The offset is unsigned, so going back from the end relies on
   wraparound: size 100 with 0xFFFFFFFF gives 99. */
static int32_t MemSeek(HostFile *file, int32_t origin, uint32_t position) {
    MemFile *f = (MemFile *)file;
    if (origin == 0) f->position = position;
    else if (origin == 2) f->position = f->size + position;
    else return 1;
    return 0;
}

static int32_t MemTell(HostFile *file, uint32_t *position) {
    *position = ((MemFile *)file)->position;
    return 0;
}

/* The output routines each print one line with the event's name and arguments in decimal. Those
   lines are the program's result, so their wording and argument order must stay as the trace has
   them. */
static int16_t OnChar(int16_t c, uint32_t u1, uint32_t u2) { (void)u1, (void)u2; printf("OutChar %d\n", c); return 0; }
static int16_t OnCharKind(int16_t c, int32_t kind, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("OutCharKind %d %d\n", c, (int)kind);
    return 0;
}
static int16_t OnSpecial(int32_t kind, int32_t count, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("OutSpecial %d %d\n", (int)kind, (int)count);
    return 0;
}
static int16_t OnAttr(int32_t attr, int32_t state, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("OutAttr %d %d\n", (int)attr, (int)state);
    return 0;
}
static int16_t OnMark(int32_t kind, uint32_t u1, uint32_t u2) { (void)u1, (void)u2; printf("OutMark %d\n", (int)kind); return 0; }
static int16_t OnIndents(int32_t l, int32_t r, int32_t f, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("OutIndents %d %d %d\n", (int)l, (int)r, (int)f);
    return 0;
}
static int16_t OnMargins(int32_t l, int32_t r, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("OutMargins %d %d\n", (int)l, (int)r);
    return 0;
}
/* The one routine that returns 1: that ends the chunk at every break, so VwStreamRead returns to
   the loop in main. */
static int16_t OnBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
    (void)u1, (void)u2;
    printf("OutBreak %d %d\n", (int)kind, (int)zero);
    return 1;
}
static int16_t OnSection(int32_t kind, uint32_t u1, uint32_t u2) { (void)u1, (void)u2; printf("OutSection %d\n", (int)kind); return 0; }
static int16_t OnLevel(int32_t level, uint32_t u1, uint32_t u2) { (void)u1, (void)u2; printf("OutLevel %d\n", (int)level); return 0; }

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    FILE *in = fopen(argv[1], "rb");
    if (in == NULL) return 1;
    /* The initializer goes by position and must follow the member order of HostFile. Only the
       read, seek and tell routines are supplied. */
    MemFile file = {{NULL, MemRead, NULL, MemSeek, MemTell}, NULL, 0, 0};
    file.bytes = malloc(1 << 20);
    /* Loads at most 1 << 20 bytes. The size is what fread delivered, and both MemRead and the
       loop's end test count by it. */
    file.size = (uint32_t)fread(file.bytes, 1, 1 << 20, in);
    fclose(in);

    ProcData *proc = VwAllocProc();
    LocalStream *stream = NULL;
    FileInfo info;
    HostFile *back = NULL;
    if (proc == NULL) return 1;
    VwLocalUp(&file.base, &stream, proc);
    /* The stream comes back through the pointer, which was set to NULL above, so a failed call is
       recognised by its still being NULL. */
    if (stream == NULL) return 1;
    /* The routines differ in their parameters, and the cast hides that from the compiler: it
       cannot notice a routine registered under the wrong identifier. */
    VwSetSoRtn(VW_OUT_CHAR, (VwOutRoutine)OnChar, proc);
    VwSetSoRtn(VW_OUT_CHAR_KIND, (VwOutRoutine)OnCharKind, proc);
    VwSetSoRtn(VW_OUT_SPECIAL, (VwOutRoutine)OnSpecial, proc);
    VwSetSoRtn(VW_OUT_ATTR, (VwOutRoutine)OnAttr, proc);
    VwSetSoRtn(VW_OUT_MARK, (VwOutRoutine)OnMark, proc);
    VwSetSoRtn(VW_OUT_INDENTS, (VwOutRoutine)OnIndents, proc);
    VwSetSoRtn(VW_OUT_MARGINS, (VwOutRoutine)OnMargins, proc);
    VwSetSoRtn(VW_OUT_BREAK, (VwOutRoutine)OnBreak, proc);
    VwSetSoRtn(VW_OUT_SECTION, (VwOutRoutine)OnSection, proc);
    VwSetSoRtn(VW_OUT_LEVEL, (VwOutRoutine)OnLevel, proc);
    VwSetUser(1, 2, proc);
    VwStreamOpen(stream, NULL, NULL, &info, proc);
    VwStreamSection(stream, proc);
    for (int chunk = 0;; ++chunk) {
        uint32_t position = 0;
        if (chunk > 0) printf("--- chunk\n");
        VwStreamRead(stream, proc);
        VwStreamTell(stream, &position);
        /* Only a position beyond the size ends the loop; one equal to it does not. For a document
           of 500 bytes, 500 leads to another read and 501 stops. */
        if (position > file.size) break;
    }
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
    free(file.bytes);
    /* Success also requires that the module hand back the very HostFile it was given. */
    return back == &file.base ? 0 : 1;
}
