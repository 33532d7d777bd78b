#include "system.h"

#include "textutil.h"

#include <sys/stat.h>

#include <fstream>

namespace restgate {

Json JsonTempSensor::toJson() const
{
    Json out = Json::object();
    if (description) {
        out["Description"] = *description;
    }
    if (tempState) {
        out["TempState"] = *tempState;
    }
    out["Id"] = id;
    if (temperature) {
        out["Temperature"] = *temperature;
    }
    if (tempThreshWarn) {
        out["TempThreshWarn"] = *tempThreshWarn;
    }
    if (tempThreshUpper) {
        out["TempThreshUpper"] = *tempThreshUpper;
    }
    return out;
}

std::vector<JsonTempSensor> ParseTemperatures(std::string_view reply)
{
    std::vector<JsonTempSensor> sensors;
    for (const auto &line : SplitLines(reply)) {
        auto fields = SplitFields(line, 2);
        if (fields.size() < 5) {
            continue;
        }
        auto current = intTryParseInt(fields[1]);
        auto warn = intTryParseInt(fields[2]);
        auto crit = intTryParseInt(fields[3]);
        if (!current || !warn || !crit) {
            continue; // the heading "Sensor (Degrees C)  Current  Warn ..."
        }
        JsonTempSensor s;
        s.description = fields[0].find("DDR") != std::string::npos   ? "Memory"
                        : fields[0].find("SFP") != std::string::npos ? "SFP"
                                                                     : "Temperature";
        s.id = static_cast<long>(sensors.size());
        s.temperature = current;
        s.tempThreshWarn = warn;
        s.tempThreshUpper = crit;
        s.tempState = fields[4];
        sensors.push_back(std::move(s));
    }
    return sensors;
}

std::string ConnConfigDescription(std::string_view value)
{
    std::string out;
    if (value.size() == 2) {
        // A count of connectors; '0' (no connector of that kind) is left out, as the Info screen does.
        auto used = [](char c) { return c >= '1' && c <= '9'; };
        if (used(value[0])) {
            out += std::string(1, value[0]) + " external ";
        }
        if (used(value[1])) {
            out += std::string(1, value[1]) + " internal ";
        }
    }
    out = Trim(out);
    return out.empty() ? "Unknown" : out;
}

VersionFacts ParseVersionReport(std::string_view reply)
{
    VersionFacts v;
    auto after = [](const std::string &line) {
        auto colon = line.find(':');
        return colon == std::string::npos ? std::string() : Trim(std::string_view(line).substr(colon + 1));
    };
    for (const auto &line : SplitLines(reply)) {
        if (StartsWith(line, "Firmware")) {
            v.firmware = after(line);
        } else if (StartsWith(line, "GUI Version")) {
            v.guiVersion = after(line);
        } else if (StartsWith(line, "Build Type")) {
            v.buildType = after(line);
        } else if (StartsWith(line, "OEM ID")) {
            std::string oem = after(line);
            v.oemId = oem.substr(0, 8);
            v.oemVersion = oem.size() > 8 ? Trim(std::string_view(oem).substr(8)) : std::string();
        } else if (StartsWith(line, "Build Date")) {
            auto words = SplitFields(after(line));
            std::string date;
            for (const auto &w : words) {
                date += (date.empty() ? "" : " ") + w;
            }
            v.buildDate = date;
        }
    }
    return v;
}

std::pair<std::string, std::string> ParseMappingModes(std::string_view reply)
{
    std::pair<std::string, std::string> modes;
    for (const auto &line : SplitLines(reply)) {
        auto sep = line.find_first_of(":=");
        std::string value = sep == std::string::npos ? std::string() : Trim(std::string_view(line).substr(sep + 1));
        if (StartsWith(line, "Current Mapping Mode")) {
            modes.first = value;
        } else if (StartsWith(line, "Reservation Mode")) {
            modes.second = value;
        }
    }
    return modes;
}

OsFacts ParseOsRelease(std::string_view text)
{
    OsFacts os;
    auto unquote = [](std::string_view v) {
        std::string s = Trim(v);
        if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
            s = s.substr(1, s.size() - 2);
        }
        return Trim(s);
    };
    for (const auto &line : SplitLines(text)) {
        if (StartsWith(line, "NAME=")) {
            os.name = unquote(std::string_view(line).substr(5));
        } else if (StartsWith(line, "VERSION_ID=")) {
            os.versionId = unquote(std::string_view(line).substr(11));
        } else if (StartsWith(line, "ID=")) {
            os.id = unquote(std::string_view(line).substr(3));
        }
    }
    return os;
}

