// The job runner: one job at a time, inline or on a worker thread, and the
// core lock the worker and the window's thread take turns on. The test's own
// thread plays the window's: it runs what the worker hands over when woken.
// No test here times anything; each waits on what the other side does.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/blocking_call.h"
#include "base/context.h"
#include "app/app_core.h"
#include "jobs/job_runner.h"
#include "support/recording_ui.h"
#include "support/count_latch.h"
#include "support/window_serving.h"
#include "support/layers.h"

namespace {

// A runner in threaded mode whose window is the test's thread: Serve() runs
// what the worker hands over until `until` holds.
class CJobRunnerWindow {
public:
    explicit CJobRunnerWindow(bool threaded = true) : ctx(ui), runner(ctx) {
        if (threaded) runner.UseThreads([this] { wakes.Add(); });
    }
    template <class P>
    void Serve(P until) {
        ServeWindowUntil(runner, wakes, until);
    }
    void ServeUntilIdle() {
        Serve([this] { return !runner.Busy(); });
    }

    CRecordingUi ui;
    CContext ctx;
    CJobRunner runner;
    SCountLatch wakes;
};

}  // namespace

// A second job is refused while one runs, in both modes, from inside the job
// and from the window; the refused one never runs.
TEST(JobRunnerTest, RefusesASecondJobWhileOneRuns) {
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "threaded" : "inline");
        CJobRunnerWindow w(threaded);
        CJobRunner& runner = w.runner;
        std::atomic<int> secondRan = 0;
        std::atomic<bool> insideRefused = false, release = false;
        SCountLatch started;
        const bool first = runner.Run([&] {
            insideRefused = !runner.Run([&] { ++secondRan; }) && !runner.RunHere([&] { ++secondRan; });
            started.Add();
            if (threaded)
                while (!release) runner.Yield();
        });
        EXPECT_TRUE(first);
        if (threaded) {
            started.WaitFor(1);
            EXPECT_TRUE(runner.Busy());
            EXPECT_FALSE(runner.Run([&] { ++secondRan; }));
            EXPECT_FALSE(runner.RunHere([&] { ++secondRan; }));
            release = true;
            w.ServeUntilIdle();
        }
        EXPECT_TRUE(insideRefused);
        EXPECT_EQ(secondRan, 0);
        EXPECT_FALSE(runner.Busy());
        // Once idle, the next job runs.
        bool ran = false;
        EXPECT_TRUE(runner.RunHere([&] { ran = true; }));
        EXPECT_TRUE(ran);
    }
}

// Inline: the job and its completion run on the caller's thread, in order,
// before Run returns; the context's yield is left as its owner set it (a
// test's hook is still called at every Yield).
TEST(JobRunnerTest, InlineRunsOnTheCallersThread) {
    CRecordingUi ui;
    CContext ctx(ui);
    ui.HookYields(ctx);
    CJobRunner runner(ctx);
    std::vector<std::string> order;
    int hooks = 0;
    ui.onPump = [&] {
        ++hooks;
        return false;
    };
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id workThread, doneThread;
    EXPECT_TRUE(runner.Run(
        [&] {
            workThread = std::this_thread::get_id();
            EXPECT_FALSE(runner.OnWorker());
            ctx.Yield();
            order.push_back("work");
        },
        [&] {
            doneThread = std::this_thread::get_id();
            order.push_back("done");
        }));
    EXPECT_EQ(order, (std::vector<std::string>{"work", "done"}));
    EXPECT_EQ(workThread, caller);
    EXPECT_EQ(doneThread, caller);
    EXPECT_EQ(hooks, 1);
    EXPECT_FALSE(runner.Busy());
}

// Threaded: the job runs on another thread; its completion is handed to the
// window's thread and runs there, and the runner is busy until it has.
TEST(JobRunnerTest, ThreadedPostsTheCompletionToTheWindow) {
    CJobRunnerWindow w;
    const std::thread::id window = std::this_thread::get_id();
    std::thread::id workThread, doneThread;
    std::atomic<bool> workOnWorker = false;
    SCountLatch workEnded;
    ASSERT_TRUE(w.runner.Run(
        [&] {
            workThread = std::this_thread::get_id();
            workOnWorker = w.runner.OnWorker() && w.runner.Lock().HeldHere();
            workEnded.Add();
        },
        [&] { doneThread = std::this_thread::get_id(); }));
    workEnded.WaitFor(1);
    // The work is over, but nothing ran the completion yet.
    EXPECT_TRUE(w.runner.Busy());
    w.ServeUntilIdle();
    EXPECT_NE(workThread, window);
    EXPECT_TRUE(workOnWorker);
    EXPECT_EQ(doneThread, window);
}

