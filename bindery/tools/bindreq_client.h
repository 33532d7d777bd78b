// A bindlink client for tests, benchmarks and the bindreq tool: one request through the real channel, as cmdpost
// sends it (acquire up to 5 times, clear the payload span, fill, execute, copy the reply out, complete once).
#pragma once

#include "bindlink.h"

#include <functional>
#include <memory>

namespace bindreq {

struct Reply {
    int iStatus = MAP_STATUS_NO_ANSWER; // what Exec returned; MAP_STATUS_NO_ANSWER also when the channel was busy
    std::unique_ptr<MAPSHM> pShm = std::make_unique<MAPSHM>(); // the block as it was after the reply
    const MAPPAYLOAD &Payload() const { return pShm->payload; }
    const char *Text() const { return pShm->rsp.acRsp; }
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    bool Ok() const { return m_h != nullptr; }
    Reply Send(DWORD dwOpcode, const std::function<void(MAPPAYLOAD &)> &fill = {}, bool bLong = false);

private:
    PBINDLINK_HANDLE m_h;
};

} // namespace bindreq
