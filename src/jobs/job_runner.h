#pragma once
// One job at a time, and who may touch the lists meanwhile.
//
// A job is a long operation started by a command: a check, a deletion,
// Update, Identify, Learn, a folder listing. The runner refuses a second job
// while one runs, and owns the stop flag's meaning: Stop asks the running
// job to end at its next look (every wait slice of a server conversation,
// every few rows of a pass).
//
// Two modes.
//  - Inline (the CLI, the core's tests, benchmarks): the job runs on the
//    thread that asked for it, and its waits call the context's yield hook
//    as they always did (the CLI's does nothing, a test's may act there).
//  - Threaded (the window): the job runs on a worker thread; when it ends a
//    completion is handed to the window's thread. The window's own event
//    loop never waits for the job and the core never dispatches window
//    events itself.
//
// The core lock. The lists (accounts, message rows, the Tarnwick, ignored
// words, settings) were written for one thread. Rather than give the worker
// copies, the window's thread and the worker take turns on one lock: the
// worker holds it while it runs and offers it at every Yield(); the window
// holds it from the first event it dispatches until its event loop is about
// to sleep. The passes already expect the lists to change at each Yield (a
// row deleted by a click, the Tarnwick closed) and check again there; a lock
// keeps exactly those points as the only ones where the window may act, so
// nothing they rely on moves. Copies would need a merge of what both sides
// changed, which nothing here knows how to do.
//
// The hand-over is fair: the lock serves its takers in the order they came
// (a ticket lock), so a worker that offers it at a Yield while the window
// waits lets the window in and queues behind it; it cannot win it back at
// once as an unlock/lock pair of a plain mutex may. When nobody waits, a
// Yield costs one uncontended mutex.
//
// No deadlock: the worker never waits for the window while it holds the
// lock. A question from the worker (a message box, a file dialog, the
// certificate question) lets go of the lock, hands the call to the window's
// thread and waits for the answer; so does a wait for a keyring or a
// password command (WaitOutside). The window never waits for the worker
// while holding the lock: closing the main window during a job asks it to
// stop and tries again from the event loop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/context.h"
#include "jobs/layer.h"

namespace quillmere::jobs {

// A lock that serves its takers in the order they asked: the fair
// hand-over between the window's thread and the worker.
class CCoreLock {
public:
    void Lock();
    void Unlock();
    // Held by the calling thread.
    bool HeldHere() const;
    // When another thread waits for the lock, lets it in and takes the lock
    // again after it (and anyone queued before) let go. Else nothing.
    // Returns true when another thread had its turn. Only the holder calls it.
    bool HandOver();
    // How many times HandOver let another thread in (for tests and benches).
    std::uint64_t HandOvers() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
    std::thread::id owner_;
    std::uint64_t handOvers_ = 0;
};

class CJobRunner {
public:
    // `ctx` is the context whose stop flag and yield hook the jobs use.
    explicit CJobRunner(CContext& ctx);
    // The same for an owner whose context is made after the runner (only
    // its address is taken here).
    explicit CJobRunner(CContext* ctx) : CJobRunner(*ctx) {}
    ~CJobRunner();
    CJobRunner(const CJobRunner&) = delete;
    CJobRunner& operator=(const CJobRunner&) = delete;

    // Threaded mode. `wake` is called from any thread when the window's
    // thread has something to run: it must make that thread call
    // RunWindowTasks() soon, from its event loop. The calling thread is
    // taken as the window's thread.
    void UseThreads(std::function<void()> wake);
    bool Threaded() const { return threaded_; }
    // The window's side is going: nothing is woken any more (what is handed
    // over waits for RunWindowTasks, or for the runner's end).
    void StopWaking();

    // Runs `work` as the job, then `done` (on the window's thread in threaded
    // mode, on the caller's otherwise). False, with nothing run, while a job
    // runs.
    bool Run(std::function<void()> work, std::function<void()> done = {});
    // Runs `work` at once on the calling thread, as a job of its own: a
    // short command that needs its result at once. False while a job runs.
    bool RunHere(const std::function<void()>& work);
    // A job is running (threaded: until its completion ran).
    bool Busy() const { return depth_.load() > 0; }

    // Stop: sets the context's stop flag; any thread, no lock needed.
    void Stop();
    // The owner of the lists is going: a job still running is stopped and
    // waited for (what it asks of the window meanwhile is answered on the
    // calling thread; nothing else it handed over runs). The window should
    // have waited for it; this is the last resort that keeps the worker off
    // freed lists.
    void EndJobs();

    // --- conversations --------------------------------------------------------
    // A mail conversation is running (one at a time; a second one started
    // from inside the first is refused).
    bool Conversing() const { return conversations_.load() > 0; }
    class CConversation {
    public:
        explicit CConversation(CJobRunner& runner) : runner_(runner) { ++runner_.conversations_; }
        ~CConversation() { --runner_.conversations_; }
        CConversation(const CConversation&) = delete;
        CConversation& operator=(const CConversation&) = delete;

    private:
        CJobRunner& runner_;
    };

    // --- the worker's side ------------------------------------------------------
    // True on the worker thread of a threaded job.
    bool OnWorker() const;
    // The worker's turn at a Yield: lets a waiting window in first.
    void Yield();
    // Runs `call` on the window's thread and returns its answer; on the
    // worker, the lock is let go meanwhile. Elsewhere it simply calls.
    template <class F>
    auto OnWindow(F&& call) -> decltype(call()) {
        using R = decltype(call());
        if (!OnWorker()) return call();
        if constexpr (std::is_void_v<R>) {
            CallOnWindow([&] { call(); });
        } else {
            std::optional<R> answer;
            CallOnWindow([&] { answer.emplace(call()); });
            return std::move(*answer);
        }
    }
    // Runs `wait` without the lock when on the worker (a wait that must not
    // hold up the window: a keyring, a password command).
    void WaitOutside(const std::function<void()>& wait);

    // --- the window's side ------------------------------------------------------
    // The window dispatches an event: it takes the lock unless it holds it.
    void WindowEnters();
    // The window's event loop is about to sleep: it lets go of the lock.
    void WindowLeaves();
    bool WindowHolds() const { return windowHolds_; }
    // Runs what the worker handed to the window: its questions, repaints,
    // the completion of its job. Called on the window's thread.
    void RunWindowTasks();
    // Hands `task` to the window's thread (RunWindowTasks runs it); in
    // inline mode it runs at once.
    void PostToWindow(std::function<void()> task);

    CCoreLock& Lock() { return lock_; }

private:
    struct STask {
        std::function<void()> run;
        bool question = false;   // the worker waits for it
    };
    void CallOnWindow(const std::function<void()>& call);
    void Post(std::function<void()> task, bool question);
    // Runs the questions handed over and drops the rest (the runner's end).
    void RunQuestions();
    void WorkerMain(const std::function<void()>& work);
    void FinishJob();

    CContext& ctx_;
    CCoreLock lock_;
    std::function<void()> wake_;
    bool threaded_ = false;
    std::thread::id windowThread_;
    std::thread worker_;
    std::atomic<std::thread::id> workerId_{};
    std::atomic<int> depth_ = 0;
    std::atomic<int> conversations_ = 0;
    std::atomic<bool> workerDone_ = true;
    std::atomic<bool> dying_ = false;
    // Window thread only.
    bool windowHolds_ = false;
    std::function<void()> pendingDone_;

    std::mutex tasksMutex_;
    std::condition_variable tasksPosted_;
    std::deque<STask> tasks_;
};

}  // namespace quillmere::jobs
