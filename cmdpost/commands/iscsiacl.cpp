// iSCSI access control, CHAP, latency and the target IQN: AccessControl, AccessEntry, iSCSICHAPMode, iSCSICHAP,
// iSCSILatency, iSCSITargetIqn.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdAccessControl = {CLIUnsupported, nullptr, nullptr, CLIGetUnsupported,
    OemConfigAllowed, "AccessControl", nullptr,
    "[Target Name | target ID] [enabled | disabled]", "[Target Name | target ID | all]",
    "AccessControl enables or disables access control on a target node.\r\nAccess to the target node is keyed to "
    "the iSCSI qualified name of\r\nwhitelisted initiators in the target's access control list.",
    CLI_ACCESS_CONTROL};
CLI_CMD_TBL CliCmdAccessEntry = {CLIUnsupported, nullptr, nullptr, CLIGetUnsupported,
    OemConfigAllowed, "AccessEntry", nullptr,
    "[Target name | target ID] [initiator name <delete> | all [delete]]", "[Target name | target ID | all]",
    "AccessEntry allows the addition or deletion of an initiator entry\r\nfrom the access control list of a target "
    "node. The initiator name\r\nis converted to lower case and must be between 16 and 223 characters.\r\nNote "
    "that for 'set AccessEntry','delete' is optional when specifying\r\nan initiator name, but is required if "
    "specifying 'all'.",
    CLI_ACCESS_ENTRY};
CLI_CMD_TBL CliCmdiSCSICHAPMode = {CLIUnsupported, nullptr, nullptr, CLIGetUnsupported,
    OemConfigAllowed, "iSCSICHAPMode", nullptr,
    "[Target Name | target ID | discovery]\r\n                               [disabled | one-way | two-way]",
    "[Target Name | target ID | discovery | all]",
    "iSCSICHAP specifies the type of CHAP to be used for initiator logins.\r\n\r\nIn 'One-way' authentication, the "
    "target authenticates the initiator\r\nusing the 'in' CHAP password, but the initiator does not "
    "authenticate\r\nthe target.\r\n\r\nIn 'Two-way' authentication, an additional level of security enables\r\n"
    "the initiator to authenticate the target using the 'out' CHAP password.\r\n\r\n'Disabled' means no "
    "authentication will be enforced and any initiator\r\nwill have access to the target.\r\n\r\nIf 'discovery' "
    "is specified, the selected CHAP authentication will\r\napply to discovery sessions.",
    CLI_ISCSI_CHAP_MODE};
CLI_CMD_TBL CliCmdiSCSICHAP = {CLIUnsupported, nullptr, nullptr, CLIGetUnsupported,
    OemConfigAllowed, "iSCSICHAP", nullptr,
    "[[Target name | target ID] [in [Access entry] | out]\r\n                            | [discovery] [in | out]] "
    "[username] [password]",
    "all | discovery | [[Target name | target ID] <Access entry>]",
    "Specifies the incoming and outgoing usernames/passwords for iSCSI CHAP\r\nsessions. Passwords are case "
    "sensitive, 12 to 16 characters, and cannot\r\ncontain spaces, tabs, or the following characters: "
    "( ) . ; ' \" `\r\nUsernames are case sensitive, 4 to 223 characters, and cannot contain\r\nthe following "
    "characters:\r\n~ ! @ # $ ^ & ( ) + [ ] { } * ; : ' \" . , % | < > ? / \\ = `\r\n\r\nThe 'in' password is for "
    "authentication of the initiator by the target.\r\nIt is used for both one-way and two-way authentication. "
    "There is only\r\none 'out' username/password pair per target.\r\n\r\nIf 'discovery' is specified, the "
    "setting will apply to CHAP during\r\ndiscovery sessions.\r\n\r\nNOTE: Access Control must be enabled and "
    "iSCSICHAPMode set to one-way\r\nor two-way for the CHAP password to apply.\r\n\r\nExamples:\r\n\r\nDisplay "
    "CHAP credentials for discovery and for all targets\r\n\tget iSCSICHAP all\r\n\r\nDisplay CHAP credentials "
    "for target ID 0's access entry 'iqn.initiator.00'\r\n\tget iSCSICHAP 0 iqn.initiator.00\r\n\r\nDisplay CHAP "
    "credentials for target name 'iqn.target.1' with an access\r\nentry of 'iqn.initiator.01'\r\n\tget iSCSICHAP "
    "iqn.target.1 iqn.initiator.01\r\n\r\nSet the 'in' CHAP credentials for target ID 2's access entry\r\n"
    "'iqn.initiator.0A, with username 'user1' and password 'mo$$ekaT90276'\r\n\tset iSCSICHAP 2 in "
    "iqn.initiator.0A user1 mo$$ekaT90276\r\n\r\nSet the 'out' CHAP credentials for the target name "
    "'iqn.target.3',\r\nwith username 'user2' and password 'K@rbN5Tz!4716'\r\n\tset iSCSICHAP iqn.target.3 out "
    "user2 K@rbN5Tz!4716\r\n\r\nSet the 'in' CHAP credentials for discovery, with username\r\n'user_discovery' "
    "and password 't@$$hEmLnorthpad'\r\n\tset iSCSICHAP discovery in user_discovery t@$$hEmLnorthpad\r\n\r\n",
    CLI_ISCSI_CHAP};
CLI_CMD_TBL CliCmdiSCSILatency = {CLIUnsupported, ValidateNoArgs, nullptr, nullptr,
    ImmediateCmd | NoReservation | ImmediateROAllowed | DumpConfig, "iSCSILatency", nullptr, "", "",
    "Captures and reports iSCSI read and write latency on a per-target basis.\r\nAll times are in microseconds and "
    "are an average of multiple commands\r\nsampled during a short period when this CLI command is executed. "
    "Reads or\r\nwrites must be occurring when executing this command.\r\n\r\nLength represents the command "
    "length in bytes seen during the sampling period.\r\n\r\nResponse time is the time from receipt of an iSCSI "
    "command until a response\r\nand possibly data has been transmitted back to the initiator.\r\n\r\nQueue time "
    "is how long a command that's ready has waited before being\r\nsubmitted to the device. Applies to writes "
    "only.\r\n\r\nDevice time represents how long the SAS device took to complete a command.\r\n\r\nResponse to "
    "Command time is the time between transmitting a response for one\r\ncommand and beginning iSCSI processing "
    "of the next. Includes host delay.\r\n\r\nR2Ts are the number of Ready to Transfer messages that were needed "
    "to fetch all\r\ndata for a write command. Applies to writes only.\r\n",
    CLI_ISCSI_LATENCY};
CLI_CMD_TBL CliCmdiSCSITargetIqn = {CLIUnsupported, nullptr, nullptr, CLIGenericGetUnit,
    ImmediateCmd | HiddenCmd | OemConfigAllowed, "iSCSITargetIqn", "iqnprefixrev1",
    "[New target IQN | delete]", "",
    "Assign a new target IQN prefix. The prefix must begin with 'iqn.' and be\r\nbetween 14 and 64 characters. The "
    "prefix should be of the form:\r\niqn.[yyyy]-[mm].[naming-authority]:[unique].sn- \r\nA reboot is required "
    "for the IQN to take effect. Revert to the factory\r\ndefault IQN by using the delete option.\r\n",
    CLI_ISCSI_TARGET_IQN};
