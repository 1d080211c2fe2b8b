/* A stand-in module that calls the host's output routines with user values of the test's choosing,
 * as a faulty module might: once armed with QxVw3DummyStray, VwStreamSection and every
 * VwStreamRead first call each of the ten routines once with those values, and only then make the
 * document's own calls with the values the host set (OutSection 0; OutChar 97 and OutBreak 2 0,
 * after which the stream stands past the end of any file).
 *
 * QxVw3DummyUsers gives the user values the host set last, QxVw3DummyStrayBreakAnswer what the
 * host answered the latest stray OutBreak (-100 before there was one). Records are kept in a small
 * table, so that a freed one still holds the values it had. */
#include <stddef.h>
#include <string.h>

#include "qxvw3.h"

enum { kRecords = 8 };

struct ProcData {
    VwOutRoutine routines[VW_OUT_ROUTINE_COUNT + 1]; /* by id; NULL: not registered */
    uint32_t user1, user2;
    HostFile *file;
    int used;
};

static ProcData records[kRecords];
static int armed;
static uint32_t strayUser1, strayUser2;
static uint32_t lastUser1, lastUser2;
static int strayBreakAnswer = -100;

void QxVw3DummyStray(int on, uint32_t user1, uint32_t user2) {
    armed = on;
    strayUser1 = user1;
    strayUser2 = user2;
}

void QxVw3DummyUsers(uint32_t *user1, uint32_t *user2) {
    *user1 = lastUser1;
    *user2 = lastUser2;
}

int QxVw3DummyStrayBreakAnswer(void) { return strayBreakAnswer; }

/* Each routine called through its own type, as the module does. */
static void CallEvery(const ProcData *p, uint32_t u1, uint32_t u2) {
    VwOutRoutine const *r = p->routines;
    if (r[VW_OUT_CHAR]) ((VwOutChar)r[VW_OUT_CHAR])(120, u1, u2);
    if (r[VW_OUT_CHAR_KIND]) ((VwOutCharKind)r[VW_OUT_CHAR_KIND])(46, 6, u1, u2);
    if (r[VW_OUT_SPECIAL]) ((VwOutSpecial)r[VW_OUT_SPECIAL])(6, 1, u1, u2);
    if (r[VW_OUT_ATTR]) ((VwOutAttr)r[VW_OUT_ATTR])(2, 1, u1, u2);
    if (r[VW_OUT_MARK]) ((VwOutMark)r[VW_OUT_MARK])(3, u1, u2);
    if (r[VW_OUT_INDENTS]) ((VwOutIndents)r[VW_OUT_INDENTS])(720, 3600, 2160, u1, u2);
    if (r[VW_OUT_MARGINS]) ((VwOutMargins)r[VW_OUT_MARGINS])(0, 12240, u1, u2);
    if (r[VW_OUT_SECTION]) ((VwOutSection)r[VW_OUT_SECTION])(0, u1, u2);
    if (r[VW_OUT_LEVEL]) ((VwOutLevel)r[VW_OUT_LEVEL])(3, u1, u2);
    if (r[VW_OUT_BREAK]) strayBreakAnswer = ((VwOutBreak)r[VW_OUT_BREAK])(1, 0, u1, u2);
}

static int16_t StreamOpen(LocalStream *s, void *a, void *b, FileInfo *i, ProcData *p) {
    (void)s, (void)a, (void)b, (void)p;
    memset(i, 0, sizeof *i);
    return 0;
}
static int16_t StreamSection(LocalStream *s, ProcData *p) {
    (void)s;
    if (armed) CallEvery(p, strayUser1, strayUser2);
    if (p->routines[VW_OUT_SECTION]) ((VwOutSection)p->routines[VW_OUT_SECTION])(0, p->user1, p->user2);
    return 0;
}
static int16_t StreamRead(LocalStream *s, ProcData *p) {
    (void)s;
    if (armed) CallEvery(p, strayUser1, strayUser2);
    if (p->routines[VW_OUT_CHAR]) ((VwOutChar)p->routines[VW_OUT_CHAR])(97, p->user1, p->user2);
    if (p->routines[VW_OUT_BREAK]) ((VwOutBreak)p->routines[VW_OUT_BREAK])(2, 0, p->user1, p->user2);
    return 0;
}
/* Past the end of any file: one chunk is the whole document. */
static int16_t StreamTell(LocalStream *s, void *r) {
    const uint32_t end = 0xFFFFFFFFu;
    (void)s;
    memcpy(r, &end, sizeof end);
    return 0;
}
static int16_t StreamSeek(LocalStream *s, void *r) { (void)s, (void)r; return 0; }
static int16_t GetInfo(void *a, uint16_t item) { (void)a, (void)item; return 0; }
static void GetData(void *b, ProcData *p) { (void)p; memset(b, 0, VW_SAVEDATA_SIZE); }
static void SetData(const void *b, ProcData *p) { (void)b, (void)p; }
static void LocalUp(HostFile *f, LocalStream **s, ProcData *p) {
    memset(p->routines, 0, sizeof p->routines);
    p->file = f;
    *s = (LocalStream *)p;
}
static void LocalDown(LocalStream *s, HostFile **f) { *f = ((ProcData *)s)->file; }
static ProcData *AllocProc(void) {
    for (int i = 0; i < kRecords; ++i) {
        if (!records[i].used) {
            memset(&records[i], 0, sizeof records[i]);
            records[i].used = 1;
            return &records[i];
        }
    }
    return NULL;
}
static void FreeProc(ProcData *p) {
    if (p != NULL) p->used = 0;
}
static void SetUser(uint32_t a, uint32_t b, ProcData *p) {
    p->user1 = lastUser1 = a;
    p->user2 = lastUser2 = b;
}
static void SetSoRtn(int16_t id, VwOutRoutine r, ProcData *p) {
    if (id >= 1 && id <= VW_OUT_ROUTINE_COUNT) p->routines[id] = r;
}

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
