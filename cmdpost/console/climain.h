// cmdpost's start: options and run modes. Answers the process's exit status.
#ifndef CMDPOST_CLIMAIN_H
#define CMDPOST_CLIMAIN_H

int CmdpostMain(int argc, char **argv);

#endif
