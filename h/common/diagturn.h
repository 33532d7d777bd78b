// The diagnostics' turn. A diagnostics run (cmdpost's Diag in any session or direct command, and the REST
// service's report, which runs it) works on files of fixed names: its work files, the archive it builds and the one
// a report sends. Every run holds the turn for all of that, so runs never overlap; and since a run stopped part-way
// (a time limit, a kill, a power loss) leaves its work files behind, every run, once it holds the turn, starts from
// an empty work folder (cmdpost's Diag). The turn is an exclusive flock of one lock file; a process that holds it
// can hand it down to the cmdpost run it starts (the descriptor, named in the environment), which then takes it at
// once instead of waiting for its own parent.
#pragma once

#include "uniquefd.h"

#include <chrono>
#include <optional>
#include <string>

namespace kg {

inline constexpr const char *kDiagTurnFile = "/run/diag.lck";
// The environment variable naming the descriptor of a turn handed down, and the descriptor number it is given.
inline constexpr const char *kDiagTurnFdVar = "KG_DIAG_TURN_FD";
inline constexpr int kDiagTurnChildFd = 3;

struct DiagTurn {
    UniqueFd fd;            // the turn is held while this (or a copy handed down) is open
    bool bTimedOut = false; // not had within the limit (else, without a descriptor, the lock could not be taken)
    explicit operator bool() const { return static_cast<bool>(fd); }
};

// Takes the turn, waiting at most `limit` (as long as another run takes without one). A turn handed down by the
// process that started this one is taken at once. The descriptor is closed on exec.
DiagTurn DiagTurnTake(std::optional<std::chrono::milliseconds> limit = std::nullopt,
                      const std::string &path = kDiagTurnFile);

} // namespace kg
