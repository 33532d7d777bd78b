// The per-model command lists and the list of every record (pointers only; the records live in the command files),
// and the hidden-command identifiers of this product family.
#include "commands/lists.h"
#include "commands/records.h"

// The end record that closes every list in this file and the modification lists; it carries no
// handler, validator, name or help text, and its identifier CLI_NUMBER_OF_COMMANDS is the same
// value that ends pdwHiddenCLICmdIdQG6620. It must stay the last entry of each array: a record
// added after &CliCmdNULL lies past the end that the list's readers look for. A new command goes
// before it, in the enabled list of each model that should offer it, and also in ppAllCLICmdsTbl.
CLI_CMD_TBL CliCmdNULL = {nullptr, nullptr, nullptr, nullptr, NoReservation, nullptr, nullptr, nullptr, nullptr,
    nullptr, CLI_NUMBER_OF_COMMANDS};

// Model 81's enabled list, in the order the engine walks it.
PCLI_CMD_TBL ppEnCLICmdTbl3310K[] = {
    &CliCmdAccessControl, &CliCmdAccessEntry, &CliCmdAllowPython2Zbd, &CliCmdAutobootHalt, &CliCmdEthHwAddr,
    &CliCmdClearCliLog, &CliCmdClearEventLog, &CliCmdEthCongestionAlgorithm, &CliCmdControllerName,
    &CliCmdCoreDumpDelete, &CliCmdCoreDumpInfo, &CliCmdDate, &CliCmdDiag, &CliCmdDocGen, &CliCmdDumpConfiguration,
    &CliCmdDumpCliLog, &CliCmdDumpEventLog, &CliCmdEmailNotify, &CliCmdEmailNotifyAddress, &CliCmdEmailPassword,
    &CliCmdEmailServerAddress, &CliCmdEmailServerPort, &CliCmdEmailServerTls, &CliCmdEmailServerStartTls,
    &CliCmdEmailTest, &CliCmdEmailUsername, &CliCmdEmailFromAddress, &CliCmdEmailDelay, &CliCmdEthFlowControl,
    &CliCmdEthMTU, &CliCmdEthPort, &CliCmdEthStats, &CliCmdShowConnections, &CliCmdExit, &CliCmdFirmwareRestart,
    &CliCmdFlashStatus, &CliCmdHelp, &CliCmdCertInfo, &CliCmdCertGen, &CliCmdInfo, &CliCmdQueryDB, &CliCmdVendorID,
    &CliCmdProductID, &CliCmdModelNumber, &CliCmdIPv6Support, &CliCmdIPAddress, &CliCmdIPV6Address, &CliCmdIPDHCP,
    &CliCmdIPV6DHCP, &CliCmdIPGateway, &CliCmdIPV6Gateway, &CliCmdIPSubnetMask, &CliCmdIPV6Prefix,
    &CliCmdDNSNameServer, &CliCmdDNSDomain, &CliCmdIperf3Server, &CliCmdLicenses, &CliCmdOemId, &CliCmdPassword,
    &CliCmdPasswordNonIn, &CliCmdPing, &CliCmdRestoreConfiguration, &CliCmdRestoreCredentials, &CliCmdRootAccess,
    &CliCmdEthSack, &CliCmdSASConnectorStats, &CliCmdSASPortList, &CliCmdSourceRouting, &CliCmdSpeedWrite,
    &CliCmdSendEOMDeferredError, &CliCmdSpeedRead, &CliCmdSN, &CliCmdSSDPServer, &CliCmdTEST, &CliCmdTemperature,
    &CliCmdTimesync, &CliCmdUptime, &CliCmdSFPInfo, &CliCmdiSCSICHAPMode, &CliCmdiSCSICHAP, &CliCmdShowDevices,
    &CliCmdShowCartridge, &CliCmdiSCSIMappingMode, &CliCmdiSCSIReservationMode, &CliCmdiSCSIShowMaps,
    &CliCmdiSCSIChangeTargetSuffix, &CliCmdiSCSITargetCreate, &CliCmdiSCSITargetDelete, &CliCmdiSCSITargetIqn,
    &CliCmdiSCSISetPorts, &CliCmdiSCSIMap, &CliCmdiSCSIUnMap, &CliCmdiSCSILogins, &CliCmdiSCSILatency,
    &CliCmdTapeCommand, &CliCmdTapeLogPage, &CliCmdEncryptionKey, &CliCmdTimeZone, &CliCmdTimeZoneList,
    &CliCmdTimesyncServer, &CliCmdCmTest, &CliCmdConnConfig, &CliCmdExtPower, &CliCmdCLIJSON, &CliCmdNULL};

