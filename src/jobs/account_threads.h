#pragma once
// Work on several accounts at once, each on a thread of its own, while the
// thread that owns the lists runs what the accounts hand it: their events
// (a presenter writes into the lists) and their questions (a certificate to
// trust, a password to read), in the order they came.
//
// The owner's thread keeps its place in the program meanwhile: between
// looks it yields (the window takes its turn), so Stop, which every
// mailbox looks at, can be pressed.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "base/context.h"
#include "jobs/layer.h"

namespace quillmere::jobs {

class CAccountThreads {
public:
    explicit CAccountThreads(const CContext& ctx) : ctx_(ctx) {}
    CAccountThreads(const CAccountThreads&) = delete;
    CAccountThreads& operator=(const CAccountThreads&) = delete;

    // On the owner's thread: runs `tasks`, at most `width` at once, each on
    // a thread of its own, and what they hand over, until every task has
    // ended.
    void Run(std::vector<std::function<void()>> tasks, int width);
    // From a task: `call` runs on the owner's thread, after what was handed
    // over before it.
    void Post(std::function<void()> call);
    // From a task: the same, and waits until it has run.
    void Call(const std::function<void()>& call);

private:
    // Runs what was handed over so far; false when there was nothing.
    bool RunPosted();

    const CContext& ctx_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_;
    int ended_ = 0;   // tasks that have ended
};

}  // namespace quillmere::jobs
