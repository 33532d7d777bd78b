/*
 * The session's in-memory parameter image: a few settings that some commands keep only for the life of the process
 * (nothing loads it from or saves it to the parameter table), its accessors, and the handlers and validators that
 * work on it.
 */
#ifndef CMDPOST_ENGINE_IMAGE_H
#define CMDPOST_ENGINE_IMAGE_H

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

/* The sub-records of the sibling models' subsystems (RAID, the SAS controller's settings, remote monitoring, mail,
 * NAND flash, the subsystem trace): part of the image's layout, no setting of this system lives in them. */
typedef struct raid_nvram {
    BYTE byReserved;
} RAID_NVRAM;

typedef struct lsi_nvram {
    BYTE byReserved;
} LSI_NVRAM;

typedef struct rmon_nvram {
    BYTE byReserved;
} RMON_NVRAM;

typedef struct smtp_nvram {
    BYTE byReserved;
} SMTP_NVRAM;

typedef struct nand_nvram {
    BYTE byReserved;
} NAND_NVRAM;

typedef struct subsystrace_nvram {
    BYTE byReserved;
} SUBSYSTRACE_NVRAM;

typedef struct nvram {
    SP_NVRAM SpNvram;
    BR_NVRAM BrNvram;
    RAID_NVRAM RaidNvram;
    EP_NVRAM EpNvram[CLI_NUM_ETH_PORTS];
    IS_NVRAM IsNvram;
    LSI_NVRAM LsiNvram;
    RMON_NVRAM RmonNvram;
    SMTP_NVRAM SMTPNvram;
    SAS_NVRAM SASNvram;
    NAND_NVRAM NANDNvram;
    SUBSYSTRACE_NVRAM SubsysTrNvram;
} NVRAM;

/* --- accessors of the session's image (engine/cliimage.cpp) --- */
struct clidata;
typedef struct clidata CLIDATA, *PCLIDATA;
#ifdef __cplusplus
extern "C" {
#endif

/* Points the session's sub-record pointers at its own image; every accessor does it first, so a copied session
 * never reaches into the record it was copied from. */
void CLINvramAttach(PCLIDATA pThis);
BYTE CLINvramGetBootDelay(PCLIDATA pThis);
void CLINvramSetBootDelay(PCLIDATA pThis, BYTE byValue);
BOOL32 CLINvramGetTapePerfOptimize(PCLIDATA pThis);
void CLINvramSetTapePerfOptimize(PCLIDATA pThis, BOOL32 bValue);
DWORD CLINvramGetFanWarnRPMThresh(PCLIDATA pThis);
void CLINvramSetFanWarnRPMThresh(PCLIDATA pThis, DWORD dwValue);
DWORD CLINvramGetFanCritRPMThresh(PCLIDATA pThis);
void CLINvramSetFanCritRPMThresh(PCLIDATA pThis, DWORD dwValue);
DWORD CLINvramGetFanPPRParm(PCLIDATA pThis);
void CLINvramSetFanPPRParm(PCLIDATA pThis, DWORD dwValue);
DWORD CLINvramGetFanQuantity(PCLIDATA pThis);
void CLINvramSetFanQuantity(PCLIDATA pThis, DWORD dwValue);
void CLINvramSetIPV6Gateway(PCLIDATA pThis, const char *pcValue);
SDWORD CLINvramGetDpConfig(PCLIDATA pThis);
void CLINvramSetDpConfig(PCLIDATA pThis, SDWORD sdwValue);
DWORD CLINvramGetPassThroughMode(PCLIDATA pThis);
BYTE CLINvramGetAutoLogSense(PCLIDATA pThis);
void CLINvramSetAutoLogSense(PCLIDATA pThis, BYTE byValue);
BOOL32 CLINvramGetAutoMapOnBoot(PCLIDATA pThis);
void CLINvramSetAutoMapOnBoot(PCLIDATA pThis, BOOL32 bValue);
WORD CLINvramGetAMBootDelayTime(PCLIDATA pThis);
void CLINvramSetAMBootDelayTime(PCLIDATA pThis, WORD wValue);
BYTE CLINvramGetSerialConfig(PCLIDATA pThis);
void CLINvramSetSerialConfig(PCLIDATA pThis, BOOL32 bValue);
BOOL32 CLINvramGetLocalTRS(PCLIDATA pThis);
void CLINvramSetLocalTRS(PCLIDATA pThis, BOOL32 bValue);
BOOL32 CLINvramGetTargetAliasing(PCLIDATA pThis);
void CLINvramSetTargetAliasing(PCLIDATA pThis, BOOL32 bValue);
DWORD CLINvramGetHttpAuthTimeout(PCLIDATA pThis);
void CLINvramSetHttpAuthTimeout(PCLIDATA pThis, DWORD dwValue);
void CLINvramSetPKICountry(PCLIDATA pThis, const char *pcValue);
void CLINvramSetPKIState(PCLIDATA pThis, const char *pcValue);
void CLINvramSetPKILocalityName(PCLIDATA pThis, const char *pcValue);
void CLINvramSetPKIOrgName(PCLIDATA pThis, const char *pcValue);
void CLINvramSetPKIOrgUnitName(PCLIDATA pThis, const char *pcValue);
void CLINvramSetPKICommonName(PCLIDATA pThis, const char *pcValue);
BYTE CLINvramGetSPBaudRate(PCLIDATA pThis);
void CLINvramSetSPBaudRate(PCLIDATA pThis, BYTE byValue);
BYTE CLINvramGetSPEchoBit(PCLIDATA pThis);
void CLINvramSetSPEchoBit(PCLIDATA pThis, BYTE byValue);
BOOL32 CLINvramGetSetupCompass(PCLIDATA pThis);
void CLINvramSetSetupCompass(PCLIDATA pThis, BOOL32 bValue);
BOOL32 CLINvramGetRemoveLunFromCDB(PCLIDATA pThis);
void CLINvramSetRemoveLunFromCDB(PCLIDATA pThis, BOOL32 bValue);
BYTE *CLINvramGetEPIpAddressPtr(PCLIDATA pThis, int iPort);
BYTE *CLINvramGetEPIpSubnetMaskPtr(PCLIDATA pThis, int iPort);
BYTE CLINvramGetEPDhcpControl(PCLIDATA pThis, int iPort);
/* 1 (and the last error set) when the new address (iIpOrMask 0) or mask (1) of the port shares a network with
 * another port of the image that has a different mask; else 0. */
int CLIIsIPv4SubnetConflict(PCLIDATA pThis, int iIpOrMask, int iPort, const char *pcText);
#ifdef __cplusplus
}
#endif

#endif
