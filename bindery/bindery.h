// The request side of bindery: one bindlink request served at a time on the main thread.
#pragma once

#include "tgtmgr.h"

// How long one wait for a request lasts before the loop looks at its stop flag again.
constexpr int kWaitSliceMs = 500;

// 1 when the daemon runs in the required mapping mode; otherwise the refusal text goes into pcRsp (when given).
int BinderyModeCheck(PTGTMGR pTm, MAPMODE required, char *pcRsp);
// The reply of opcode 5.
void BinderyFillCfg(PTGTMGR pTm, MAPCFG *pCfg);
// Serves the request in the block: status, reply text and payload as the opcode asks.
void BinderyDispatch(PTGTMGR pTm, PMAPSHM pShm);
// Waits one slice for a request and serves it.
void BinderyIngest(PTGTMGR pTm, PBINDLINK pBindlink);
