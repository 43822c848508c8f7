/*
 * Makes calls on the GUI thread from that thread itself and from a worker, and checks where they
 * ran, whose call was being served and where an exception comes out. The main thread must serve
 * calls in WaitServingGuiCalls before it joins the worker, because the worker does not get past
 * RunOnGuiThread until its call has run. The wait ends when its condition holds or its time is up.
 */
#include "platform/GuiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

// Without an application object the main thread, which runs the tests, is the GUI thread.

TEST(GuiThread_, CallFromTheGuiThreadRunsAtOnce)
{
    ASSERT_TRUE(platform::IsGuiThread());
    bool ran = false;
    platform::RunOnGuiThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(GuiThread_, BackgroundCallRunsOnTheGuiThreadWhileItWaits)
{
    std::atomic<bool> finished{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        platform::RunOnGuiThread([&] { ranOn = std::this_thread::get_id(); });
        finished = true;
        platform::WakeGuiWaiters();
    });
    // Taken before join(), after which get_id() gives the empty id and the last check would hold
    // even for a call run on the worker.
    const std::thread::id workerId = worker.get_id();
    EXPECT_TRUE(platform::WaitServingGuiCalls([&] { return finished.load(); }, 10000));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_NE(ranOn, workerId);
}

TEST(GuiThread_, ServingKnowsWhoseCallRuns)
{
    std::atomic<bool> finished{false};
    bool callerServed = false;
    std::thread::id callerId;
    std::thread worker([&] {
        callerId = std::this_thread::get_id();
        platform::RunOnGuiThread([&] { callerServed = platform::IsServingCallFrom(callerId); });
        finished = true;
    });
    EXPECT_TRUE(platform::WaitServingGuiCalls([&] { return finished.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(callerServed);
    EXPECT_FALSE(platform::IsServingCallFrom(callerId));
}

TEST(GuiThread_, ExceptionOfTheCallReachesTheCaller)
{
    // 0 while the call is pending, 1 if it returned normally, 2 if the exception arrived in the
    // worker. The wait ends on 1 as well, so a lost exception shows in the last check.
    std::atomic<int> outcome{0};
    std::thread worker([&] {
        try {
            platform::RunOnGuiThread([] { throw std::runtime_error("handler"); });
            outcome = 1;
        } catch (const std::runtime_error&) {
            outcome = 2;
        }
    });
    EXPECT_TRUE(platform::WaitServingGuiCalls([&] { return outcome.load() != 0; }, 10000));
    worker.join();
    EXPECT_EQ(outcome.load(), 2);
}

TEST(GuiThread_, WaitGivesUpAtItsTimeout)
{
    EXPECT_FALSE(platform::WaitServingGuiCalls([] { return false; }, 30));
}
