// The sibling models' validators, handlers and model wrappers: fixed answers (engine/clisiblings.h).
#include "engine/clisiblings.h"

// Each validator from here to ValidateLUN ignores its word count, words and session and answers 0,
// which the header gives as a refusal. A record that names one of them therefore never passes
// validation, whatever the user typed.
int ValidateIscsiTgtName(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateRAIDGroupDelete(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateRAIDGroupRebuild(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateGroupPartID(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateRouteRAID(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateRouteSASPassThrough(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateRouteHostRaid(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateRouteHost(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateRouteSasRaid(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateRouteSASDisplay(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateRouteDisplaySas6(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateEnableDisableWithVlan(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateAutoZone(int, char **, PCLIDATA)
{
    return 0;
}

int ValidateLUN(int, char **, PCLIDATA)
{
    return 0;
}

// This is the only validator in this file that answers 1 (accept), so any address text given to it
// passes unchecked.
int ValidateIPAddressBaseQG6620(int, char **, PCLIDATA)
{
    return 1;
}

// Reports no subnet conflict for any address, mask, port or text.
int CLIIsIPv4SubnetConflictQG6620(PCLIDATA, int, int, const char *)
{
    return 0;
}

// Answers 0: there are no available disks to list.
int CLIBuildListAvailDisks(PCLIDATA)
{
    return 0;
}

void CLIDumpCliData(PCLIDATA)
{
}

void CLICmdInit(PCLIDATA)
{
}

void CLISetEthCfgChangedFlags(PCLIDATA)
{
}

// Answers 0 because there is no extended self-test to run.
int CLIExtPost(PCLIDATA)
{
    return 0;
}

// Hands back the configuration it was given unchanged; for example, 3 in gives 3 out.
DWORD CLIGetActiveCnfg(DWORD dwConfig)
{
    return dwConfig;
}

// Every port name, including null, maps to index 0.
int EthPortNameToIdx(const char *)
{
    return 0;
}

int EthPortIsManagementPort(const char *)
{
    return 0;
}

// Returns a string literal for every port name. The pointer stays valid for the life of the
// program, but the text must not be written through.
const char *CLIGetLinkInfo(const char *)
{
    return "unknown";
}

// These wrappers, down to CLISpeedWriteLimit, answer -1 for "nothing done" without looking at
// their arguments.
int CLIAutoMap(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIAutoMapZoneRAID5180(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIAutoMapZoneVn9173N(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIAutoMapRAID5180(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIAutoMapRAIDSasHba(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIAutoMapVn9173(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIRoute5180(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIRouteSasHbaRaid(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIRoute6620(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIRestoreCfigHelper(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIBuildDiskUAList(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLIBlockDevScan(int, char **, const char *, PCLIDATA)
{
    return -1;
}

int CLISpeedWriteLimit(int, char **, const char *, PCLIDATA)
{
    return -1;
}

// These three answer 0 instead, for "nothing to do".
int CLIAutoMap9281(int, char **, const char *, PCLIDATA)
{
    return 0;
}

int CLIAutoMapRAID6620(int, char **, const char *, PCLIDATA)
{
    return 0;
}

int CLIDiskScan(int, char **, const char *, PCLIDATA)
{
    return 0;
}
