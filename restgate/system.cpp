/*
 * Turns the unit's command replies and text files into plain facts, then builds and writes the
 * JSON system document. The parsers each read one reply into optional texts or numbers, and
 * FlashState reads marker files to give the firmware state. BuildSystemDoc joins a SystemDocInput
 * into a JsonEmbSystem, derives every URL from the base and id, and minimizes the result. The
 * toJson methods then write most keys only when their optional is set. JsonSystemFile and
 * JsonFlashMgt can also be read back from JSON; on failure they return nothing, with the error
 * text set.
 */
#include "system.h"

#include "fileat.h"
#include "marker.h"
#include "textutil.h"

#include <sys/stat.h>

#include <cstdio>

namespace restgate {

// Id is always written; each other key appears only when its optional holds a value.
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
    for (const auto &line : splitLines(reply)) {
        // Per the declaration, fields are parted by runs of two or more blanks, so a sensor name
        // with single spaces stays one field.
        auto fields = SplitFields(line, 2);
        // Blank lines and rule lines have fewer than five fields and are skipped before any
        // parsing.
        if (fields.size() < 5) {
            continue;
        }
        auto warn = intTryParseInt(fields[2]);
        auto crit = intTryParseInt(fields[3]);
        if (!warn || !crit) {
            continue; // the heading "Sensor (Degrees C)  Current  Warn ..."
        }
        // A sensor that gave no reading ("Unknown") keeps its place, thresholds and state; its reading is left out,
        // as an optional value that is not there.
        JsonTempSensor s;
        // "DDR" is tested first, so a name holding both "DDR" and "SFP" is described as "Memory".
        s.description = fields[0].find("DDR") != std::string::npos   ? "Memory"
                        : fields[0].find("SFP") != std::string::npos ? "SFP"
                                                                     : "Temperature";
        // The id is the sensor's place among accepted lines, so skipped lines leave no gaps: the
        // first sensor gets 0 and the second gets 1.
        s.id = static_cast<long>(sensors.size());
        s.temperature = intTryParseInt(fields[1]);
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
    // Any length but two gives "Unknown". For example, "21" gives "2 external 1 internal", and
    // "00" gives "Unknown".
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
    // Trim drops the blank left after the last word.
    out = Trim(out);
    return out.empty() ? "Unknown" : out;
}

VersionFacts ParseVersionReport(std::string_view reply)
{
    VersionFacts v;
    // A line without a colon still sets its fact, but to empty text rather than to nothing.
    auto after = [](const std::string &line) {
        auto colon = line.find(':');
        return colon == std::string::npos ? std::string() : Trim(std::string_view(line).substr(colon + 1));
    };
    for (const auto &line : splitLines(reply)) {
        // Lines matching no prefix are ignored, and a repeated prefix overwrites the earlier
        // value.
        if (StartsWith(line, "Firmware")) {
            v.firmware = after(line);
        } else if (StartsWith(line, "GUI Version")) {
            v.guiVersion = after(line);
        } else if (StartsWith(line, "Build Type")) {
            v.buildType = after(line);
        } else if (StartsWith(line, "OEM ID")) {
            std::string oem = after(line);
            // For example, "ABCDEFGH 1.2" gives the id "ABCDEFGH" and the version "1.2". A value
            // of eight characters or fewer leaves oemVersion unset.
            v.oemId = oem.substr(0, 8);
            if (oem.size() > 8) { // the version part follows the identifier, when the value has one
                v.oemVersion = Trim(std::string_view(oem).substr(8));
            }
        } else if (StartsWith(line, "Build Date")) {
            // The date's words are rejoined with exactly one space between them.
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

std::pair<Fact, Fact> ParseMappingModes(std::string_view reply)
{
    std::pair<Fact, Fact> modes;
    for (const auto &line : splitLines(reply)) {
        // The value follows the first ':' or '=', whichever comes first. A line with neither
        // yields empty text.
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

OsProps ParseOsRelease(std::string_view text)
{
    OsProps os;
    auto unquote = [](std::string_view v) {
        std::string s = Trim(v);
        // Only one matching pair of outer quotes is removed. For example, "\"Debian\"" gives
        // Debian, while a value opening with '"' and closing with '\'' is kept as it is.
        if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
            s = s.substr(1, s.size() - 2);
        }
        return Trim(s);
    };
    for (const auto &line : splitLines(text)) {
        if (StartsWith(line, "NAME=")) {
            // Each substr offset equals its prefix's length: 5, 11 and 3.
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
    // The in-progress marker is checked before the result markers, so a running update outranks a
    // success or failure marker left from before.
    if (stat("/home/admin/ftp/fwupdating", &st) == 0) {
        // The marker is in the administrator's folder: its text is read only from a regular file, through the
        // folder's descriptor, and only as much of it as a number takes.
        std::string text;
        const kg::InFolder in = kg::OpenIn("/home/admin/ftp/fwupdating");
        // A failed open or read leaves the text empty, so the progress becomes nothing while the
        // state is still "flashing".
        if (!in || !kg::ReadAt(in.dir.get(), in.name, text, 32)) {
            text.clear();
        }
        return {"flashing", intTryParseInt(Trim(text))};
    }
    // The update's result markers count only as root's own (marker.h): /tmp is every account's.
    auto report = [](const char *pcText) { std::fprintf(stderr, "restgate: %s\n", pcText); };
    // Success is tested before failure, so if both markers are set the state is "success".
    // Problems found by MarkerSet are reported on stderr.
    if (kg::MarkerSet("/tmp/zbd_success", report)) {
        return {"success", std::nullopt};
    }
    if (kg::MarkerSet("/tmp/zbd_failure", report)) {
        return {"failure", std::nullopt};
    }
    return {"idle", std::nullopt};
}

JsonEmbSystem BuildSystemDoc(const SystemDocInput &in)
{
    // facts is dereferenced without a check, so the caller must set it.
    const SystemFacts &f = *in.facts;
    // The scalars as they were read: texts, empty or not; nothing where the unit gave no value.
    auto scalar = [](const Fact &value) { return value ? std::optional<Json>(*value) : std::nullopt; };
    JsonEmbSystem sys;
    sys.url = in.base + "/Systems/" + in.id;
    sys.id = in.id;
    // link reads sys.url when it is called, so it depends on sys.url being set above.
    auto link = [&](const std::string &sub) {
        JsonRsrc r;
        r.url = sys.url + "/" + sub;
        return r;
    };
    sys.flashMgt = JsonFlashMgt{};
    sys.flashMgt->url = sys.url + "/FlashManagement";
    sys.flashMgt->commands = {JsonActionCmd::upload, JsonActionCmd::status};
    sys.osType = JsonOsType::linux; // the only kind this unit runs
    sys.osName = f.os.name;
    sys.osVersion = f.os.versionId;
    sys.prodName = f.product;
    sys.friendlyName = f.controllerName;
    sys.oem = f.vendor;
    JsonNetIfcCollection ifcs;
    // The interfaces collection hangs under the base path, not under the system's own URL.
    ifcs.url = in.base + "/EthernetInterfaces";
    for (const auto &name : in.interfaces) {
        JsonNetIfc ifc;
        ifc.url = *ifcs.url + "/" + name;
        ifc.id = name;
        ifcs.members.push_back(std::move(ifc));
    }
    sys.ethernetInterfaces = std::move(ifcs);
    sys.emailMgt = in.emailMgt;
    sys.device = scalar(f.model);
    sys.firmwareVersion = scalar(f.version.firmware);
    sys.guiVersion = scalar(f.version.guiVersion);
    sys.buildDate = scalar(f.version.buildDate);
    sys.buildType = scalar(f.version.buildType);
    sys.oemId = scalar(f.version.oemId);
    sys.oemVersion = scalar(f.version.oemVersion);
    sys.serialNumber = scalar(f.serial);
    sys.controllerName = scalar(f.controllerName);
    sys.temps = notEmptyOrNull(std::optional(in.temps));
    sys.upTime = in.upTime;
    sys.upTimeSeconds = in.upTimeSeconds;
    sys.date = in.date;
    sys.mappingMode = scalar(f.mappingMode);
    sys.reservationMode = scalar(f.reservationMode);
    sys.sasConfiguration = f.sasConfiguration;
    // The pair from FlashState is split here: first is the state, second is the progress.
    sys.flashProgress = in.flash.second;
    sys.flashStatus = in.flash.first;
    sys.cliCommand = JsonCliCommand{};
    sys.cliCommand->url = sys.url + "/CliCommand";
    sys.cliCommand->commands = {JsonActionCmd::exec};
    sys.cliCommand->tool = "cmdpost";
    sys.systemReport = JsonSystemFile{};
    sys.systemReport->url = sys.url + "/Report";
    sys.systemReport->commands = {JsonActionCmd::download};
    sys.systemReport->format = "tgz";
    sys.systemReport->enabled = true;
    sys.systemReboot = JsonAction{};
    sys.systemReboot->url = sys.url + "/Reboot";
    sys.systemReboot->commands = {JsonActionCmd::restart};
    sys.storageDevices = link("StorageDevices");
    sys.storageTargets = link("StorageTargets");
    // This drops an empty interfaces collection, so with no interface names the document has no
    // EthernetInterfaces key.
    sys.minimize();
    return sys;
}

void JsonSystemRsrc::writeSystemRsrc(Json &out) const
{
    // The base resource's keys are written before this type's own.
    writeBase(out);
    if (osType) {
        out["OsType"] = ToWire(*osType);
    }
    putIfSet(out, "OsName", osName);
    putIfSet(out, "OsVersion", osVersion);
    if (prodVersion) {
        out["ProdVersion"] = prodVersion->toJson();
    }
    putIfSet(out, "ProdName", prodName);
    putIfSet(out, "FriendlyName", friendlyName);
    putIfSet(out, "Oem", oem);
}

Json JsonSystemRsrc::toJson() const
{
    Json out = Json::object();
    writeSystemRsrc(out);
    return out;
}

void JsonSystem::minimize()
{
    // The base resource is minimized before this type trims its own collection.
    JsonRsrc::minimize();
    ethernetInterfaces = notEmptyOrNull(std::move(ethernetInterfaces));
}

Json JsonEmbSystem::toJson() const
{
    Json out = Json::object();
    // FlashMgt is written ahead of the system resource's keys.
    if (flashMgt) {
        out["FlashMgt"] = flashMgt->toJson();
    }
    writeSystemRsrc(out);
    if (ethernetInterfaces) {
        out["EthernetInterfaces"] = ethernetInterfaces->toJson();
    }
    if (emailMgt) {
        out["EmailMgt"] = emailMgt->toJson();
    }
    putIfSet(out, "SysStatus", sysStatus);
    putIfSet(out, "Device", device);
    putIfSet(out, "FirmwareVersion", firmwareVersion);
    putIfSet(out, "GuiVersion", guiVersion);
    putIfSet(out, "BuildDate", buildDate);
    putIfSet(out, "BuildType", buildType);
    putIfSet(out, "OemId", oemId);
    putIfSet(out, "OemVersion", oemVersion);
    putIfSet(out, "SerialNumber", serialNumber);
    putIfSet(out, "ControllerName", controllerName);
    if (temps) {
        Json list = Json::array();
        for (const auto &t : *temps) {
            list.push_back(t.toJson());
        }
        out["Temps"] = std::move(list);
    }
    putIfSet(out, "UpTime", upTime);
    putIfSet(out, "UpTimeSeconds", upTimeSeconds);
    putIfSet(out, "Date", date);
    putIfSet(out, "MappingMode", mappingMode);
    putIfSet(out, "ReservationMode", reservationMode);
    putIfSet(out, "SasConfiguration", sasConfiguration);
    putIfSet(out, "FlashProgress", flashProgress);
    putIfSet(out, "FlashStatus", flashStatus);
    if (cliCommand) {
        out["CliCommand"] = cliCommand->toJson();
    }
    if (systemReport) {
        out["SystemReport"] = systemReport->toJson();
    }
    if (systemReboot) {
        out["SystemReboot"] = systemReboot->toJson();
    }
    // A linked sub-resource carries only its base keys, not its full document.
    auto putLink = [&out](const char *key, const std::optional<JsonRsrc> &linked) {
        if (linked) {
            Json l = Json::object();
            linked->writeBase(l);
            out[key] = std::move(l);
        }
    };
    putLink("StorageDevices", storageDevices);
    putLink("StorageTargets", storageTargets);
    return out;
}

Json JsonSystemFile::toJson() const
{
    Json out = Json::object();
    writeAction(out);
    // Format, Enabled and InProg are written unconditionally; only FilePath depends on being set.
    out["Format"] = format;
    putIfSet(out, "FilePath", filePath);
    out["Enabled"] = enabled;
    out["InProg"] = inProg;
    return out;
}

std::optional<JsonSystemFile> JsonSystemFile::fromJson(const Json &in, std::string &error)
{
    using namespace jsonread;
    JsonSystemFile f;
    // The readers run in order and stop at the first failure, leaving its message in error.
    // Format, Enabled and InProg are required; FilePath is optional.
    if (!f.readAction(in, error) || !ReqString(in, "Format", f.format, error) ||
        !OptString(in, "FilePath", f.filePath, error) || !ReqBool(in, "Enabled", f.enabled, error) ||
        !ReqBool(in, "InProg", f.inProg, error)) {
        return std::nullopt;
    }
    return f;
}

Json JsonFlashMgt::toJson() const
{
    Json out = Json::object();
    writeAction(out);
    putIfSet(out, "Format", format);
    out["ImgName"] = imgName;
    return out;
}

std::optional<JsonFlashMgt> JsonFlashMgt::fromJson(const Json &in, std::string &error)
{
    using namespace jsonread;
    JsonFlashMgt f;
    std::optional<std::string> imgName;
    if (!f.readAction(in, error) || !OptString(in, "Format", f.format, error) ||
        !OptString(in, "ImgName", imgName, error)) {
        return std::nullopt;
    }
    // A missing ImgName falls back to "Firmware", the same value as the field's default.
    f.imgName = imgName.value_or("Firmware");
    return f;
}

void JsonRoot::minimize()
{
    JsonRsrc::minimize();
    systems = notEmptyOrNull(std::move(systems));
}

Json JsonRoot::toJson() const
{
    Json out = Json::object();
    writeBase(out);
    out["Name"] = name;
    out["Version"] = version.toJson();
    // The emptiness test repeats minimize's rule, so an unminimized root also leaves out an empty
    // collection.
    if (systems && !systems->isEmpty()) {
        out["Systems"] = systems->toJson();
    }
    return out;
}

} // namespace restgate
