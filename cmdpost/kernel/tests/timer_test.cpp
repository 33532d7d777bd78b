// The tick timer: a new timer's fields, and the tick count seen without and with a process timer.
#include "kernel/timer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Timer, NewTimer)
{
    PTIMER p = TimerNew();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->acSignature, 4), "TMR ");
    EXPECT_EQ(p->dwSpeed, 1u);
    EXPECT_EQ(p->dwDivisor, 1u);
    EXPECT_EQ(p->dwTicks, 0u);
    EXPECT_EQ(p->dwOflowCount, 0u);
    EXPECT_EQ(p->GetMilliseconds(p), 0u); // the other operations do nothing in this build
    EXPECT_EQ(p->GetHiPrecCount(p), 0u);
    p->TimerTick(p);
    p->KickWatchDog(p);
    p->Delete(p);
}

TEST(Timer, TickCountFollowsTheProcessTimer)
{
    ASSERT_EQ(pTimer, nullptr); // nothing sets it
    EXPECT_EQ(TimerTickCount(), 0u);
    pTimer = TimerNew();
    pTimer->dwTicks = 1234;
    EXPECT_EQ(TimerTickCount(), 1234u);
    TimerDelete(pTimer); // deleting the process timer leaves no dangling pointer
    EXPECT_EQ(pTimer, nullptr);
    EXPECT_EQ(TimerTickCount(), 0u);
}

} // namespace
