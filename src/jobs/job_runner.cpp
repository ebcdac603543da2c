/*
 * Implements a ticket lock that the window's thread and one worker thread take turns on, and a
 * runner that runs each job either inline or on that worker. In threaded mode the worker holds the
 * lock for the whole job, offers it at each Yield through HandOver, and lets go of it while it
 * waits on the window (CallOnWindow) or on something outside (WaitOutside). Work for the window's
 * thread is queued under tasksMutex_ by Post, which calls the wake hook. RunWindowTasks drains
 * that queue after the window has taken the lock, and the job's completion arrives the same way
 * and clears the busy count.
 */
#include "jobs/job_runner.h"

#include <chrono>

#include "jobs/layer.h"

namespace quillmere::jobs {

// --- the lock -----------------------------------------------------------------------

void CCoreLock::Lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    // Tickets are served strictly in the order they were taken: ticket 4 waits until the holders
    // of tickets 0 through 3 have each unlocked once.
    turn_.wait(lock, [&] { return serving_ == ticket; });
    owner_ = std::this_thread::get_id();
}

void CCoreLock::Unlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_ = std::thread::id();
        // Advancing serving_ is what releases the lock; the next ticket holder's predicate becomes
        // true when notify_all wakes it.
        ++serving_;
    }
    turn_.notify_all();
}

bool CCoreLock::HeldHere() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return owner_ == std::this_thread::get_id();
}

bool CCoreLock::HandOver() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The holder's own ticket is the one served; any later one waits.
    if (nextTicket_ - serving_ <= 1) return false;
    owner_ = std::thread::id();
    ++serving_;
    ++handOvers_;
    // Example: the holder has ticket 3, the window waits with 4, and next is 5. serving_ becomes
    // 4, this thread takes 5 (next becomes 6), and it waits until the window unlocks.
    const std::uint64_t ticket = nextTicket_++;
    turn_.notify_all();
    turn_.wait(lock, [&] { return serving_ == ticket; });
    owner_ = std::this_thread::get_id();
    return true;
}

std::uint64_t CCoreLock::HandOvers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handOvers_;
}

// --- the runner ---------------------------------------------------------------------

CJobRunner::CJobRunner(CContext& ctx) : ctx_(ctx) {}

CJobRunner::~CJobRunner() { EndJobs(); }

void CJobRunner::EndJobs() {
    // No worker was started, or it was already joined: there is nothing to wait for.
    if (!worker_.joinable()) return;
    // The window is going while a job runs (it should have waited): the job
    // is stopped, and what it asks of the window meanwhile is answered here,
    // so that it can end; nothing else it handed over runs any more.
    ctx_.stopFlag = true;
    dying_ = true;
    // The window may hold the lock here; releasing it lets the worker reach its next Yield or its
    // end.
    WindowLeaves();
    // The 20 ms timeout rechecks workerDone_ even when no notification comes.
    while (!workerDone_.load()) {
        RunQuestions();
        std::unique_lock<std::mutex> lock(tasksMutex_);
        tasksPosted_.wait_for(lock, std::chrono::milliseconds(20));
    }
    worker_.join();
}

void CJobRunner::UseThreads(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    wake_ = std::move(wake);
    threaded_ = true;
    windowThread_ = std::this_thread::get_id();
    // From here on the context's hooks go through this runner; waitOutside passes true only when
    // the lock was let go for the wait.
    ctx_.yield = [this] { Yield(); };
    ctx_.waitOutside = [this](const std::function<void(bool)>& wait) {
        if (!OnWorker()) {
            wait(false);
            return;
        }
        WaitOutside([&] { wait(true); });
    };
}

void CJobRunner::StopWaking() {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    wake_ = nullptr;
}

bool CJobRunner::OnWorker() const {
    return threaded_ && workerId_.load() == std::this_thread::get_id();
}

bool CJobRunner::RunHere(const std::function<void()>& work) {
    if (Busy()) return false;
    ++depth_;
    work();
    --depth_;
    return true;
}

bool CJobRunner::Run(std::function<void()> work, std::function<void()> done) {
    if (!threaded_) {
        if (!RunHere(work)) return false;
        if (done) done();
        return true;
    }
    if (Busy()) return false;
    // Busy from here until FinishJob runs on the window's thread, not merely until the worker
    // returns.
    ++depth_;
    // An ended but unjoined worker is joined first, since assigning to a joinable std::thread
    // calls std::terminate.
    if (worker_.joinable()) worker_.join();
    pendingDone_ = std::move(done);
    workerDone_ = false;
    worker_ = std::thread([this, job = std::move(work)] { WorkerMain(job); });
    return true;
}

