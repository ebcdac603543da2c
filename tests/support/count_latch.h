#pragma once
// A count one thread raises and another waits for: how the thread tests
// meet without timing anything.

#include <condition_variable>
#include <mutex>

struct SCountLatch {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void Add() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    void WaitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return count >= n; });
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};
