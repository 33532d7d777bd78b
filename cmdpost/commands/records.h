// The command records, each defined in the file of its command area; the lists of commands/lists.cpp point at them.
#ifndef CMDPOST_COMMANDS_RECORDS_H
#define CMDPOST_COMMANDS_RECORDS_H

#include "engine/record.h"

/* commands/sysinfo.cpp */
extern CLI_CMD_TBL CliCmdInfo, CliCmdTemperature, CliCmdSFPInfo, CliCmdSASConnectorStats, CliCmdSASPortList,
    CliCmdLicenses, CliCmdOemId, CliCmdSN, CliCmdCmTest, CliCmdUptime, CliCmdVendorID, CliCmdProductID,
    CliCmdModelNumber;
/* commands/settings.cpp */
extern CLI_CMD_TBL CliCmdSpeedWrite, CliCmdSendEOMDeferredError, CliCmdSpeedRead, CliCmdExtPower,
    CliCmdControllerName, CliCmdConnConfig;
/* commands/password.cpp */
extern CLI_CMD_TBL CliCmdPassword, CliCmdPasswordNonIn, CliCmdRestoreCredentials, CliCmdRootAccess;
/* commands/datetime.cpp */
extern CLI_CMD_TBL CliCmdDate, CliCmdTimeZone, CliCmdTimeZoneList, CliCmdTimesyncServer, CliCmdTimesync;
/* commands/firmware.cpp */
extern CLI_CMD_TBL CliCmdFlashStatus, CliCmdFirmwareRestart, CliCmdAutobootHalt, CliCmdAllowPython2Zbd;
/* commands/flashimages.cpp */
extern CLI_CMD_TBL CliCmdFlashImages, CliCmdBootOldestImage;
/* commands/https.cpp */
extern CLI_CMD_TBL CliCmdCertInfo, CliCmdCertGen, CliCmdSSDPServer;
/* commands/config.cpp */
extern CLI_CMD_TBL CliCmdRestoreConfiguration, CliCmdDumpConfiguration, CliCmdDiag, CliCmdCoreDumpInfo,
    CliCmdCoreDumpDelete, CliCmdQueryDB;
/* commands/logs.cpp */
extern CLI_CMD_TBL CliCmdClearEventLog, CliCmdDumpEventLog, CliCmdDumpCliLog, CliCmdClearCliLog;
/* commands/session.cpp */
extern CLI_CMD_TBL CliCmdHelp, CliCmdExit, CliCmdCLIJSON;
/* commands/test.cpp */
extern CLI_CMD_TBL CliCmdTEST, CliCmdDEBUG;
/* commands/docgen.cpp */
extern CLI_CMD_TBL CliCmdDocGen;
/* commands/nolist.cpp, commands/nolistmisc.cpp: records no command list of this model holds */
extern CLI_CMD_TBL CliCmdAccelStats, CliCmdFanInfo, CliCmdReadSPD, CliCmdAutoMapOnBoot, CliCmdAutoMapOnBootDelay,
    CliCmdSerialPortEcho, CliCmdSerialPortBaudRate, CliCmdLocalTargetReset, CliCmdTargetAliasing, CliCmdAutoLogSense,
    CliCmdBootDelay, CliCmdRemoveLunFromCDB, CliCmdSerialConfigPage, CliCmdSetupCompass, CliCmdDPConfig,
    CliCmdHttpAuthTimeout, CliCmdFanConfig, CliCmdAllLogging, CliCmdExtendedPOST, CliCmdVerboseMode;
