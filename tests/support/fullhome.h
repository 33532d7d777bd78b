// Inside a simulated unit: /home (the unit's own tmpfs) cut down to what it holds and 2 MiB, then filled to its last
// byte, for as long as the object lives; its size is given back when it ends.
#pragma once

namespace kg::test {

class FullHome {
public:
    FullHome();
    ~FullHome();
    FullHome(const FullHome &) = delete;
    FullHome &operator=(const FullHome &) = delete;
    // A column of df -k for /home ("size", "used", "avail").
    static long Kib(const char *pcField);

private:
    long m_size = 0;
};

} // namespace kg::test
