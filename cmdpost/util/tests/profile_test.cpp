// The profiling trigger is one-shot.
#include "util/profile.h"

#include <gtest/gtest.h>

namespace {

TEST(Profile, TriggerIsSeenOnce)
{
    ProfileInit();
    ProfileEnable();
    EXPECT_EQ(ProfileCheckTrigger(), 0);
    ProfileSetTrigger();
    ProfileSetTrigger();
    EXPECT_EQ(ProfileCheckTrigger(), 1);
    EXPECT_EQ(ProfileCheckTrigger(), 0);
}

} // namespace
