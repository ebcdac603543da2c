#include "jobs/account_threads.h"

#include <chrono>
#include <thread>

#include "jobs/layer.h"

namespace quillmere::jobs {

void CAccountThreads::Run(std::vector<std::function<void()>> tasks, int width) {
    if (width < 1) width = 1;
    std::vector<std::thread> threads;
    std::size_t started = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = 0;
    }
    const auto start = [&] {
        std::function<void()> task = std::move(tasks[started++]);
        threads.emplace_back([this, task = std::move(task)] {
            task();
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ++ended_;
            }
            changed_.notify_all();
        });
    };
    while (started < tasks.size() && static_cast<int>(started) < width) start();
    int seen = 0;
    while (seen < static_cast<int>(tasks.size())) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A short sleep between looks: the window's turn comes at each.
            changed_.wait_for(lock, std::chrono::milliseconds(20),
                              [&] { return !posted_.empty() || ended_ != seen; });
            seen = ended_;
        }
        RunPosted();
        ctx_.Yield();
        while (started < tasks.size() && static_cast<int>(started) - seen < width) start();
    }
    for (std::thread& t : threads) t.join();
    // What the last of them handed over.
    while (RunPosted()) {
    }
}

bool CAccountThreads::RunPosted() {
    std::deque<std::function<void()>> calls;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls.swap(posted_);
    }
    for (std::function<void()>& call : calls) call();
    return !calls.empty();
}

void CAccountThreads::Post(std::function<void()> call) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(call));
    }
    changed_.notify_all();
}

void CAccountThreads::Call(const std::function<void()>& call) {
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    Post([&] {
        call();
        // Told under the lock: the waiter, woken, returns and takes the
        // condition with it, which must not happen while it is told.
        const std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        doneChanged.notify_all();
    });
    std::unique_lock<std::mutex> lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
}

}  // namespace quillmere::jobs