// Every record: model 81's list except AllowPython2Zbd, the sibling models' records, and the records that no
// model's list holds.
PCLI_CMD_TBL ppAllCLICmdsTbl[] = {
    &CliCmdAccessControl, &CliCmdAccessEntry, &CliCmdAccelStats, &CliCmdAutobootHalt, &CliCmdBootOldestImage,
    &CliCmdCertGen, &CliCmdCertInfo, &CliCmdClearCliLog, &CliCmdClearEventLog, &CliCmdCLIJSON, &CliCmdCmTest,
    &CliCmdConnConfig, &CliCmdControllerName, &CliCmdCoreDumpDelete, &CliCmdCoreDumpInfo, &CliCmdDate,
    &CliCmdDiag, &CliCmdDNSDomain, &CliCmdDNSNameServer, &CliCmdDocGen, &CliCmdDumpCliLog,
    &CliCmdDumpConfiguration, &CliCmdDumpEventLog, &CliCmdEmailDelay, &CliCmdEmailFromAddress,
    &CliCmdEmailNotify, &CliCmdEmailNotifyAddress, &CliCmdEmailPassword, &CliCmdEmailServerAddress,
    &CliCmdEmailServerPort, &CliCmdEmailServerStartTls, &CliCmdEmailServerTls, &CliCmdEmailTest,
    &CliCmdEmailUsername, &CliCmdEncryptionKey, &CliCmdEthCongestionAlgorithm, &CliCmdEthFlowControl,
    &CliCmdEthHwAddr, &CliCmdEthMTU, &CliCmdEthPort, &CliCmdEthSack, &CliCmdEthStats, &CliCmdExit,
    &CliCmdExtPower, &CliCmdFanInfo, &CliCmdFirmwareRestart, &CliCmdFlashImages, &CliCmdFlashStatus,
    &CliCmdForceDhcp, &CliCmdHelp, &CliCmdInfo, &CliCmdIPAddress, &CliCmdIPDHCP, &CliCmdIPGateway,
    &CliCmdIPSubnetMask, &CliCmdIPV6Address, &CliCmdIPV6DHCP, &CliCmdIPV6Gateway, &CliCmdIPV6Prefix,
    &CliCmdIPv6Support, &CliCmdIperf3Server, &CliCmdLicenses, &CliCmdModelNumber, &CliCmdOemId, &CliCmdPassword,
    &CliCmdPasswordNonIn, &CliCmdPing, &CliCmdProductID, &CliCmdQueryDB, &CliCmdReadSPD,
    &CliCmdRestoreConfiguration, &CliCmdRestoreCredentials, &CliCmdRoCEv2CC, &CliCmdRootAccess,
    &CliCmdSASConnectorStats, &CliCmdSASPortList, &CliCmdSendEOMDeferredError, &CliCmdSFPInfo,
    &CliCmdShowCartridge, &CliCmdShowConnections, &CliCmdShowDevices, &CliCmdSN, &CliCmdSourceRouting,
    &CliCmdSpeedRead, &CliCmdSpeedWrite, &CliCmdSSDPServer, &CliCmdTapeCommand, &CliCmdTapeLogPage,
    &CliCmdTaskReadyQueue, &CliCmdTasks, &CliCmdTemperature, &CliCmdTEST, &CliCmdTimesync, &CliCmdTimesyncServer, &CliCmdTimeZone,
    &CliCmdTimeZoneList, &CliCmdUptime, &CliCmdVendorID, &CliCmdiSCSIChangeTargetSuffix, &CliCmdiSCSICHAP,
    &CliCmdiSCSICHAPMode, &CliCmdiSCSILatency, &CliCmdiSCSILogins, &CliCmdiSCSIMap, &CliCmdiSCSIMappingMode,
    &CliCmdiSCSIReservationMode, &CliCmdiSCSISetPorts, &CliCmdiSCSIShowMaps, &CliCmdiSCSITargetCreate,
    &CliCmdiSCSITargetDelete, &CliCmdiSCSITargetIqn, &CliCmdiSCSIUnMap,
    // Records of sibling models and older firmware that no model's list holds.
    &CliCmdAutoMapOnBoot, &CliCmdAutoMapOnBootDelay, &CliCmdSerialPortEcho, &CliCmdSerialPortBaudRate,
    &CliCmdLocalTargetReset, &CliCmdTargetAliasing, &CliCmdAutoLogSense, &CliCmdBootDelay, &CliCmdRemoveLunFromCDB,
    &CliCmdSerialConfigPage, &CliCmdSetupCompass, &CliCmdDPConfig, &CliCmdHttpAuthTimeout, &CliCmdFanConfig,
    &CliCmdAllLogging, &CliCmdExtendedPOST, &CliCmdVerboseMode, &CliCmdIdentifyBridge, &CliCmdIdentifyController,
    &CliCmdReserve, &CliCmdIsReserved,
    &CliCmdClearCliReservation, &CliCmdSaveConfiguration, &CliCmdDumpHwc, &CliCmdBigEndian, &CliCmdLittleEndian,
    &CliCmdHexDump, &CliCmdWZ, &CliCmdWDTTest, &CliCmdHA, &CliCmdCmd, &CliCmdHttpsCertParams, &CliCmdHttpsDelCert, &CliCmdHttpsGenDhParam,
    &CliCmdOEMConfigFile, &CliCmdInBandCliSupport, &CliCmdSerialNumber, &CliCmdEpochOffset, &CliCmdVoltage,
    &CliCmdOverallVoltageStatus, &CliCmdPassThroughMode, &CliCmdPassThroughPersistent, &CliCmdMaxFtpRxBufSize,
    &CliCmdAtSysInfo, &CliCmdDeleteSwiftPILOTFiles, &CliCmdDisplayOEMConfigFile, &CliCmdDumpIdent,
    &CliCmdDumpIdentHex, &CliCmdEvProfile, &CliCmdffdel, &CliCmdFFDir, &CliCmdFFDump, &CliCmdIdentifyOtherUnit,
    &CliCmdLT, &CliCmdMemPool, &CliCmdPB, &CliCmdCliToDram, &CliCmdCoreDumpGenerate, &CliCmdDeleteOEMConfigFile,
    &CliCmdExtendedDRAM, &CliCmdUpdateDiskUAList, &CliCmdUsername, &CliCmdReadOnlyUsername, &CliCmdOemUsern,
    &CliCmdOemReadOnlyUsern, &CliCmdReadOnlyPassword, &CliCmdOemPassd, &CliCmdoemROpassd, &CliCmdUserAccess,
    &CliCmdNULL};

