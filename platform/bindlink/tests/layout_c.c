/* The records compiled as C: both languages must agree with the format. */
#include "bindlink.h"
#include "layout_table.h"

const LAYOUTROW g_aLayoutC[] = {
#include "layout_fields.def"
};
const size_t g_nLayoutC = sizeof(g_aLayoutC) / sizeof(g_aLayoutC[0]);