void CJobRunner::WorkerMain(const std::function<void()>& work) {
    // Set before taking the lock, so OnWorker is true in every hook the job calls.
    workerId_ = std::this_thread::get_id();
    lock_.Lock();
    try {
        work();
    } catch (...) {
        // Nothing below throws on purpose; whatever did must not leave the
        // lock held or the runner busy for ever.
    }
    lock_.Unlock();
    workerId_ = std::thread::id();
    // Queued only after the unlock, so the window can take the lock and run the completion.
    Post([this] { FinishJob(); }, false);
    workerDone_ = true;
    tasksPosted_.notify_all();
}

void CJobRunner::FinishJob() {
    if (worker_.joinable()) worker_.join();
    std::function<void()> done = std::move(pendingDone_);
    pendingDone_ = nullptr;
    --depth_;
    // Once EndJobs has begun, the completion is skipped.
    if (done && !dying_) done();
}

void CJobRunner::Stop() { ctx_.stopFlag = true; }

void CJobRunner::Yield() {
    // Off the worker, including in inline mode, a Yield does nothing here.
    if (OnWorker()) lock_.HandOver();
}

void CJobRunner::WaitOutside(const std::function<void()>& wait) {
    if (!OnWorker()) {
        wait();
        return;
    }
    // The lock is retaken after the wait, queued behind anyone who took a ticket meanwhile.
    lock_.Unlock();
    wait();
    lock_.Lock();
}

void CJobRunner::CallOnWindow(const std::function<void()>& call) {
    struct SAnswer {
        std::mutex mutex;
        std::condition_variable given;
        bool done = false;
    };
    // Shared ownership keeps the mutex and condition alive if the waiter returns before the
    // window's side has finished notifying.
    auto answer = std::make_shared<SAnswer>();
    // Released before posting: the window takes the lock to run its tasks, so holding it here
    // would deadlock.
    lock_.Unlock();
    Post(
        [answer, &call] {
            call();
            {
                std::lock_guard<std::mutex> lock(answer->mutex);
                answer->done = true;
            }
            answer->given.notify_all();
        },
        true);
    {
        std::unique_lock<std::mutex> lock(answer->mutex);
        answer->given.wait(lock, [&] { return answer->done; });
    }
    lock_.Lock();
}

void CJobRunner::PostToWindow(std::function<void()> task) {
    // On the window's thread, or inline, the task runs at once instead of being queued.
    if (!threaded_ || std::this_thread::get_id() == windowThread_) {
        task();
        return;
    }
    Post(std::move(task), false);
}

void CJobRunner::Post(std::function<void()> task, bool question) {
    {
        // Woken under the mutex, so that StopWaking returns only once no
        // wake is under way (the window's side may then go).
        std::lock_guard<std::mutex> lock(tasksMutex_);
        tasks_.push_back({std::move(task), question});
        if (wake_) wake_();
    }
    tasksPosted_.notify_all();
}

void CJobRunner::RunWindowTasks() {
    // Every task below runs with the lock held, so the worker is kept out meanwhile.
    WindowEnters();
    for (;;) {
        STask task;
        {
            std::lock_guard<std::mutex> lock(tasksMutex_);
            // Each task runs without tasksMutex_, so it may post more; those run in this same
            // call.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task.run();
    }
}

void CJobRunner::RunQuestions() {
    std::deque<STask> taken;
    {
        std::lock_guard<std::mutex> lock(tasksMutex_);
        // Everything queued is taken at once; tasks that are not questions are dropped.
        taken.swap(tasks_);
    }
    for (STask& task : taken)
        if (task.question) task.run();
}

void CJobRunner::WindowEnters() {
    // The lock is taken only on the window's thread in threaded mode, and only once until
    // WindowLeaves.
    if (!threaded_ || windowHolds_ || std::this_thread::get_id() != windowThread_) return;
    lock_.Lock();
    windowHolds_ = true;
}

void CJobRunner::WindowLeaves() {
    if (!windowHolds_ || std::this_thread::get_id() != windowThread_) return;
    windowHolds_ = false;
    lock_.Unlock();
}

}  // namespace quillmere::jobs