// The hand-over at Yield: while the worker holds the lock and yields in a
// loop, the window gets in, and between two turns of the window the worker
// always had one of its own (a fair hand-over, not a release that the same
// thread wins back). Neither side ever sees the other inside its turn.
TEST(JobRunnerTest, YieldLetsTheWaitingWindowInAndTakesTurns) {
    CJobRunnerWindow w;
    constexpr int kWindowTurns = 20;
    std::atomic<int> windowTurns = 0;
    std::atomic<bool> workerInside = false, windowInside = false, overlap = false;
    std::atomic<long> workerSteps = 0;
    // Touched by both sides, guarded by nothing but the core lock.
    long shared = 0;
    SCountLatch started;
    ASSERT_TRUE(w.runner.Run([&] {
        started.Add();
        while (windowTurns < kWindowTurns) {
            workerInside = true;
            if (windowInside) overlap = true;
            ++shared;
            ++workerSteps;
            workerInside = false;
            w.ctx.Yield();
        }
    }));
    started.WaitFor(1);
    std::vector<long> stepsSeen;
    for (int turn = 0; turn < kWindowTurns; ++turn) {
        w.runner.WindowEnters();
        windowInside = true;
        if (workerInside) overlap = true;
        ++shared;
        stepsSeen.push_back(workerSteps.load());
        windowInside = false;
        ++windowTurns;
        w.runner.WindowLeaves();
    }
    w.ServeUntilIdle();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(shared, workerSteps.load() + kWindowTurns);
    ASSERT_EQ(stepsSeen.size(), static_cast<std::size_t>(kWindowTurns));
    for (std::size_t i = 1; i < stepsSeen.size(); ++i)
        EXPECT_GT(stepsSeen[i], stepsSeen[i - 1]) << "turn " << i;
    EXPECT_GE(w.runner.Lock().HandOvers(), static_cast<std::uint64_t>(kWindowTurns));
}

// A question from the worker runs on the window's thread, which holds the
// lock meanwhile (the worker let go of it), and its answer comes back to
// the worker, which has the lock again. The same call elsewhere goes
// straight through.
TEST(JobRunnerTest, QuestionsFromTheWorkerRunOnTheWindowsThread) {
    CJobRunnerWindow w;
    const std::thread::id window = std::this_thread::get_id();
    std::thread::id askedOn;
    bool windowHeldLock = false;
    std::atomic<bool> workerHasLockAgain = false;
    std::string answer;
    ASSERT_TRUE(w.runner.Run([&] {
        answer = w.runner.OnWindow([&] {
            askedOn = std::this_thread::get_id();
            windowHeldLock = w.runner.Lock().HeldHere();
            return std::string("yes");
        });
        workerHasLockAgain = w.runner.Lock().HeldHere();
    }));
    w.ServeUntilIdle();
    EXPECT_EQ(askedOn, window);
    EXPECT_TRUE(windowHeldLock);
    EXPECT_TRUE(workerHasLockAgain);
    EXPECT_EQ(answer, "yes");
    EXPECT_EQ(w.runner.OnWindow([] { return 7; }), 7);
}

// Stop while the worker waits for a call that blocks (a locked keyring, a
// password command that hangs): the wait ends at once with the stopped
// answer, without the call having returned; the window had the lock
// meanwhile. Without Stop the call's own answer comes back.
TEST(JobRunnerTest, StopEndsABlockingWaitOnTheWorker) {
    struct SCase {
        const char* name;
        bool stop;
        int expected;
    };
    for (const SCase& c : {SCase{"stopped", true, -1}, SCase{"answered", false, 42}}) {
        SCOPED_TRACE(c.name);
        CJobRunnerWindow w;
        auto release = std::make_shared<SCountLatch>();
        auto waiting = std::make_shared<SCountLatch>();
        std::atomic<int> got = 0;
        ASSERT_TRUE(w.runner.Run([&] {
            got = RunBlocking(
                w.ctx,
                [release, waiting] {
                    waiting->Add();
                    release->WaitFor(1);
                    return 42;
                },
                -1);
        }));
        waiting->WaitFor(1);
        // The worker waits without the lock: the window takes it at once.
        w.runner.WindowEnters();
        EXPECT_TRUE(w.runner.Lock().HeldHere());
        w.runner.WindowLeaves();
        if (c.stop)
            w.runner.Stop();
        else
            release->Add();
        w.ServeUntilIdle();
        EXPECT_EQ(got, c.expected);
        // The abandoned call ends when it can; nothing waits for it.
        release->Add();
    }
}

// The application core: its commands go through its runner, a mail
// conversation counts as busy for the mail client only while it runs, and
// questions reach the user interface it was given.
TEST(JobRunnerTest, TheCoreOwnsOneRunner) {
    CRecordingUi ui;
    CAppCore app(ui);
    bool ranInside = false;
    EXPECT_TRUE(app.RunCommand([&] {
        EXPECT_TRUE(app.Busy());
        EXPECT_FALSE(app.RunJob([] {}));
        app.Ui().MessageBox("asked");
        ranInside = true;
    }));
    EXPECT_TRUE(ranInside);
    EXPECT_FALSE(app.Busy());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "asked");
    EXPECT_EQ(&app.FrontEnd(), &ui);
}
