// The per-model tables behind the hardware configuration: the command lines of the configuration dump and the fan
// sensors of the older models.
#include "board/hwcfg.h"
#include "engine/cli.h"

// The fan controller's I2C device directory on the older boards.
#define FAN_DIR "/sys/devices/platform/soc/2180000.i2c/i2c-0/0-002e/"
// Expands to the four sysfs paths of one fan, in the order of FAN_SENSE_TBL's path fields: raw
// speed, speed in percent, enable switch and rotor-lock alert. For example, FAN_FILES("board_1")
// gives FAN_DIR followed by fan_board_1_speed, fan_board_1_speed_percent, fan_board_1_enabled and
// fan_board_1_rotor_locked.
#define FAN_FILES(w) FAN_DIR "fan_" w "_speed", FAN_DIR "fan_" w "_speed_percent", FAN_DIR "fan_" w "_enabled", \
                     FAN_DIR "fan_" w "_rotor_locked"

extern "C" {

// Each entry is one console command line, carriage return and line feed included. The null pointer
// ends the list, so a reader walks it until nullptr and no count is stored.
const char *const pcDumpAllCmdTbl3310K[] = {"info\r\n", "FlashStatus verbose\r\n", "Uptime\r\n",
    "get Temperature\r\n", "SFPInfo all\r\n", "get SpeedWrite\r\n", "get SendEOMDeferredError\r\n", "get Date\r\n",
    "get Timesync\r\n", "get TimesyncServer\r\n", "get TimeZone\r\n", "EncryptionKey Display\r\n",
    "get ControllerName\r\n", "ShowDevices\r\n", "ShowCartridge\r\n", "TapeLogPage\r\n", "SasConnectorStats\r\n",
    "SasPortList\r\n", "DumpCliLog\r\n", "DumpEventLog 2048\r\n", "CoreDumpInfo\r\n", "get EthPort\r\n",
    "get EthStats all\r\n", "ShowConnections\r\n", "get EthMTU all\r\n", "get EthFlowControl all\r\n",
    "get EthCongestionAlgorithm\r\n", "get EthSack\r\n", "get Iperf3Server\r\n", "get IPAddress all\r\n",
    "get IPSubnetMask all\r\n", "get IPDHCP all\r\n", "get IPGateway all\r\n", "get IPv6Support\r\n",
    "get IPV6Address all\r\n", "get IPV6Prefix all\r\n", "get IPV6DHCP all\r\n", "get IPV6Gateway all\r\n",
    "get DNSDomain\r\n", "get DNSNameServer\r\n", "get AccessControl all\r\n", "get AccessEntry all\r\n",
    "get iSCSICHAP all\r\n", "get iSCSICHAPMode all\r\n", "get iSCSIMappingMode\r\n", "iSCSIShowMaps\r\n",
    "iSCSILogins all\r\n", "iSCSILatency\r\n", "get EmailNotify\r\n", "get EmailNotifyAddress all\r\n",
    "get EmailFromAddress\r\n", "get EmailServerAddress\r\n", "get EmailServerPort\r\n", "get EmailServerTls\r\n",
    "get EmailServerStartTls\r\n", "get EmailUsername\r\n", "get EmailDelay all\r\n", "get SourceRouting\r\n",
    nullptr};

// Same form as the list above (CR-LF lines ended by nullptr), with FanInfo and AccelStats in place
// of the storage and iSCSI queries.
const char *const pcDumpAllCmdTblMarmoset[] = {"info\r\n", "FlashStatus verbose\r\n", "Uptime\r\n",
    "get Temperature\r\n", "FanInfo\r\n", "AccelStats\r\n", "get Date\r\n", "get Timesync\r\n", "get TimeZone\r\n",
    "get ControllerName\r\n", "DumpCliLog\r\n", "DumpEventLog 2048\r\n", "CoreDumpInfo\r\n", "get EthPort\r\n",
    "get EthStats all\r\n", "get EthMTU all\r\n", "get EthFlowControl all\r\n", "get IPAddress all\r\n",
    "get IPSubnetMask all\r\n", "get IPDHCP all\r\n", "get IPGateway all\r\n", nullptr};

// Same form again, ended by nullptr.
const char *const pcDumpAllCmdTblLanterna[] = {"info\r\n", "FlashStatus verbose\r\n", "Uptime\r\n",
    "get Temperature\r\n", "FanInfo\r\n", "AccelStats\r\n", "get Date\r\n", "get Timesync\r\n",
    "get ControllerName\r\n", "DumpCliLog\r\n", "DumpEventLog 2048\r\n", "CoreDumpInfo\r\n", "get EthPort\r\n",
    "get EthStats all\r\n", "get EthMTU all\r\n", "get IPAddress all\r\n", "get IPSubnetMask all\r\n",
    "get IPGateway all\r\n", nullptr};

// The last field is the sensor's identifier, counting 0, 1, 2 in table order.
const FAN_SENSE_TBL FanSensorBaffle1 = {"Fan Baffle 1", FAN_FILES("baffle_1"), 0};
const FAN_SENSE_TBL FanSensorBaffle2 = {"Fan Baffle 2", FAN_FILES("baffle_2"), 1};
const FAN_SENSE_TBL FanSensorBoard1 = {"Fan Board 1", FAN_FILES("board_1"), 2};
// The marker every fan table ends with: all its paths are null, so it names no fan file.
const FAN_SENSE_TBL FanSensorNULL = {nullptr, nullptr, nullptr, nullptr, nullptr, 3};

// A fan table with no sensors: it holds only the end marker.
const FAN_SENSE_TBL *const ppNullFanSensTbl[] = {&FanSensorNULL};
// Four entries: three sensors, then the end marker.
const FAN_SENSE_TBL *const pp6640FanSensTbl[] = {&FanSensorBaffle1, &FanSensorBaffle2, &FanSensorBoard1,
    &FanSensorNULL};

} // extern "C"
