/* One row per size or offset of the channel's records, as the compiler of each language lays them out. */
#ifndef BINDLINK_LAYOUT_TABLE_H
#define BINDLINK_LAYOUT_TABLE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct layoutrow {
    const char *pcWhat;
    size_t cbActual;
    size_t cbExpected;
} LAYOUTROW;

/* The rows as C sees the header. */
extern const LAYOUTROW g_aLayoutC[];
extern const size_t g_nLayoutC;

#ifdef __cplusplus
}
#endif

/* Expanding layout_fields.def with these gives the rows, in the same order in both languages. */
#define LAYOUT_SIZE(type, bytes) {"sizeof " #type, sizeof(type), bytes},
#define LAYOUT_OFF(type, member, offset) {"offsetof " #type "." #member, offsetof(type, member), offset},
#define LAYOUT_MSIZE(type, member, bytes) {"sizeof " #type "." #member, sizeof(((type *)0)->member), bytes},

#endif
