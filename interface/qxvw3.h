/* QXVW3: Volkswriter 3 document filter module, the host's side of the interface.
 *
 * A viewer host loads libQXVW3.so with dlopen and drives it, for each document, in this order:
 *
 *   1. VwGetRtns (any time) for the RoutineTable; VwGetInfo whenever it likes.
 *   2. VwAllocProc: a zero-filled ProcData, the per-document record.
 *   3. VwLocalUp: wraps the host's HostFile in a LocalStream and puts the module's default routine
 *      into all 65 output routine slots. It overwrites earlier registrations, so it comes first.
 *   4. VwSetSoRtn once per output routine the host supplies, and VwSetUser for the two user
 *      values that come back as the last two arguments of every output routine call.
 *   5. VwStreamOpen: fills FileInfo, scans the whole file for its rulers and rewinds to 0.
 *   6. VwStreamSection: one OutSection(0).
 *   7. VwStreamRead, repeatedly. Each call converts one chunk and returns 0 when an OutBreak call
 *      answered 1. At the end of the file the module sends OutBreak(2, 0) until the answer is 1.
 *      Between calls the host may save (VwStreamTell, VwGetData) and restore (VwSetData,
 *      VwStreamSeek) the 20-byte SaveData and the stream position, to resume from that point.
 *   8. VwLocalDown (hands the HostFile back) and VwFreeProc.
 *
 * The host's side of the bargain:
 *   - One thread at a time per ProcData/LocalStream pair; different pairs share nothing.
 *   - An output routine does not call back into the module for the document it is called for:
 *     the record and the stream position are brought up to date by the time VwStreamRead returns.
 *   - The only answer the module reads back from an output routine is OutBreak's (1 = stop).
 *   - The module checks none of the pointers it is given. It never closes the HostFile.
 *   - Positions in the file are 32-bit.
 */
#ifndef QXVW3_H
#define QXVW3_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QXVW3_BUILDING_MODULE)
#define VW_EXPORT __attribute__((visibility("default")))
#else
#define VW_EXPORT
#endif

/* The entry points that read none of their arguments take whatever the caller passes. */
#ifdef __cplusplus
#define VW_ANY_ARGS ...
#else
#define VW_ANY_ARGS /* unprototyped: any arguments */
#endif

typedef struct ProcData ProcData;       /* opaque; its leading 20 bytes are a SaveData */
typedef struct LocalStream LocalStream; /* opaque; the handle is its address */
typedef struct HostFile HostFile;

/* ---- The host's file ------------------------------------------------------------------ */

/* Each routine answers 0 for success, anything else for failure. */
typedef int32_t (*HostFileRead)(HostFile *file, void *buffer, uint32_t count, uint32_t *got);
typedef int32_t (*HostFileSeek)(HostFile *file, int32_t origin, uint32_t position);
typedef int32_t (*HostFileTell)(HostFile *file, uint32_t *position);
typedef void (*HostFileUnused)(void);

/* A host embeds this as the first member of its own file object. The module calls Read (with a
 * count of 2048; got receives how many bytes came, 0 at the end), Seek (origin 0 from the start,
 * 2 from the end) and Tell, always with the HostFile itself first; it never touches unused1,
 * unused3 or anything behind Tell. */
struct HostFile {
    HostFileUnused unused1;
    HostFileRead Read;
    HostFileUnused unused3;
    HostFileSeek Seek;
    HostFileTell Tell;
};

/* ---- Saved state ---------------------------------------------------------------------- */

/* The conversion state, 20 bytes, little-endian. Hosts keep it as an opaque block; its first
 * field is the resume position, which VwStreamTell and VwStreamSeek read and write. */
typedef struct SaveData {
    uint32_t linePos;     /* offset 0 */
    int16_t layoutIndex;  /* 4 */
    uint16_t level;       /* 6 */
    uint8_t attr2On;      /* 8 */
    uint8_t attr12On;     /* 9 */
    uint8_t attr4On;      /* 10 */
    uint8_t attr11On;     /* 11 */
    uint8_t attr10On;     /* 12 */
    uint8_t attr8On;      /* 13 */
    uint8_t lineState;    /* 14: lineState and dotLine are written by the module but never */
    uint8_t dotLine;      /* 15: read by it; they are kept for hosts and saved states */
    uint8_t markOpen;     /* 16 */
    uint8_t reserved;     /* 17 */
    int16_t layoutCount;  /* 18 */
} SaveData;

#define VW_SAVEDATA_SIZE 20

/* ---- Output routines ------------------------------------------------------------------ */