// The older models' smaller sets: system, logs, firmware images, Ethernet and addresses, fans and accelerator
// statistics; no iSCSI, e-mail or tape commands.
PCLI_CMD_TBL ppEnCLICmdTblMarmoset[] = {&CliCmdInfo, &CliCmdUptime, &CliCmdTemperature, &CliCmdFanInfo,
    &CliCmdAccelStats, &CliCmdControllerName, &CliCmdDate, &CliCmdTimeZone, &CliCmdTimeZoneList, &CliCmdTimesync,
    &CliCmdTimesyncServer, &CliCmdFlashStatus, &CliCmdFlashImages, &CliCmdBootOldestImage, &CliCmdFirmwareRestart,
    &CliCmdClearEventLog, &CliCmdDumpEventLog, &CliCmdClearCliLog, &CliCmdDumpCliLog, &CliCmdCoreDumpInfo,
    &CliCmdCoreDumpDelete, &CliCmdDumpConfiguration, &CliCmdRestoreConfiguration, &CliCmdPassword, &CliCmdHelp,
    &CliCmdExit, &CliCmdEthPort, &CliCmdEthMTU, &CliCmdEthStats, &CliCmdEthHwAddr, &CliCmdEthFlowControl,
    &CliCmdIPAddress, &CliCmdIPSubnetMask, &CliCmdIPGateway, &CliCmdIPDHCP, &CliCmdForceDhcp, &CliCmdDNSNameServer,
    &CliCmdDNSDomain, &CliCmdPing, &CliCmdSN, &CliCmdRoCEv2CC, &CliCmdNULL};

