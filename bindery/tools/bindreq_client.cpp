/*
 * Holds one registered bindlink handle, released on destruction, and runs each request through its
 * shared block.
 */
#include "bindreq_client.h"

#include <cstring>

namespace bindreq {

Client::Client() : m_h(BindlinkRegister()) {}

Client::~Client()
{
    if (m_h) {
        BindlinkRelease(m_h);
    }
}

Reply Client::Send(DWORD dwOpcode, const std::function<void(MAPPAYLOAD &)> &fill, bool bLong)
{
    Reply reply;
    bool bOwned = false;
    for (int i = 0; i < 5 && !bOwned; ++i) {
        bOwned = BindlinkAcquireRequest(m_h) == 0;
    }
    // When acquiring fails, the reply keeps MAP_STATUS_NO_ANSWER and complete is not called.
    if (!bOwned) {
        return reply;
    }
    PMAPSHM pShm = m_h->pShm;
    memset(pShm->payload.abyPayload, 0, MAP_PAYLOAD_SPAN);
    pShm->dwOpcode = dwOpcode;
    if (fill) {
        fill(pShm->payload);
    }
    reply.iStatus = bLong ? BindlinkExecLongRequest(m_h) : BindlinkExecRequest(m_h);
    // The copy is taken before BindlinkCompleteRequest, while the request is still held.
    memcpy(reply.pShm.get(), pShm, sizeof(MAPSHM));
    BindlinkCompleteRequest(m_h);
    return reply;
}

} // namespace bindreq
