// thermwatch's debug log and the budget of its level -1 lines.
#include "debuglog.h"
#include "thermwatch.h"

#include <cstdio>
#include <string>

namespace {

constexpr size_t kMsgMax = 512;
constexpr int kBudget = 50;
constexpr time_t kRefillAfter = 86400;

std::string g_logPath; // empty: no debug log
budget_log g_budget;

} // namespace

budgetstatus CheckUpdateBudget(budget_log &bl, time_t now)
{
    if (now - bl.t >= kRefillAfter) {
        bl.iBudget = kBudget;
    }
    if (bl.iBudget <= 0) {
        return LOG_BUDGET_EXCEEDED;
    }
    --bl.iBudget;
    bl.t = now;
    return LOG_BUDGET_WITHIN;
}

void ThermwatchLogOpen(const char *pcPath)
{
    g_logPath = pcPath ? pcPath : "";
}

void thermwatchdebugv(int iLevel, const char *pcFmt, va_list ap)
{
    if (g_logPath.empty()) {
        return;
    }
    // Level -1 marks lines that could repeat for ever (a fan that will not take its speed); they are rationed.
    if (iLevel < 0 && CheckUpdateBudget(g_budget, time(nullptr)) == LOG_BUDGET_EXCEEDED) {
        return;
    }
    DebugLogV(g_logPath.c_str(), "thermwatch", iLevel, kMsgMax + 1, pcFmt, ap);
}

void thermwatchdebug(int iLevel, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    thermwatchdebugv(iLevel, pcFmt, ap);
    va_end(ap);
}

namespace {

std::string FormatV(const char *pcFmt, va_list ap) __attribute__((format(printf, 1, 0)));
std::string FormatV(const char *pcFmt, va_list ap)
{
    char acBuf[kMsgMax + 1];
    vsnprintf(acBuf, sizeof acBuf, pcFmt, ap);
    return acBuf;
}

} // namespace

std::string Formatf(const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    std::string s = FormatV(pcFmt, ap);
    va_end(ap);
    return s;
}

void Logf(ThermEnv &env, int iLevel, const char *pcFmt, ...)
{
    va_list ap;
    va_start(ap, pcFmt);
    std::string s = FormatV(pcFmt, ap);
    va_end(ap);
    env.Log(iLevel, s);
}
