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
#include <string>
#include <thread>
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
    // ended. Tasks start in their order; with `keys` (one per task, say the
    // server's host) at most `perKey` tasks of one key run at once, and a
    // task held back for its key lets the next ones start meanwhile. The
    // first task not started is always the next to start once it may, so
    // a task that waits for an earlier one never waits for ever.
    void Run(std::vector<std::function<void()>> tasks, int width, std::vector<std::string> keys = {},
             int perKey = 0);
    // From a task: `call` runs on the owner's thread, after what was handed
    // over before it.
    void Post(std::function<void()> call);
    // From a task: the same, and waits until it has run.
    void Call(const std::function<void()>& call);
    // Whether this is the thread Run was called on.
    bool OnOwner() const { return std::this_thread::get_id() == owner_; }

private:
    // Runs what was handed over so far; false when there was nothing.
    bool RunPosted();

    const CContext& ctx_;
    std::thread::id owner_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_;
    std::vector<int> ended_;   // tasks that have ended, by index, not yet seen by Run
};

}  // namespace quillmere::jobs
