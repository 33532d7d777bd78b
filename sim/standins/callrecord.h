// The call log of the simulated unit's stand-ins: one JSON line per call, {"prog": ..., "argv": [...], "pid": N},
// appended to /run/sim/calls.log under an exclusive flock with a single write, so concurrent calls never
// interleave. The unit's own scripts append lines of the same form.
#ifndef KGSIM_CALLRECORD_H
#define KGSIM_CALLRECORD_H

#include <span>
#include <string>
#include <string_view>

namespace kgsim {

inline constexpr const char *kCallLogPath = "/run/sim/calls.log";

// A JSON string literal (quotes included) of the bytes: valid UTF-8 is kept as it is, '"', '\' and control
// characters are escaped, and a byte that is not part of valid UTF-8 stands for the character of the same number
// (U+0080..U+00FF, written in UTF-8), so any argument vector gives a valid line.
std::string JsonString(std::string_view bytes);

// The log line of one call, line end included.
std::string CallLine(std::string_view prog, std::span<const char *const> argv, long pid);

// Appends one line to the log; false (errno set) when the log cannot be opened or written.
bool AppendCallLine(const char *logPath, std::string_view line);

} // namespace kgsim
#endif
