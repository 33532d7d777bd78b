// The identity files under /etc and the network configuration files, each written only when it is missing.
#include "fileat.h"
#include "firstlight.h"
#include "progutil.h"
#include "rules.h"
#include "vexoevents.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr const char *kWwn = "/etc/wwn";
constexpr const char *kInterfaces = "/etc/network/interfaces";
constexpr const char *kIfacesTemplate = "/etc/network/ifaces_template";
constexpr const char *kRebootRequired = "/var/tmp/reboot_required";
constexpr const char *kPorts[] = {"eth0", "eth1", "eth2"};

struct GenFile {
    const char *pcPath;
    const char *pcDefault;
    const char *pcWritten; // event text when written
    const char *pcFailed;  // event text when it cannot be created
    bool bSecret;          // credentials: never in the debug log, readable by root only
};

// Writes a missing file with its default.
void FirstlightCheckGenFile(const GenFile &f)
{
    if (FileExists(f.pcPath)) {
        return;
    }
    firstlightdebug(1, "Writing blank %s with %s", f.pcPath, f.bSecret ? "(credentials)" : f.pcDefault);
    FirstlightEvent(EVT_SRC_FIRSTLIGHT, EVT_FACTORY_WARN, f.pcWritten);
    if (!ReplaceFile(f.pcPath, f.pcDefault, f.bSecret ? 0600 : 0644)) {
        firstlightdebug(1, "Unable to create %s file", f.pcPath);
        FirstlightEvent(EVT_SRC_FIRSTLIGHT, EVT_FACTORY_WARN, f.pcFailed);
    }
}

void FirstlightCheckWWN()
{
    if (FileExists(kWwn)) {
        return;
    }
    srand(static_cast<unsigned>(time(nullptr)));
    int d1 = rand();
    int d2 = rand();
    int d3 = rand();
    std::string wwn = FirstlightWwnFromDraws(d1, d2, d3);
    FirstlightCheckGenFile({kWwn, wwn.c_str(), "Writing new WWN", "Unable to create WWN file", false});
}

void FirstlightCheckFtpPassword()
{
    FirstlightCheckGenFile({"/etc/ftpdpassword", "admin Vq7#Lm2x users /\n", "Writing initial FTP password creds",
                            "Unable to create FTP password creds file", true});
}

// A fresh interfaces file from the template, with the ports' hardware addresses taken from /etc/wwn; the netplan
// files of the old configuration go, to be generated again.
void WriteInterfacesFromTemplate()
{
    firstlightdebug(1, "Writing template interfaces");
    FirstlightEvent(EVT_SRC_FIRSTLIGHT, EVT_FACTORY_WARN, "Writing template Interfaces");
    auto tmpl = ReadWholeFile(kIfacesTemplate);
    if (!tmpl) {
        firstlightdebug(1, "Unable to open interfaces template file");
        FirstlightEvent(EVT_SRC_FIRSTLIGHT, EVT_FACTORY_WARN, "Unable to open interfaces template file");
        return;
    }
    if (FileExists(kInterfaces) || !ReplaceFile(kInterfaces, *tmpl, 0644)) {
        firstlightdebug(1, "Unable to create interfaces file");
        FirstlightEvent(EVT_SRC_FIRSTLIGHT, EVT_FACTORY_WARN, "Unable to create interfaces file");
        return;
    }
    firstlightdebug(1, "Copied %zu bytes from template", tmpl->size());

    if (auto wwn = ReadWholeFile(kWwn)) {
        std::string base = wwn->substr(0, wwn->find_first_of(" \t\r\n"));
        // Port i: the base with its last digit replaced by i.
        auto addrs = FirstlightPortHwAddresses(base, 3);
        if (!addrs) {
            firstlightdebug(1, "MAC string [%s] unusable, ports keep their addresses", base.c_str());
        }
        for (size_t i = 0; addrs && i < addrs->size(); ++i) {
            auto res = kg::ProgRun({"python", "/home/admin/apps/net/setipparam.py", kInterfaces, kPorts[i],
                                    "hwaddress", (*addrs)[i]});
            if (!res.Ok()) {
                firstlightdebug(1, "Error: setting hwaddress of %s failed (%d)", kPorts[i], res.iStatus);
            }
        }
    }
    for (const char *pcPort : kPorts) {
        unlink(("/etc/netplan/" + std::string(pcPort) + ".yaml").c_str());
    }
}

} // namespace

void FirstlightCheckInterfaces()
{
    if (!FileExists(kInterfaces)) {
        WriteInterfacesFromTemplate();
    }
    int iCreated = 0;
    for (const char *pcPort : kPorts) {
        std::string yaml = "/etc/netplan/" + std::string(pcPort) + ".yaml";
        if (FileExists(yaml)) {
            continue;
        }
        firstlightdebug(1, "Creating configuration yaml file for %s", pcPort);
        auto res = kg::ProgRun({"python3", "/home/admin/apps/net/createnetplan.py", pcPort});
        if (!res.Ok()) {
            firstlightdebug(1, "Error: Failed to successfully populate configuration file");
            if (unlink(yaml.c_str()) == 0) {
                firstlightdebug(1, "Removed configuration file: %s", yaml.c_str());
            } else {
                firstlightdebug(1, "Error: Failed to remove configuration file: %s", yaml.c_str());
            }
            continue;
        }
        firstlightdebug(1, "Generating netplan yaml from interfaces: %s", pcPort);
        ++iCreated;
    }
    if (iCreated > 0) {
        firstlightdebug(1, "Netplan yaml generated. Forcing reboot.");
        // /var/tmp is every account's: the marker is root's own (a new file renamed into place through the folder's
        // descriptor, whatever another account left under the name), or it would not count (marker.h).
        const kg::InFolder at = kg::OpenIn(kRebootRequired);
        if (!at || !kg::ReplaceAt(at.dir.get(), at.name, "", 0644)) {
            firstlightdebug(1, "Unable to create %s", kRebootRequired);
        }
    }
}

void FirstlightCheckFilesExist(int iModel)
{
    FirstlightCheckGenFile({"/etc/sn", "QG3310K000000", "Writing template SN file", "Unable to create SN file", false});
    FirstlightCheckWWN();
    FirstlightCheckInterfaces();
    FirstlightCheckGenFile(
        {"/etc/vendorid", "VEXO", "Writing default vendor ID", "Unable to create vendor ID file", false});
    if (iModel == HW_MODEL_3310K) {
        firstlightdebug(1, "HW model 3310K: %x", iModel);
        FirstlightCheckGenFile({"/etc/productid", "KestrelGATE", "Writing default product ID",
                                "Unable to create product ID file", false});
        FirstlightCheckGenFile(
            {"/etc/model", "3310K", "Writing default model ID", "Unable to create model ID file", false});
        FirstlightCheckGenFile({"/etc/iqnprefix", KG_DEFAULT_IQN_PREFIX, "Writing default IQN Prefix",
                                "Unable to create IQN Prefix file", false});
    } else {
        firstlightdebug(1, "Unknown HW model : %x", iModel);
    }
    FirstlightCheckFtpPassword();
}