// These are declarations only, and each record is defined once in its command-area file; naming
// one here gives no command list of this model a reference to it.
extern CLI_CMD_TBL CliCmdIdentifyBridge, CliCmdIdentifyController, CliCmdReserve, CliCmdIsReserved, CliCmdClearCliReservation, CliCmdSaveConfiguration, CliCmdDumpHwc,
    CliCmdBigEndian, CliCmdLittleEndian, CliCmdHexDump, CliCmdWZ, CliCmdWDTTest, CliCmdHA, CliCmdHttpsCertParams,
    CliCmdHttpsDelCert, CliCmdHttpsGenDhParam, CliCmdOEMConfigFile, CliCmdInBandCliSupport, CliCmdSerialNumber,
    CliCmdEpochOffset, CliCmdVoltage, CliCmdOverallVoltageStatus, CliCmdPassThroughMode, CliCmdPassThroughPersistent,
    CliCmdMaxFtpRxBufSize, CliCmdAtSysInfo, CliCmdDeleteSwiftPILOTFiles, CliCmdDisplayOEMConfigFile, CliCmdDumpIdent,
    CliCmdDumpIdentHex, CliCmdEvProfile, CliCmdffdel, CliCmdFFDir, CliCmdFFDump, CliCmdIdentifyOtherUnit, CliCmdLT,
    CliCmdMemPool, CliCmdPB, CliCmdCliToDram, CliCmdCoreDumpGenerate, CliCmdDeleteOEMConfigFile, CliCmdExtendedDRAM,
    CliCmdUpdateDiskUAList;
/* commands/accounts.cpp: the sibling models' user names and passwords (on no command list of this model) */
extern CLI_CMD_TBL CliCmdUsername, CliCmdReadOnlyUsername, CliCmdOemUsern, CliCmdOemReadOnlyUsern,
    CliCmdReadOnlyPassword, CliCmdOemPassd, CliCmdoemROpassd, CliCmdUserAccess;
/* commands/shellescape.cpp */
extern CLI_CMD_TBL CliCmdCmd;
/* commands/taskscreens.cpp */
extern CLI_CMD_TBL CliCmdTasks, CliCmdTaskReadyQueue;
/* commands/iscsi.cpp */
extern CLI_CMD_TBL CliCmdShowDevices, CliCmdiSCSIShowMaps, CliCmdiSCSISetPorts, CliCmdiSCSIChangeTargetSuffix,
    CliCmdiSCSIMappingMode, CliCmdiSCSIReservationMode, CliCmdiSCSITargetCreate, CliCmdiSCSITargetDelete,
    CliCmdiSCSIMap, CliCmdiSCSIUnMap, CliCmdiSCSILogins;
/* commands/iscsiacl.cpp */
extern CLI_CMD_TBL CliCmdAccessControl, CliCmdAccessEntry, CliCmdiSCSICHAPMode, CliCmdiSCSICHAP, CliCmdiSCSILatency,
    CliCmdiSCSITargetIqn;
/* commands/ethernet.cpp, commands/nettools.cpp */
extern CLI_CMD_TBL CliCmdIPAddress, CliCmdIPV6Address, CliCmdIPV6Prefix, CliCmdIPSubnetMask, CliCmdIPGateway,
    CliCmdIPV6Gateway, CliCmdIPDHCP, CliCmdIPV6DHCP, CliCmdForceDhcp, CliCmdEthPort, CliCmdEthMTU, CliCmdEthHwAddr,
    CliCmdEthStats, CliCmdEthFlowControl, CliCmdRoCEv2CC, CliCmdEthCongestionAlgorithm, CliCmdEncryptionKey,
    CliCmdIperf3Server, CliCmdDNSNameServer, CliCmdDNSDomain, CliCmdShowConnections, CliCmdPing, CliCmdIPv6Support,
    CliCmdEthSack, CliCmdSourceRouting;
/* commands/email.cpp */
extern CLI_CMD_TBL CliCmdEmailNotify, CliCmdEmailNotifyAddress, CliCmdEmailFromAddress, CliCmdEmailServerAddress,
    CliCmdEmailServerPort, CliCmdEmailServerTls, CliCmdEmailServerStartTls, CliCmdEmailUsername,
    CliCmdEmailPassword, CliCmdEmailDelay, CliCmdEmailTest;
/* commands/tape.cpp */
extern CLI_CMD_TBL CliCmdShowCartridge, CliCmdTapeCommand, CliCmdTapeLogPage;

#endif
