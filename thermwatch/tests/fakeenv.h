// A recorded world for the monitor's logic: files and command outputs are given by the test, and every effect
// (event, notification, protection, publication) is kept as one short line in order.
#ifndef THERMWATCH_FAKEENV_H
#define THERMWATCH_FAKEENV_H

#include "thermwatch.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class FakeEnv : public ThermEnv {
public:
    std::map<std::string, std::string> files;    // path -> content
    std::map<std::string, std::string> commands; // command -> output; a missing command prints nothing
    std::vector<std::string> effects;            // "E FFFE text", "N 5 detail", "P name", "S name state", "T name"
    std::vector<std::string> logs;
    std::vector<std::string> ran;     // every command run, in order
    std::set<std::string> failing;    // commands that exit with status 1

    bool Exists(const std::string &path) override { return files.count(path) != 0; }
    std::optional<std::string> ReadFile(const std::string &path) override
    {
        auto it = files.find(path);
        return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    kg::ProgResult RunShell(const std::string &cmd) override
    {
        ran.push_back(cmd);
        kg::ProgResult r;
        r.bStarted = true;
        r.iStatus = failing.count(cmd) != 0 ? 1 : 0;
        auto it = commands.find(cmd);
        if (it != commands.end()) {
            r.out = it->second;
        }
        return r;
    }
    void Event(DWORD dwCode, const std::string &text) override
    {
        char acCode[8];
        snprintf(acCode, sizeof acCode, "%04X", static_cast<unsigned>(dwCode));
        effects.push_back(std::string("E ") + acCode + " " + text);
    }
    void Notify(int nid, const std::string &detail) override
    {
        effects.push_back("N " + std::to_string(nid) + " " + detail);
    }
    void Log(int iLevel, const std::string &text) override { logs.push_back(std::to_string(iLevel) + " " + text); }
    void Protect(const char *pcName) override { effects.push_back(std::string("P ") + (pcName ? pcName : "-")); }
    void PublishState(const TEMP_SENSE_TBL &s) override
    {
        effects.push_back(std::string("S ") + s.pcTempName + " " + s.pcStatusName);
    }
    void PublishThresholds(const TEMP_SENSE_TBL &s) override
    {
        effects.push_back(std::string("T ") + s.pcTempName + " " + std::to_string(s.iWarnTemp) + " "
                          + std::to_string(s.iCritTemp));
    }

    // The effects since the last call.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(effects);
        return out;
    }
};

#endif
