/* Notification ids passed to NotifySend, NotifySendNid and NotifySendNidFinal. The numbers are the interface. */
#ifndef NID_H
#define NID_H

/* The ids run from 0 with no gaps, and critical, warning and info ids are interleaved, so no range
   of numbers selects one severity. */
typedef enum nid {
    NID_GENERIC_CRITICAL = 0,
    NID_TEST = 1,
    NID_TEMP_CRITICAL = 2,
    NID_LEVEL_CRITICAL = 3,
    NID_GENERIC_WARNING = 4,
    NID_TEMP_WARNING = 5,
    NID_FW_UPDATE_SUCCESS = 6,
    NID_FW_UPDATE_FAILURE = 7,
    NID_PASSWORD_CHANGED = 8,
    NID_BOOT_OT = 9,
    NID_BOOT_UNKNOWN = 10,
    NID_TC_FAIL = 11,
    NID_LEVEL_WARNING = 12,
    NID_GENERIC_INFO = 13,
    NID_BOOT = 14,
    NID_DEVICE_ARRIVAL = 15,
    NID_DEVICE_REMOVAL = 16,
    NID_HOST_LOGIN = 17,
    NID_HOST_LOGOUT = 18,
    NID_FW_RESTART = 19,
    NID_TC_SUCCESS = 20,
    NID_LEVEL_INFO = 21,
    /* Not an id: it equals the number of ids (0 to 21 make 22), so an array indexed by id needs
       NID_COUNT entries. */
    NID_COUNT = 22
} NID;

#endif
