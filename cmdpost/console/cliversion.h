// The firmware image's version report (support/parseversions.py): the build date and the other versions that the
// version options and the console banner print. Each call starts the report program, so only runs that print a
// version read it.
#ifndef CMDPOST_CLIVERSION_H
#define CMDPOST_CLIVERSION_H

#include <string>
#include <vector>

// Lines "<name> <value>" of the report; *pbStarted tells whether the report program could be started.
std::vector<std::string> VersionReport(bool *pbStarted);
// The build date from the report (at most 20 characters, '_' shown as a blank); empty when it has none.
std::string BuildDate();

#endif