/* Routine ids, as passed to VwSetSoRtn. */
enum {
    VW_OUT_CHAR = 1,
    VW_OUT_CHAR_KIND = 2,
    VW_OUT_SPECIAL = 3,
    VW_OUT_ATTR = 4,
    VW_OUT_MARK = 6,
    VW_OUT_INDENTS = 7,
    VW_OUT_MARGINS = 11,
    VW_OUT_BREAK = 13,
    VW_OUT_SECTION = 26,
    VW_OUT_LEVEL = 44,
    VW_OUT_ROUTINE_COUNT = 65 /* ids run from 1 to 65; the module calls the ten above */
};

/* What each routine receives. Every call ends with the two values of VwSetUser (0, 0 until set).
 * Only OutBreak's answer is read; return 0 from the others. */
/* id 1: a document byte 32..255 (unsigned); 32 also for a line end inside a paragraph. */
typedef int16_t (*VwOutChar)(int16_t c, uint32_t user1, uint32_t user2);
/* id 2: a byte of a directive or dot-command line as a signed 8-bit value (-1 at the end of the
 * file); kind is always 6. */
typedef int16_t (*VwOutCharKind)(int16_t c, int32_t kind, uint32_t user1, uint32_t user2);
/* id 3: (6, 1) for code 0, (3, 1) for code 22, (4, 1) for a page command. */
typedef int16_t (*VwOutSpecial)(int32_t kind, int32_t count, uint32_t user1, uint32_t user2);
/* id 4: attribute 2, 4, 8, 10, 11 or 12; state 1 on, 0 off. */
typedef int16_t (*VwOutAttr)(int32_t attr, int32_t state, uint32_t user1, uint32_t user2);
/* id 6: 3 opens a mark (code 7), 1 closes it at the paragraph end; 1, 2, 3 after a header or
 * footer command's alignment letter. */
typedef int16_t (*VwOutMark)(int32_t kind, uint32_t user1, uint32_t user2);
/* id 7: paragraph indents in twips (1440 to the inch): left, right, first line. */
typedef int16_t (*VwOutIndents)(int32_t left, int32_t right, int32_t first, uint32_t user1,
                                uint32_t user2);
/* id 11: page margins in twips, always (0, 12240). */
typedef int16_t (*VwOutMargins)(int32_t left, int32_t right, uint32_t user1, uint32_t user2);
/* id 13: kind 1 ends a paragraph or an empty line, kind 2 a page or the end of the file; zero is
 * 0. Answer 1 to end the current VwStreamRead call; at the end of the file answer 1 eventually. */
typedef int16_t (*VwOutBreak)(int32_t kind, int32_t zero, uint32_t user1, uint32_t user2);
/* id 26: 0, once, from VwStreamSection. */
typedef int16_t (*VwOutSection)(int32_t kind, uint32_t user1, uint32_t user2);
/* id 44: the paragraph level, 0 to 4. */
typedef int16_t (*VwOutLevel)(int32_t level, uint32_t user1, uint32_t user2);

/* The type in which a routine is registered: the generic function pointer type. Cast the routine
 * to it for VwSetSoRtn; the module casts it back to the type of its id before every call. */
typedef void (*VwOutRoutine)(void);

/* ---- Records the module fills --------------------------------------------------------- */

/* Filled by VwStreamOpen: 16 bytes (typeCode, fixedWord, "Volkswriter" with its zero). */
typedef struct FileInfo {
    uint16_t typeCode; /* 120 */
    uint16_t fixedWord; /* 1 */
    char typeName[41];
} FileInfo;

/* Module information items for VwGetInfo, and the widths of their answers. */
enum {
    VW_INFO_SAVEDATA_SIZE = 1, /* 16-bit: 20 */
    VW_INFO_FIXED_2 = 2,       /* 16-bit: 2428 */
    VW_INFO_FIXED_3 = 3,       /* 16-bit: 30 */
    VW_INFO_FIXED_4 = 4,       /* 16-bit: 400 */
    VW_INFO_FIXED_5 = 5,       /* 16-bit: 440 */
    VW_INFO_FIXED_6 = 6,       /* 16-bit: 1 */
    VW_INFO_FILE_TYPES = 7,    /* one 16-bit id per file type: 1020 */
    VW_INFO_BUILD_DATE = 8,    /* 12 bytes: "Sep  2 1995" and a zero */
    VW_INFO_BUILD_TIME = 9,    /* 9 bytes: "10:15:10" and a zero */
    VW_INFO_ZERO_10 = 10,      /* 16-bit: 0 */
    VW_INFO_ZERO_11 = 11,      /* 16-bit: 0 */
    VW_INFO_CHECK = 12         /* 32-bit: VW_CHECK_VALUE */
};

/* The module's fixed check value, answered for item 12. */
#define VW_CHECK_VALUE 0x51585733u

typedef struct RoutineTable RoutineTable;

/* ---- Entry points --------------------------------------------------------------------- */