std::pair<std::string, std::optional<long>> FlashState()
{
    struct stat st{};
    if (stat("/home/admin/ftp/fwupdating", &st) == 0) {
        std::ifstream in("/home/admin/ftp/fwupdating");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return {"flashing", intTryParseInt(Trim(text))};
    }
    if (stat("/tmp/zbd_success", &st) == 0) {
        return {"success", std::nullopt};
    }
    if (stat("/tmp/zbd_failure", &st) == 0) {
        return {"failure", std::nullopt};
    }
    return {"idle", std::nullopt};
}

Json BuildSystemDoc(const SystemDocInput &in)
{
    const SystemFacts &f = *in.facts;
    std::string url = in.base + "/Systems/" + in.id;
    auto link = [&](const std::string &sub) { return Json{{"Url", url + "/" + sub}}; };
    auto text = [](Json &out, const char *key, const std::string &value) {
        if (!value.empty()) {
            out[key] = value;
        }
    };
    Json out = Json::object();
    out["FlashMgt"] = Json{{"Url", url + "/FlashManagement"}, {"Commands", {"upload", "status"}}, {"ImgName", "Firmware"}};
    out["Url"] = url;
    out["Id"] = in.id;
    out["OsType"] = ToWire(JsonOsType::linux); // the only kind this unit runs
    text(out, "OsName", f.os.name);
    text(out, "OsVersion", f.os.versionId);
    text(out, "ProdName", f.product);
    text(out, "FriendlyName", f.controllerName);
    text(out, "Oem", f.vendor);
    if (!in.interfaces.empty()) {
        Json ifcs = Json{{"Url", in.base + "/EthernetInterfaces"}, {"Members", Json::array()}};
        for (const auto &name : in.interfaces) {
            ifcs["Members"].push_back(Json{{"Url", in.base + "/EthernetInterfaces/" + name}, {"Id", name}});
        }
        out["EthernetInterfaces"] = std::move(ifcs);
    }
    if (!in.emailMgt.is_null()) {
        out["EmailMgt"] = in.emailMgt;
    }
    text(out, "Device", f.model);
    text(out, "FirmwareVersion", f.version.firmware);
    text(out, "GuiVersion", f.version.guiVersion);
    text(out, "BuildDate", f.version.buildDate);
    text(out, "BuildType", f.version.buildType);
    text(out, "OemId", f.version.oemId);
    text(out, "OemVersion", f.version.oemVersion);
    text(out, "SerialNumber", f.serial);
    text(out, "ControllerName", f.controllerName);
    if (!in.temps.empty()) {
        Json temps = Json::array();
        for (const auto &t : in.temps) {
            temps.push_back(t.toJson());
        }
        out["Temps"] = std::move(temps);
    }
    text(out, "UpTime", in.upTime);
    if (in.upTimeSeconds) {
        out["UpTimeSeconds"] = *in.upTimeSeconds;
    }
    text(out, "Date", in.date);
    text(out, "MappingMode", f.mappingMode);
    text(out, "ReservationMode", f.reservationMode);
    text(out, "SasConfiguration", f.sasConfiguration);
    if (in.flash.second) {
        out["FlashProgress"] = *in.flash.second;
    }
    out["FlashStatus"] = in.flash.first;
    out["CliCommand"] = Json{{"Url", url + "/CliCommand"}, {"Commands", {"exec"}}, {"Tool", "cmdpost"}};
    out["SystemReport"] = Json{{"Url", url + "/Report"}, {"Commands", {"download"}}, {"Format", "tgz"},
                               {"Enabled", true}, {"InProg", false}};
    out["SystemReboot"] = Json{{"Url", url + "/Reboot"}, {"Commands", {"restart"}}};
    out["StorageDevices"] = link("StorageDevices");
    out["StorageTargets"] = link("StorageTargets");
    return out;
}

} // namespace restgate