// As the Marmoset set, without RoCE congestion control.
PCLI_CMD_TBL ppEnCLICmdTblLanterna[] = {&CliCmdInfo, &CliCmdUptime, &CliCmdTemperature, &CliCmdFanInfo,
    &CliCmdAccelStats, &CliCmdControllerName, &CliCmdDate, &CliCmdTimeZone, &CliCmdTimeZoneList, &CliCmdTimesync,
    &CliCmdTimesyncServer, &CliCmdFlashStatus, &CliCmdFlashImages, &CliCmdBootOldestImage, &CliCmdFirmwareRestart,
    &CliCmdClearEventLog, &CliCmdDumpEventLog, &CliCmdClearCliLog, &CliCmdDumpCliLog, &CliCmdCoreDumpInfo,
    &CliCmdCoreDumpDelete, &CliCmdDumpConfiguration, &CliCmdRestoreConfiguration, &CliCmdPassword, &CliCmdHelp,
    &CliCmdExit, &CliCmdEthPort, &CliCmdEthMTU, &CliCmdEthStats, &CliCmdEthHwAddr, &CliCmdEthFlowControl,
    &CliCmdIPAddress, &CliCmdIPSubnetMask, &CliCmdIPGateway, &CliCmdIPDHCP, &CliCmdForceDhcp, &CliCmdDNSNameServer,
    &CliCmdDNSDomain, &CliCmdPing, &CliCmdSN, &CliCmdNULL};

// Modification lists: none of this family's models replaces a record.
PCLI_CMD_TBL ppModCLICmdTblEmpty[] = {&CliCmdNULL};
// A modification list holding only the end record, so it replaces no record. It has the same
// content as ppModCLICmdTblEmpty but is a separate array, so a configuration can name it on its
// own. A replacement record added here goes before &CliCmdNULL.
PCLI_CMD_TBL ppModCLICmdTblSMBTEnaQG6620[] = {&CliCmdNULL};
// Like the list above, it holds only the end record and so replaces nothing. Keep it distinct from
// the other modification lists so that changing one does not change the others.
PCLI_CMD_TBL ppModCLICmdTblSMBTDisQG6620[] = {&CliCmdNULL};

// The hidden-command list of this product family (49 identifiers); on model 81 it hides EthHwAddr, CoreDumpDelete,
// DocGen, SN, SpeedWrite and TEST, the others being on no list of its.
const DWORD pdwHiddenCLICmdIdQG6620[] = {CLI_ALL_LOGGING, CLI_ETH_HW_ADDR, CLI_CLEAR_CLI_RESERVATION, CLI_CMD,
    CLI_CORE_DUMP_DELETE, CLI_DATA_MOVER, CLI_DATA_MOVER_MAX_COMMANDS, CLI_DATA_MOVER_MAX_IO_SIZE,
    CLI_DATA_MOVER_MAX_WRSM_SIZE, CLI_DEBUG_CMD, CLI_DELETE_SWIFT_PILOT_FILES, CLI_DELETE_OEM_CONFIG_FILE,
    CLI_DISPLAY_EVENT_LOG, CLI_DISPLAY_OEM_CONFIG_FILE, CLI_DISPLAY_REMOTE, CLI_DOC_GEN, CLI_DUMP_PB, CLI_EV_PROFILE,
    CLI_EXTENDED_DRAM, CLI_EXTENDED_POST, CLI_FF_DIR, CLI_FF_DUMP, CLI_HEXDUMP, CLI_LAST_RESTORE, CLI_MEMPOOL,
    CLI_NF_DIR, CLI_NF_DUMP, CLI_PCI_ARM, CLI_PCI_CLEAR_TRIG, CLI_PCI_DUMP_REGS, CLI_PCI_DUMP_TRACE,
    CLI_PCI_SET_RAW_DN_TRIG, CLI_PCI_SET_RAW_TRIG_PT, CLI_PCI_SET_RAW_UP_TRIG, CLI_PCI_SET_TRIGGER,
    CLI_REMOVE_LUN_FROM_CDB, CLI_RUN_EXT_POST, CLI_SAS_NCQ, CLI_SEND_EMAIL, CLI_SN, CLI_SNMP_SEND_TRAP,
    CLI_SPEED_WRITE, CLI_SUBSYSTEM_TRACE, CLI_SUBSYSTEM_TRACE_INFO, CLI_TAIL_EVENT_LOG, CLI_TARGET_ALIASING,
    CLI_TEST, CLI_TO_DRAM, CLI_WD_DISABLED, CLI_NUMBER_OF_COMMANDS};