/* Fills positions 1 to 18 of the table (16 and 17 null); position 19 only if count >= 19. */
VW_EXPORT int16_t VwGetRtns(RoutineTable *table, uint16_t count);
/* Writes item's answer at the start of answer; 1 for items 1 to 12, else 0 and nothing written. */
VW_EXPORT int16_t VwGetInfo(void *answer, uint16_t item);

/* A new zero-filled record, or NULL when memory runs out. */
VW_EXPORT ProcData *VwAllocProc(void);
/* Releases a record from VwAllocProc; NULL does nothing. */
VW_EXPORT void VwFreeProc(ProcData *proc);
/* Copy the 20-byte SaveData out of and into the record. */
VW_EXPORT void VwGetData(void *buffer, ProcData *proc);
VW_EXPORT void VwSetData(const void *buffer, ProcData *proc);
/* The two values passed back last on every output routine call. */
VW_EXPORT void VwSetUser(uint32_t user1, uint32_t user2, ProcData *proc);
/* Registers routine for id 1 to 65 (other ids are ignored); NULL restores the default routine. */
VW_EXPORT void VwSetSoRtn(int16_t id, VwOutRoutine routine, ProcData *proc);

/* Wraps file in a new LocalStream stored at streamOut (NULL when memory runs out) and resets
 * every output routine slot of proc to the default routine. */
VW_EXPORT void VwLocalUp(HostFile *file, LocalStream **streamOut, ProcData *proc);
/* Releases the stream and stores its HostFile at fileOut. */
VW_EXPORT void VwLocalDown(LocalStream *stream, HostFile **fileOut);
/* rec begins with a 32-bit linePos: the ProcData, or the host's copy of its SaveData.
 * Seek moves the stream to linePos (0, or -1 when the host's Seek failed); Tell stores the
 * stream position there (always 0). */
VW_EXPORT int16_t VwStreamSeek(LocalStream *stream, void *rec);
VW_EXPORT int16_t VwStreamTell(LocalStream *stream, void *rec);

/* unused1 and unused2 are not read. Always 0; calls no output routine. */
VW_EXPORT int16_t VwStreamOpen(LocalStream *stream, void *unused1, void *unused2, FileInfo *info,
                               ProcData *proc);
/* One OutSection(0); stream is not read. Always 0. */
VW_EXPORT int16_t VwStreamSection(LocalStream *stream, ProcData *proc);
/* Converts the next chunk. Always 0. */
VW_EXPORT int16_t VwStreamRead(LocalStream *stream, ProcData *proc);

/* These do nothing and read no argument. */
VW_EXPORT void VwStreamClose(VW_ANY_ARGS);
VW_EXPORT void VwStreamReadRecord(VW_ANY_ARGS);
VW_EXPORT void VwDoSpecial(VW_ANY_ARGS);
VW_EXPORT void VwGetSectionData(VW_ANY_ARGS);
VW_EXPORT void VwSetSectionData(VW_ANY_ARGS);

/* The entry points by position, each with its own type. */
typedef void (*VwAnyArgsProc)(VW_ANY_ARGS);
struct RoutineTable {
    int16_t (*StreamOpen)(LocalStream *, void *, void *, FileInfo *, ProcData *); /* 1 */
    int16_t (*StreamSection)(LocalStream *, ProcData *);                          /* 2 */
    int16_t (*StreamRead)(LocalStream *, ProcData *);                             /* 3 */
    int16_t (*StreamTell)(LocalStream *, void *);                                 /* 4 */
    int16_t (*StreamSeek)(LocalStream *, void *);                                 /* 5 */
    int16_t (*GetInfo)(void *, uint16_t);                                         /* 6 */
    void (*GetData)(void *, ProcData *);                                          /* 7 */
    void (*SetData)(const void *, ProcData *);                                    /* 8 */
    void (*LocalUp)(HostFile *, LocalStream **, ProcData *);                      /* 9 */
    void (*LocalDown)(LocalStream *, HostFile **);                                /* 10 */
    ProcData *(*AllocProc)(void);                                                 /* 11 */
    void (*FreeProc)(ProcData *);                                                 /* 12 */
    void (*SetUser)(uint32_t, uint32_t, ProcData *);                              /* 13 */
    void (*SetSoRtn)(int16_t, VwOutRoutine, ProcData *);                          /* 14 */
    VwAnyArgsProc StreamClose;                                                    /* 15 */
    void *reserved16;                                                             /* 16: null */
    void *reserved17;                                                             /* 17: null */
    VwAnyArgsProc StreamReadRecord;                                               /* 18 */
    VwAnyArgsProc DoSpecial;                                                      /* 19 */
};

/* Names of the entry points for dlsym. */
typedef int16_t (*VwGetRtnsProc)(RoutineTable *, uint16_t);

#ifdef __cplusplus
}
#endif

#endif /* QXVW3_H */
