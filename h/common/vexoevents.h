/* Event sources and codes passed to LogAsciiEvent by the unit's programs. */
#ifndef VEXOEVENTS_H
#define VEXOEVENTS_H

/* Sources: who logged the event. */
#define EVT_SRC_GEN        0 /* cmdpost */
#define EVT_SRC_NVRAM      1 /* the parameter library and parameter-related events of any program */
#define EVT_SRC_FIRSTLIGHT 5
#define EVT_SRC_MAPPING    7 /* bindery */
#define EVT_SRC_THERMAL    9 /* thermwatch */

/* Code = group | level. */
#define EVT_GRP_FACTORY 0xFF00u
#define EVT_GRP_USER    0xFE00u
#define EVT_LVL_INFO    0x00FFu
#define EVT_LVL_WARN    0x00FEu
#define EVT_LVL_CRIT    0x00FCu
#define EVT_LVL_SYSTEM  0x00F8u

#define EVT_FACTORY_INFO (EVT_GRP_FACTORY | EVT_LVL_INFO) /* 0xFFFF */
#define EVT_FACTORY_WARN (EVT_GRP_FACTORY | EVT_LVL_WARN) /* 0xFFFE */
#define EVT_FACTORY_CRIT (EVT_GRP_FACTORY | EVT_LVL_CRIT) /* 0xFFFC */
#define EVT_USER_INFO    (EVT_GRP_USER | EVT_LVL_INFO)    /* 0xFEFF */
#define EVT_USER_WARN    (EVT_GRP_USER | EVT_LVL_WARN)    /* 0xFEFE */
#define EVT_USER_CRIT    (EVT_GRP_USER | EVT_LVL_CRIT)    /* 0xFEFC */

#endif
