// The tape module: cartridge attributes and log pages of the tape drives read by the SCSI tools in the background,
// the cleaning check, and the long tape operations run one at a time through bindaux and followed through its
// status database.
#pragma once

#include "tgtmgr.h"

#include <istream>
#include <span>
#include <string>
#include <vector>

constexpr const char *kBindauxPath = "/home/admin/apps/bindaux.elf";
constexpr const char *kTcDbFile = "/home/admin/apps/vexotc.sqlite";

// The kinds of tool run, each with its output file tapelog_<kind>_<sg name>.
enum TDACKIND { TDAC_CLEANING, TDAC_CARTINFO, TDAC_WERR, TDAC_RERR, TDAC_TA, TDAC_DEVSTATS, TDAC_DATACMP };
constexpr int kTdacKinds = 7;

// --- tdac.cpp: fields, tools, requests 26 and 28, the cleaning check ---
void TdacInitializeFields(PTGTMGR pTm, ST *pSt);
void TdacDeleteFields(ST *pSt);
// Parses a tool's output into the fields: 0 with exit code 0 (fields not found become "unknown"), -1 without an
// exit-code line, else the tool's exit code; only 0 changes fields that were not found.
int TdacParseFields(std::istream &in, std::span<TDACFIELD> fields);
// The cartridge type of a density code ("0x60" gives "LTO-9").
std::string TdacDensityToType(const std::string &code);
// Appends the fields as log-page entries: every field, or with iJson only those with a JSON name, under it.
void TdacCopyFieldsToLogPage(LOGPAGE *pLp, std::span<const TDACFIELD> fields, int iJson);
// A SCSI generic name as it may enter a command line: "sg" and 1 to 3 digits.
bool TdacValidSgName(std::string_view name);
int TdacIsDeviceReady(ST *pSt);
int TdacGetCartridgeInfo(PTGTMGR pTm, CARTRIDGE *pCart);
int TdacGetLogPage(PTGTMGR pTm, LOGPAGE *pLp);
void TdacGetCleaning(PTGTMGR pTm, ST *pSt);
// Reaps the tool runs that ended (caller holds devTblMutex).
void TdacReapTools(PTGTMGR pTm);

// --- tdactc.cpp: tape commands and their status ---
void TdacInitialize(PTGTMGR pTm);
int TdacTapeCommand(PTGTMGR pTm, TCOMMAND *pCmd);
// bindaux's arguments for a tape command; empty when the command is not one.
std::vector<std::string> TdacTcArgs(PTGTMGR pTm, const ST &st, int iCmd, const std::string &volName);
// Starts bindaux with the argument list (bindery does not wait for it): 0, or 1 when it could not be started.
int TdacRunTc(PTGTMGR pTm, ST *pSt, int iCmd, const std::vector<std::string> &argv);
int TdacGetTcStatus(PTGTMGR pTm, ST *pSt, std::string *pStatus, std::string *pStart);
void TdacUpdateDevStatus(PTGTMGR pTm);
