// The open-source licence list that Licenses prints: one row per component portion, ended by the row "EOT".
#ifndef CMDPOST_COMMANDS_LICENSES_H
#define CMDPOST_COMMANDS_LICENSES_H

typedef struct license_row {
    const char *pcComponent;
    const char *pcLicense;
    const char *pcNote;
} LICENSE_ROW;

extern const LICENSE_ROW aLicenses[];

#endif
