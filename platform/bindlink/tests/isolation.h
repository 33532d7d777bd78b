#pragma once

namespace bltest {
// Moves the test process, once, into a private mount namespace with fresh /dev/shm, /var/log and /var/tmp; true when
// it is there. Tests that need those folders skip otherwise.
bool Isolated();
} // namespace bltest
