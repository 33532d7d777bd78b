// Port addresses derived from the unit's base hardware address, and a port's Linux interface name.
#include "internal.h"

#include "progutil.h"
#include "shadowfile.h"

#include <algorithm>
#include <cstring>

namespace cfgvault {

namespace {

constexpr const char *kWwnPath = "/etc/wwn";
constexpr size_t kWwnLen = 17; // "XX:XX:XX:XX:XX:XX", no line end

// The first line of /etc/wwn with its line end, if it has one; nullopt when the file cannot be read.
std::optional<std::string> ReadWwnLine()
{
    std::optional<std::string> text = kg::ReadWholeFile(kWwnPath);
    if (!text) {
        return std::nullopt;
    }
    size_t end = text->find('\n');
    // The line end is kept, so a first line ending in '\n' counts it toward the length checked
    // against kWwnLen.
    return end == std::string::npos ? *text : text->substr(0, end + 1);
}

// The classifiers of subsystem "net" in table order, without the unit-wide one.
std::vector<std::string> PortClassifiers(sqlite3 *pDb)
{
    std::vector<std::string> ports;
    // Walks the classifier cursor until it returns null; only the unit-wide classifier is skipped,
    // so the vector keeps table order for the address index.
    for (sqlite3_stmt *it = NVRDBGetFirstClassifier(pDb, "net"); it != nullptr; it = NVRDBGetNextClassifier(pDb, it)) {
        std::string cls = NVRDBCopyString(it, 0).value_or("");
        if (cls == NVR_NOQUALIFIER) {
            Log(3, "No classifier, addrnum:%d", static_cast<int>(ports.size()));
            continue;
        }
        ports.push_back(cls);
    }
    return ports;
}

} // namespace

} // namespace cfgvault

using namespace cfgvault;

extern "C" VSTAT NVRDBSetGlobalHwAddress(sqlite3 *pDb, const char *pcKey)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcKey);
    // A key with no rows, or a failed count, fails before the file is read.
    int nRows = NVRDBGetKeyCount(pDb, pcKey);
    if (nRows <= 0) {
        return FAILURE;
    }
    Log(3, "Key count: %d", nRows);
    std::optional<std::string> line = ReadWwnLine();
    if (!line) {
        Log(1, "Unable to read %s", kWwnPath);
        return FAILURE;
    }
    if (line->size() != kWwnLen) {
        Log(1, "MAC string [%s] size incorrect: %d, expect:%d", line->c_str(), static_cast<int>(line->size()),
            static_cast<int>(kWwnLen));
        return FAILURE;
    }
    // Asking for a single address checks that the text parses as a hardware address at all.
    if (!kg::PortHwAddresses(*line, 1)) {
        Log(1, "MAC string [%s] is not a hardware address", line->c_str());
        return FAILURE;
    }
    // The base is the last byte's two hex digits, for example "00:11:22:33:44:F0" gives 0xF0 =
    // 240.
    const int base = static_cast<int>(std::stoul(line->substr(kWwnLen - 2), nullptr, 16));
    Log(1, "String read from WWN file: %s, %d, 0x%02x", line->c_str(), base, static_cast<unsigned>(base));

    std::vector<std::string> ports = PortClassifiers(pDb);
    // Addresses never carry into the next byte: the last port must still fit the last byte.
    const int nPorts = std::max(nRows, static_cast<int>(ports.size()));
    // With base 240, 16 ports end at 255 and pass; 17 would need 256 and fail.
    if (nPorts + base - 1 >= 256) {
        Log(1, "Value greater than 0xff: %d", nPorts + base - 1);
        return FAILURE;
    }
    // nPorts is never below ports.size(), so every index used below exists.
    std::optional<std::vector<std::string>> addrs = kg::PortHwAddresses(*line, static_cast<unsigned>(nPorts));
    if (!addrs) {
        return FAILURE;
    }
    // With no port classifiers the loop never runs and FAILURE is returned; a failing port stops
    // the loop, leaving earlier ports written.
    VSTAT result = FAILURE;
    for (size_t i = 0; i < ports.size(); ++i) {
        Log(3, "Classifier: %s %d", ports[i].c_str(), static_cast<int>(i));
        result = NVRDBSetStr(pDb, pcKey, ports[i].c_str(), (*addrs)[i].c_str());
        if (result != SUCCESS) {
            break;
        }
    }
    return result;
}

extern "C" VSTAT NVRDBGetDhcpPort(sqlite3 *pDb, const char *pcPortName, char *pcIfName)
{
    NVR_REQUIRE(pDb);
    NVR_REQUIRE(pcPortName);
    NVR_REQUIRE(pcIfName);
    Log(1, "NVRDBGetDhcpPort: PortName[%s]", pcPortName);
    // The caller's buffer must hold NVR_VALUE_LEN bytes; clearing it all and copying at most
    // NVR_VALUE_LEN - 1 keeps the result terminated.
    memset(pcIfName, 0, NVR_VALUE_LEN);
    // Up to kRetries + 1 attempts, re-preparing the statement each time, with a pause between
    // them; a failed prepare and a missing row are both retried.
    for (int attempt = 0;; ++attempt) {
        // COLLATE NOCASE makes the port name match regardless of case.
        Stmt stmt = Prepare(pDb, "SELECT getparam2 FROM nvrdb WHERE key=?1 AND classifier=?2 COLLATE NOCASE");
        if (stmt) {
            BindText(stmt.get(), 1, "ipdhcprev1");
            BindText(stmt.get(), 2, pcPortName);
            Log(4, "NVRDBGetDhcpPort: Query1:%s", ExpandedSql(stmt.get()).c_str());
            if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
                std::optional<std::string> ifname = NVRDBCopyString(stmt.get(), 0);
                // A row whose column is NULL fails at once, without retrying.
                if (!ifname) {
                    Log(1, "ERROR NVRDBGetDhcpPort() column text fetch did not succeed");
                    return FAILURE;
                }
                memcpy(pcIfName, ifname->data(), std::min(ifname->size(), static_cast<size_t>(NVR_VALUE_LEN - 1)));
                Log(1, "NVRDBGetDhcpPort: Done Vexo Name[%s] Linux Name[%s]", pcPortName, pcIfName);
                return SUCCESS;
            }
        }
        if (attempt == kRetries) {
            break;
        }
        RetryPause();
    }
    Log(1, "ERROR NVRDBGetDhcpPort() query did not succeed");
    return FAILURE;
}
