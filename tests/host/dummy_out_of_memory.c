/* A stand-in module whose records cannot be had: VwAllocProc gives NULL when QXVW3_DUMMY_FAIL is
 * "alloc", otherwise VwLocalUp stores a NULL stream. Every position a host calls is filled.
 * QxVw3DummyFreed counts the records handed back through VwFreeProc. */
#include <stdlib.h>

#include "qxvw3.h"

/* Never reset, so a caller takes the difference of two readings around a conversion, as the driver
   test does. */
static int freed;
/* Every successful AllocProc hands out this one buffer; the routines here never look inside it, so
   only its non-null address matters. */
static unsigned char record[64];

int QxVw3DummyFreed(void) { return freed; }

static int16_t StreamOpen(LocalStream *s, void *a, void *b, FileInfo *i, ProcData *p) {
    (void)s, (void)a, (void)b, (void)i, (void)p;
    return 0;
}
static int16_t StreamSection(LocalStream *s, ProcData *p) { (void)s, (void)p; return 0; }
static int16_t StreamRead(LocalStream *s, ProcData *p) { (void)s, (void)p; return 0; }
static int16_t StreamTell(LocalStream *s, void *r) { (void)s, (void)r; return 0; }
static int16_t StreamSeek(LocalStream *s, void *r) { (void)s, (void)r; return 0; }
static int16_t GetInfo(void *a, uint16_t item) { (void)a, (void)item; return 0; }
static void GetData(void *b, ProcData *p) { (void)b, (void)p; }
static void SetData(const void *b, ProcData *p) { (void)b, (void)p; }
/* The routine returns nothing, so the NULL stored through s is the only sign of failure the host
   gets. */
static void LocalUp(HostFile *f, LocalStream **s, ProcData *p) { (void)f, (void)p; *s = NULL; }
static void LocalDown(LocalStream *s, HostFile **f) { (void)s; *f = NULL; }
static ProcData *AllocProc(void) {
    /* Read afresh on every call, so a test can switch cases between conversions without reloading
       the library. */
    const char *fail = getenv("QXVW3_DUMMY_FAIL");
    /* Only the first letter counts: "alloc" gives NULL, while an unset or empty variable gives the
       record. */
    return fail != NULL && fail[0] == 'a' ? NULL : (ProcData *)record;
}
static void FreeProc(ProcData *p) {
    /* A NULL handed back is not counted, so the failed allocation leaves the difference at 0. */
    if (p != NULL) ++freed;
}
static void SetUser(uint32_t a, uint32_t b, ProcData *p) { (void)a, (void)b, (void)p; }
/* The routine is dropped, so this module never calls a sink. */
static void SetSoRtn(int16_t id, VwOutRoutine r, ProcData *p) { (void)id, (void)r, (void)p; }

int16_t VwGetRtns(RoutineTable *t, uint16_t count) {
    (void)count;
    t->StreamOpen = StreamOpen;
    t->StreamSection = StreamSection;
    t->StreamRead = StreamRead;
    t->StreamTell = StreamTell;
    t->StreamSeek = StreamSeek;
    t->GetInfo = GetInfo;
    t->GetData = GetData;
    t->SetData = SetData;
    t->LocalUp = LocalUp;
    t->LocalDown = LocalDown;
    t->AllocProc = AllocProc;
    t->FreeProc = FreeProc;
    t->SetUser = SetUser;
    t->SetSoRtn = SetSoRtn;
    return 0;
}
