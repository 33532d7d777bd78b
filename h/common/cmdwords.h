/*
 * The words of a command line as cmdpost takes them, and the command a line names. Blanks, tabs and commas part
 * words, double quotes make one word of what they enclose (an empty pair is an empty word), a line end inside quotes
 * or a quote left open refuses the line; a line holds at most 15 words in a session, 121 without one. A direct
 * command (-n) stands ';' for a blank, at most 13 of them. A line names its first word's command, or after "set" or
 * "get" ("s", "g") the next word's; a name is the whole word without regard to case. cmdpost splits and dispatches
 * its lines with these, and the REST service decides with them what a direct command it passes on runs.
 */
#ifndef CMDWORDS_H
#define CMDWORDS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kg {

inline constexpr int kCmdSessionWords = 15;     // words a session's line may hold
inline constexpr int kCmdBareWords = 121;       // words of a line split without a session
inline constexpr long kCmdDirectSeparators = 13; // ';' in one direct command

/* Splits pcLine in place into at most iLimit words (argv, *piArgc): 0, or -1 for a line cmdpost refuses. */
int CmdSplitLine(char *pcLine, int *piArgc, char **argv, int iLimit);

/* A direct command's line: each ';' made a blank. False when it holds more of them than a direct command may. */
bool CmdDirectLine(std::string &line);

bool CmdIsSetWord(const char *pcWord); /* "set" or "s", in any case */
bool CmdIsGetWord(const char *pcWord); /* "get" or "g", in any case */

/* Whether a word names the command pcName: all of it, without regard to case (over at most 80 characters). */
bool CmdNameIs(const char *pcName, const char *pcWord);

/* The words of a direct command as cmdpost runs it (in its session); nothing when cmdpost runs nothing of it. */
std::optional<std::vector<std::string>> CmdDirectWords(std::string_view command);

/* Whether a direct command names the command pcName, as its first word or after "set"/"get". */
bool CmdDirectNames(std::string_view command, const char *pcName);

} // namespace kg

#endif
