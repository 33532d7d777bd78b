// The firmware image's version report.
#include "util/version.h"
#include "progutil.h"

#include <cstring>

char acFbDate[21];

// The output is split at each '\n': "a\nb\n" gives "a" and "b". A final newline adds no empty
// line, but a blank line inside the output gives an empty one.
std::vector<std::string> VersionReport(bool *pbStarted)
{
    kg::ProgResult r = kg::ProgRun({"python", "/home/admin/apps/support/parseversions.py", "version.json"}, {}, true);
    *pbStarted = r.bStarted;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos)
            end = r.out.size();
        lines.push_back(r.out.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// The last "builddate" line before any "ERROR:" line wins, and its value is the text after its
// first blank. Only the first '_' becomes a blank. The buffer is zeroed first, so the copy stays
// terminated.
int CLIGetBuildDate(char *pcDateTimeStr, int iLen)
{
    if (pcDateTimeStr == nullptr || iLen <= 0)
        return -1;
    std::memset(pcDateTimeStr, 0, static_cast<size_t>(iLen));
    bool started = false;
    std::string date;
    for (const std::string &line : VersionReport(&started)) {
        if (line.rfind("ERROR:", 0) == 0)
            break;
        const size_t blank = line.find(' ');
        if (line.rfind("builddate", 0) == 0 && blank != std::string::npos)
            date = line.substr(blank + 1, static_cast<size_t>(iLen - 1));
    }
    if (size_t u = date.find('_'); u != std::string::npos)
        date[u] = ' ';
    date.copy(pcDateTimeStr, static_cast<size_t>(iLen - 1));
    return 0;
}
