// Coroutines: switching back and forth keeps each one's own stack and place.
#include "kernel/coroutine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

cothread_t g_main = nullptr;
cothread_t g_a = nullptr;
cothread_t g_b = nullptr;
std::string g_trace;

[[noreturn]] void BodyA()
{
    int iLocal = 1; // lives on A's own stack across switches
    for (;;) {
        g_trace += "a" + std::to_string(iLocal++);
        co_switch(g_b);
    }
}

[[noreturn]] void BodyB()
{
    for (int i = 1;; ++i) {
        g_trace += "b" + std::to_string(i);
        co_switch(g_main);
    }
}

TEST(Coroutine, SwitchesKeepEachCoroutinesPlace)
{
    g_main = co_active();
    ASSERT_NE(g_main, nullptr);
    g_a = co_create(4096, BodyA);
    g_b = co_create(4096, BodyB);
    ASSERT_NE(g_a, nullptr);
    ASSERT_NE(g_b, nullptr);
    for (int i = 0; i < 3; ++i)
        co_switch(g_a);
    EXPECT_EQ(g_trace, "a1b1a2b2a3b3");
    EXPECT_EQ(co_active(), g_main);
    co_delete(g_a);
    co_delete(g_b);
}

TEST(Coroutine, CreateRefusesNoEntry)
{
    EXPECT_EQ(co_create(4096, nullptr), nullptr);
    co_switch(nullptr); // nothing happens
    co_delete(nullptr);
    co_delete(co_active()); // the running one is not freed
}

} // namespace
