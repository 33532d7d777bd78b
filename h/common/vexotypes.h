/*
 * Base types shared by every program of the unit except the REST service.
 * bool is a 4-byte integer in the records that cross between programs; C++ code keeps its own bool.
 */
#ifndef VEXOTYPES_H
#define VEXOTYPES_H

#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int8_t SBYTE;
typedef int16_t SWORD;
typedef int32_t SDWORD;
typedef void *PVOID;
typedef BYTE *PBYTE;
typedef WORD *PWORD;
typedef DWORD *PDWORD;
typedef int32_t BOOL32; /* the records' 4-byte bool */

/* Result of the parameter library, the mapping daemon, the temperature database code and the user manager. */
typedef enum vexo_status { FAILURE = 0, SUCCESS = 1 } vexo_status;
typedef vexo_status VSTAT;

#endif
