/*
 * Validators, handlers and model wrappers that the sibling models' records and code use (RAID groups, routes, disk
 * lists, automatic mapping, VLANs). No record or code of this system reaches them; here they answer fixed values:
 * the validators refuse (but one), the handlers do nothing and report what their models report when nothing is
 * there.
 */
#ifndef CMDPOST_ENGINE_CLISIBLINGS_H
#define CMDPOST_ENGINE_CLISIBLINGS_H

#include "engine/session.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Refuse (0). */
int ValidateIscsiTgtName(int argc, char **argv, PCLIDATA pThis);
int ValidateRAIDGroupDelete(int argc, char **argv, PCLIDATA pThis);
int ValidateRAIDGroupRebuild(int argc, char **argv, PCLIDATA pThis);
int ValidateGroupPartID(int argc, char **argv, PCLIDATA pThis);
int ValidateRouteRAID(int argc, char **argv, PCLIDATA pThis);
int ValidateRouteSASPassThrough(int argc, char **argv, PCLIDATA pThis);
int ValidateRouteHostRaid(int argc, char **argv, PCLIDATA pThis);
int ValidateRouteHost(int argc, char **argv, PCLIDATA pThis);
int ValidateRouteSasRaid(int argc, char **argv, PCLIDATA pThis);
int ValidateRouteSASDisplay(int argc, char **argv, PCLIDATA pThis);
int ValidateRouteDisplaySas6(int argc, char **argv, PCLIDATA pThis);
int ValidateEnableDisableWithVlan(int argc, char **argv, PCLIDATA pThis);
int ValidateAutoZone(int argc, char **argv, PCLIDATA pThis);
int ValidateLUN(int argc, char **argv, PCLIDATA pThis);
/* Accepts (1). */
int ValidateIPAddressBaseQG6620(int argc, char **argv, PCLIDATA pThis);
/* No conflict (0). */
int CLIIsIPv4SubnetConflictQG6620(PCLIDATA pThis, int iIpOrMask, int iPort, const char *pcText);
/* No disks to list (0). */
int CLIBuildListAvailDisks(PCLIDATA pThis);
/* Nothing to do. */
void CLIDumpCliData(PCLIDATA pThis);
void CLICmdInit(PCLIDATA pThis);
void CLISetEthCfgChangedFlags(PCLIDATA pThis);
/* The extended self-test has nothing to run: 0. */
int CLIExtPost(PCLIDATA pThis);
/* The configuration asked for. */
DWORD CLIGetActiveCnfg(DWORD dwConfig);
/* Port 0, never the management port. */
int EthPortNameToIdx(const char *pcPortName);
int EthPortIsManagementPort(const char *pcPortName);
/* The link of a port: "unknown". */
const char *CLIGetLinkInfo(const char *pcPortName);

/* Model wrappers with a handler's slot signature: -1 (nothing done; CLIUpdateDiskUAList, the same, is in
 * commands/nolist.h) ... */
int CLIAutoMap(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIAutoMapZoneRAID5180(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIAutoMapZoneVn9173N(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIAutoMapRAID5180(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIAutoMapRAIDSasHba(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIAutoMapVn9173(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIRoute5180(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIRouteSasHbaRaid(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIRoute6620(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIRestoreCfigHelper(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIBuildDiskUAList(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIBlockDevScan(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLISpeedWriteLimit(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
/* ... or 0 (nothing to do). */
int CLIAutoMap9281(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIAutoMapRAID6620(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);
int CLIDiskScan(int argc, char **argv, const char *pcDbKey, PCLIDATA pThis);

#ifdef __cplusplus
}
#endif
#endif
