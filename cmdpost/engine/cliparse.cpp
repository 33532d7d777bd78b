// Splits a command line into words in place, as every line of cmdpost is split (cmdwords.h): blanks, tabs and
// commas part words, double quotes make one word of what they enclose (an empty pair is an empty word).
#include "engine/cli.h"

#include "cmdwords.h"

int CLIParseCmdLine(char *pcCmd, int *piArgc, char **argv, PCLIDATA pThis)
{
    return kg::CmdSplitLine(pcCmd, piArgc, argv, pThis ? kg::kCmdSessionWords : kg::kCmdBareWords);
}
