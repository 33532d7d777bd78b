// The program's version constants and the firmware image's version report (support/parseversions.py): the build
// date and the other versions that the version options, the console banner and the Info screen print. Each call
// of the report starts the report program, so only runs that print a version read it.
#ifndef CMDPOST_UTIL_VERSION_H
#define CMDPOST_UTIL_VERSION_H

#include <string>
#include <vector>

inline constexpr const char *acFbVersion = "2.08.0f4";
inline constexpr const char *acFbBuildN = "f4";
inline constexpr const char *acFbBuildType = "Final";
// The build date of the running image (20 characters and a terminator), read from the report when a session with a
// banner starts (CLIInit).
extern char acFbDate[21];
// The product and model the program was built for.
inline constexpr const char *kCmdpostProductId = "KestrelGATE";
inline constexpr const char *kCmdpostModelId = "3310K";

// Lines "<name> <value>" of the report; *pbStarted tells whether the report program could be started.
std::vector<std::string> VersionReport(bool *pbStarted);
// Fills pcDateTimeStr with the build date from the report (at most iLen - 1 characters, '_' shown as a blank;
// empty when it has none) and answers 0; -1 without a buffer.
int CLIGetBuildDate(char *pcDateTimeStr, int iLen);

#endif
