/*
 * Program entry: passes the arguments to CmdpostMain and returns its result.
 */
#include "console/climain.h"

int main(int argc, char **argv)
{
    return CmdpostMain(argc, argv);
}
