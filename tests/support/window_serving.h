#pragma once
// The window's event loop, played by a test's (or a benchmark's) own thread
// for a job runner on threads: it runs what the worker hands over, lets go
// of the lists as a sleeping event loop does, and sleeps until the runner
// wakes it (each wake counted by the latch given to UseThreads).

#include "jobs/job_runner.h"
#include "support/count_latch.h"

// Serves until `until()` holds, then runs what is left once more.
template <class P>
void ServeWindowUntil(quillmere::jobs::CJobRunner& runner, SCountLatch& wakes, P until) {
    while (!until()) {
        const int seen = wakes.Count();
        // A wake that comes after this look is waited for below.
        runner.RunWindowTasks();
        runner.WindowLeaves();
        if (until()) break;
        wakes.WaitFor(seen + 1);
    }
    runner.RunWindowTasks();
    runner.WindowLeaves();
}

// Serves until no job runs (its completion has run).
inline void ServeWindowUntilIdle(quillmere::jobs::CJobRunner& runner, SCountLatch& wakes) {
    ServeWindowUntil(runner, wakes, [&runner] { return !runner.Busy(); });
}
