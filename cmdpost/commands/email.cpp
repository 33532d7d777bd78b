// E-mail notification settings: EmailNotify, EmailNotifyAddress, EmailFromAddress, EmailServerAddress,
// EmailServerPort, EmailServerTls, EmailServerStartTls, EmailUsername, EmailPassword, EmailDelay, EmailTest.
// Every record whose handler is not built yet points at the unsupported-command handlers.
#include "commands/records.h"
#include "engine/cli.h"

CLI_CMD_TBL CliCmdEmailNotify = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | DumpConfig, "EmailNotify", "emailnotify", "[enabled | disabled]",
    "", "EmailNotify turns on and off email notification.", CLI_EMAIL_NOTIFY};
CLI_CMD_TBL CliCmdEmailNotifyAddress = {CLIUnsupported, nullptr, nullptr, CLIGetUnsupported,
    DisableOnError | DumpConfig, "EmailNotifyAddress", "emailnotify",
    "[index] [[[full email address] [level]] | delete]", "<index | All>",
    "EmailNotifyAddress configures notification addresses. Index is a\r\nnumber between 1 and 5, inclusive. Full "
    "email address is a fully\r\nqualified Internet email address, not more than 50 characters long.\r\nThe level "
    "must be \"all\", \"warning\", \"critical\" or \"none\".\r\nThis is the minimum level of severity in order for "
    "the event to\r\ntrigger an email notification. Specify 'delete' to remove the address.",
    CLI_EMAIL_NOTIFY_ADDRESS};
CLI_CMD_TBL CliCmdEmailFromAddress = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | DumpConfig, "EmailFromAddress", "emailfromaddr",
    "[full email address | delete]", "",
    "EmailFromAddress configures the email address that this system will\r\nuse to talk to the email server. Full "
    "email address is a fully\r\nqualified Internet email address, not more than 50 characters\r\nlong. Specify "
    "'delete' to remove the address.",
    CLI_EMAIL_FROM_ADDRESS};
CLI_CMD_TBL CliCmdEmailServerAddress = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | DumpConfig, "EmailServerAddress", "emailserveraddr",
    "[[IP address | name] | delete]", "",
    "EmailServerAddress configures the address of the server that should \r\nbe contacted in order to send out "
    "emails. Either an IP address or a \r\nfully qualified domain (e.g. smtp.example.com) may be specified.\r\n"
    "Specify 'delete' to remove the server.",
    CLI_EMAIL_SERVER_ADDRESS};
CLI_CMD_TBL CliCmdEmailServerPort = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | DumpConfig, "EmailServerPort", "emailserverport",
    "[port (1 - 65535) | delete]", "",
    "EmailServerPort configures the port number then should be used when sending\r\nemails via the email server. "
    "Specify 'delete' to remove the server port.",
    CLI_EMAIL_SERVER_PORT};
CLI_CMD_TBL CliCmdEmailServerTls = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | DumpConfig, "EmailServerTls", "emailservertls",
    "[enabled | disabled]", "",
    "EmailServerTls when enabled uses the Transport Layer Security (TLS)\r\nprotocol to encrypt email "
    "communication sent via the Simple Mail\r\nTransfer Protocol (SMTP).",
    CLI_EMAIL_SERVER_TLS};
CLI_CMD_TBL CliCmdEmailServerStartTls = {CLIUnsupported, ValidateEnableDisable, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | DumpConfig, "EmailServerStartTls", "emailserverstarttls",
    "[enabled | disabled]", "",
    "EmailServerStartTls, when enabled, is used to prompt an email\r\nserver that the client wishes to upgrade the "
    "connection from an\r\ninsecure connection to a secure one. STARTTLS upgrades an insecure\r\nconnection to a "
    "secure connection via TLS protocol",
    CLI_EMAIL_SERVER_STARTTLS};
CLI_CMD_TBL CliCmdEmailUsername = {CLIUnsupported, nullptr, ValidateNoArgs, CLIGetUnsupported,
    DisableOnError | DumpConfig, "EmailUsername", "emailusername",
    "[username | delete]", "",
    "EmailUsername sets the username used to authenticate the login to\r\nthe SMTP email server. The username must "
    "not be more than 50\r\ncharacters. A username is not required if the email server does\r\nnot require "
    "authentication. Specify 'delete' to remove the username.",
    CLI_EMAIL_USERNAME};
CLI_CMD_TBL CliCmdEmailPassword = {CLIUnsupported, nullptr, nullptr, nullptr,
    DisableOnError, "EmailPassword", "emailpassword", "", "",
    "EmailPassword sets the password used to authenticate the login to\r\nthe SMTP email server. The password must "
    "not be more than 50\r\ncharacters. A password is not required if the email server does not\r\nrequire "
    "authentication.",
    CLI_EMAIL_PASSWORD};
CLI_CMD_TBL CliCmdEmailDelay = {CLIUnsupported, nullptr, nullptr, CLIGetUnsupported,
    DisableOnError | DumpConfig, "EmailDelay", nullptr, "[level | all] [delay]",
    "[level | all]",
    "Configure a delay between email notifications for the specified level. During\r\nthe delay time "
    "notifications (if any) are accumulated and sent following the\r\nexpiration of the delay. Configurable levels "
    "include 'informative' and 'warning'.\r\nThe delay is specified in hours and must be 0, 1, 2, 4, 8, 24, or "
    "168.\r\n",
    CLI_EMAIL_DELAY};
CLI_CMD_TBL CliCmdEmailTest = {CLIUnsupported, nullptr, nullptr, nullptr,
    ImmediateCmd | DisableOnError, "EmailTest", nullptr, "", "",
    "Send a test email notification to all configured recipients.\r\n", CLI_EMAIL_TEST};
