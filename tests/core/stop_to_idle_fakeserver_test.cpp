// How long Stop takes to end a check stalled in a TOP, against the fake
// server on loopback with a 60-second silence time-out: from the moment Stop
// is pressed to the moment the runner is idle again. Printed, not asserted
// (speed is measured, never tested); the test asserts only that the check
// ended and that it ended as a stopped check.
//
// Two ways of running: inline, the check on this thread and Stop pressed from
// another one at any moment of a wait slice (as a window that dispatches its
// events from inside the core's waits gets a click on Stop: it is seen after
// the slice), and threaded, the check on the worker and Stop pressed from the
// window's thread, the runner idle once the window ran its completion (the
// window's way now).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/job_runner.h"
#include "support/fake_pop_server.h"
#include "support/mail_app.h"
#include "support/layers.h"

using namespace std::chrono_literals;
using StopIdleSrv = CFakePopServer;

namespace {

using StopIdleClock = std::chrono::steady_clock;

StopIdleSrv::Script StopIdleStalledScript() {
    return {StopIdleSrv::Send("+OK POP3 ready\r\n"), StopIdleSrv::Expect("CAPA\r\n"),
            StopIdleSrv::Send(kCapaWithoutSasl),   StopIdleSrv::Expect("USER bob\r\n"),
            StopIdleSrv::Send("+OK\r\n"),          StopIdleSrv::Expect("PASS pw1\r\n"),
            StopIdleSrv::Send("+OK Logged in.\r\n"), StopIdleSrv::Expect("CAPA\r\n"),
            StopIdleSrv::Send("+OK\r\nTOP\r\nUIDL\r\n.\r\n"), StopIdleSrv::Expect("UIDL\r\n"),
            StopIdleSrv::Send("+OK\r\n1 a\r\n.\r\n"), StopIdleSrv::Expect("STAT\r\n"),
            StopIdleSrv::Send("+OK 1 50\r\n"),     StopIdleSrv::Expect("LIST\r\n"),
            StopIdleSrv::Send("+OK\r\n1 50\r\n.\r\n"), StopIdleSrv::Expect("TOP 1 10\r\n"),
            StopIdleSrv::Silent()};
}

bool StopIdleSawTop(const StopIdleSrv& server) {
    return server.Received().find("TOP 1 10\r\n") != std::string::npos;
}

void StopIdlePrint(const char* mode, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    std::printf("[ stop-to-idle ] %-8s runs %zu  min %.1f ms  median %.1f ms  max %.1f ms\n", mode,
                ms.size(), ms.front(), ms[ms.size() / 2], ms.back());
}

constexpr int kStopIdleRuns = 7;

}  // namespace

TEST(StopToIdleFigure, InlineStopDuringAWaitSlice) {
    std::vector<double> figures;
    for (int run = 0; run < kStopIdleRuns; ++run) {
        StopIdleSrv server(StopIdleStalledScript(), 30s);
        ASSERT_NE(server.Port(), 0);
        CMailApp m;
        m.SetAccount(1, "Work", server.HostCell(), "bob", "pw1");
        m.Mail().SetReplyTimeout(60s);
        std::atomic<StopIdleClock::rep> pressedAt = 0;
        std::thread user([&] {
            const auto give_up = StopIdleClock::now() + 20s;
            while (!StopIdleSawTop(server) && StopIdleClock::now() < give_up)
                std::this_thread::sleep_for(1ms);
            // Somewhere in a slice, not at its end.
            std::this_thread::sleep_for(std::chrono::microseconds(1000 + 1700 * run));
            pressedAt = StopIdleClock::now().time_since_epoch().count();
            m.app.Runner().Stop();
        });
        ASSERT_TRUE(m.app.RunJob([&] { m.Mail().CheckThisAccount(1, 1); }));
        const auto idle = StopIdleClock::now();
        user.join();
        server.Finish();
        const StopIdleClock::time_point pressed{StopIdleClock::duration(pressedAt.load())};
        EXPECT_EQ(m.Status(), "Stop button pressed.");
        EXPECT_FALSE(m.app.Busy());
        figures.push_back(std::chrono::duration<double, std::milli>(idle - pressed).count());
    }
    StopIdlePrint("inline", figures);
}

TEST(StopToIdleFigure, ThreadedStopFromTheWindowsThread) {
    std::vector<double> figures;
    for (int run = 0; run < kStopIdleRuns; ++run) {
        StopIdleSrv server(StopIdleStalledScript(), 30s);
        ASSERT_NE(server.Port(), 0);
        CMailApp m;
        m.SetAccount(1, "Work", server.HostCell(), "bob", "pw1");
        m.Mail().SetReplyTimeout(60s);
        CJobRunner& runner = m.app.Runner();
        std::mutex mutex;
        std::condition_variable woken;
        int wakes = 0;
        runner.UseThreads([&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++wakes;
            }
            woken.notify_all();
        });
        ASSERT_TRUE(m.app.RunJob([&] { m.Mail().CheckThisAccount(1, 1); }));
        // This thread plays the window: it waits (without the lists) until
        // the check sits in its TOP, bounded by the server's own deadline.
        const auto give_up = StopIdleClock::now() + 20s;
        while (!StopIdleSawTop(server) && StopIdleClock::now() < give_up)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(StopIdleSawTop(server));
        // Somewhere in a slice, as above.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + 1700 * run));
        const auto pressed = StopIdleClock::now();
        runner.Stop();
        while (runner.Busy()) {
            int seen = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen = wakes;
            }
            // A wake that comes after this look is waited for below.
            runner.RunWindowTasks();
            runner.WindowLeaves();
            if (!runner.Busy()) break;
            std::unique_lock<std::mutex> lock(mutex);
            woken.wait_for(lock, 1s, [&] { return wakes != seen; });
        }
        const auto idle = StopIdleClock::now();
        server.Finish();
        EXPECT_EQ(m.Status(), "Stop button pressed.");
        figures.push_back(std::chrono::duration<double, std::milli>(idle - pressed).count());
    }
    StopIdlePrint("threaded", figures);
}
