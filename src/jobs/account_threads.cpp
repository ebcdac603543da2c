#include "jobs/account_threads.h"

#include <chrono>
#include <map>

#include "jobs/layer.h"

namespace quillmere::jobs {

void CAccountThreads::Run(std::vector<std::function<void()>> tasks, int width, std::vector<std::string> keys,
                          int perKey) {
    if (width < 1) width = 1;
    if (perKey < 1 || keys.size() != tasks.size()) perKey = 0;   // no cap
    owner_ = std::this_thread::get_id();
    std::vector<std::thread> threads;
    std::vector<bool> started(tasks.size(), false);
    std::map<std::string, int> running;   // tasks of each key at work
    int active = 0;
    std::size_t done = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_.clear();
    }
    const auto start = [&](std::size_t k) {
        started[k] = true;
        ++active;
        if (perKey) ++running[keys[k]];
        std::function<void()> task = std::move(tasks[k]);
        threads.emplace_back([this, k, task = std::move(task)] {
            task();
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ended_.push_back(static_cast<int>(k));
            }
            changed_.notify_all();
        });
    };
    // The first tasks that may start, in order, as far as the width goes.
    const auto startWhatMay = [&] {
        for (std::size_t k = 0; k < tasks.size() && active < width; ++k) {
            if (started[k]) continue;
            if (perKey && running[keys[k]] >= perKey) continue;
            start(k);
        }
    };
    startWhatMay();
    while (done < tasks.size()) {
        std::vector<int> ended;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A short sleep between looks: the window's turn comes at each.
            changed_.wait_for(lock, std::chrono::milliseconds(20),
                              [&] { return !posted_.empty() || !ended_.empty(); });
            ended.swap(ended_);
        }
        for (int k : ended) {
            --active;
            ++done;
            if (perKey) --running[keys[static_cast<std::size_t>(k)]];
        }
        RunPosted();
        ctx_.Yield();
        startWhatMay();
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
