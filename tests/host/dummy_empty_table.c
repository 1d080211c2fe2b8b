/* A shared library with a VwGetRtns that fills no position of the table. */
#include "qxvw3.h"

int16_t VwGetRtns(RoutineTable *table, uint16_t count) {
    (void)table;
    (void)count;
    return 0;
}
