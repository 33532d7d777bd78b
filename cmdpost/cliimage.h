/*
 * The session's in-memory parameter image: a few settings that some commands keep only for the life of the process
 * (nothing loads it from or saves it to the parameter table), its accessors, and the handlers and validators that
 * work on it.
 */
#ifndef CMDPOST_CLIIMAGE_H
#define CMDPOST_CLIIMAGE_H

#include "vexotypes.h"

#define CLI_NUM_ETH_PORTS 3 /* MP1, DP1, DP2 */

typedef struct pkiparams {
    char acCountry[3];
    char acState[129];
    char acLocalityName[129];
    char acOrgName[65];
    char acOrgUnitName[65];
    char acCommonName[65];
} PKI_PARAMS;

typedef struct br_nvram {
    BYTE byBootDelay;
    BOOL32 bTapePerfOptimize;
    DWORD dwFanWarnRPMThresh;
    DWORD dwFanCritRPMThresh;
    DWORD dwFanPPRParm;
    DWORD dwFanQuantity;
    char acIPV6Gateway[48];
    SDWORD sdwDpConfig;
    DWORD dwPassThroughMode;
    BYTE byAutoLogSense;
    BOOL32 bAutoMapOnBoot;
    WORD wAutoMapOnBootDelay;
    BOOL32 bSerialConfigPage;
    BOOL32 bLocalTRS;
    BOOL32 bTargetAliasing;
    DWORD dwHttpAuthTimeout;
    PKI_PARAMS pkiParams;
} BR_NVRAM;

typedef struct sp_nvram {
    BYTE byBaudRate;
    BYTE byEchoBit;
} SP_NVRAM;

typedef struct ep_nvram {
    BYTE abyIpAddress[4];  /* network byte order */
    BYTE abySubnetMask[4]; /* right after the address */
    BYTE byDhcpControl;    /* 1: the address comes from DHCP */
} EP_NVRAM;

typedef struct is_nvram {
    BOOL32 bSetupCompass;
} IS_NVRAM;

typedef struct sas_nvram {
    BOOL32 bSasRemoveLunFromCDB;
} SAS_NVRAM;

typedef struct nvram {
    SP_NVRAM SpNvram;
    BR_NVRAM BrNvram;
    EP_NVRAM EpNvram[CLI_NUM_ETH_PORTS];
    IS_NVRAM IsNvram;
    SAS_NVRAM SASNvram;
} NVRAM;

#endif
