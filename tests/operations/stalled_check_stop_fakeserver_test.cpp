// Stop ends a check stalled in a TOP against the fake server on loopback,
// whose silence would otherwise last the whole 60-second reply time-out: the
// check ends as a stopped check and the runner is idle again. Both ways of
// running: inline, the check on this thread and Stop pressed from another
// one (as the CLI and a window that dispatches its events from inside the
// core's waits see it), and threaded, the check on the worker and Stop
// pressed from the window's thread, which then runs the job's completion.
// How long the stop takes is measured in
// bench/stop_to_idle_fakeserver_bench.cpp, never asserted here.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "jobs/job_runner.h"
#include "support/count_latch.h"
#include "support/fake_pop_server.h"
#include "support/stalled_check.h"
#include "support/mail_app.h"
#include "support/window_serving.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using StalledStopSrv = CFakePopServer;

namespace {

// Row 1 is bob's account on the stalling server, marked, with a reply
// time-out that only Stop can beat.
class StalledCheckStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(server_.Port(), 0);
        m_.SetAccount(1, "Work", server_.HostCell(), "bob", "pw1");
        m_.Mail().SetReplyTimeout(60s);
    }

    bool WaitForTop() const { return WaitForStalledTop(server_); }

    // What every stopped check leaves, however it ran.
    void ExpectStopped(const SCheckResult& result) {
        server_.Finish();
        EXPECT_TRUE(result.stopped);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(m_.Status(), "Stop button pressed.");
        EXPECT_FALSE(m_.app.Busy());
        EXPECT_TRUE(server_.Errors().empty()) << server_.Errors().front();
    }

    StalledStopSrv server_{StalledAtTopScript(), 30s};
    CMailApp m_;
};

}  // namespace

TEST_F(StalledCheckStopTest, InlineCheckEndsStoppedWhenStopIsPressedFromAnotherThread) {
    bool sawTop = false;
    std::thread user([&] {
        // Pressed even when the TOP never came, so that the check ends.
        sawTop = WaitForTop();
        m_.app.Runner().Stop();
    });
    SCheckResult result;
    const bool ran = m_.app.RunJob([&] { result = m_.Mail().CheckThisAccount(1, 1); });
    user.join();
    ASSERT_TRUE(ran);
    EXPECT_TRUE(sawTop);
    ExpectStopped(result);
}

TEST_F(StalledCheckStopTest, ThreadedCheckEndsStoppedWhenTheWindowPressesStop) {
    CJobRunner& runner = m_.app.Runner();
    SCountLatch wakes;
    runner.UseThreads([&wakes] { wakes.Add(); });
    SCheckResult result;
    ASSERT_TRUE(m_.app.RunJob([&] { result = m_.Mail().CheckThisAccount(1, 1); }));
    // This thread plays the window: it waits (without the lists) until the
    // check sits in its TOP, presses Stop, then runs what the worker hands
    // over until the job's completion has run.
    EXPECT_TRUE(WaitForTop());
    runner.Stop();
    ServeWindowUntilIdle(runner, wakes);
    ExpectStopped(result);
}
