#pragma once
// Runs a call that may block for long (a keyring waiting for the user to
// unlock it, a password command) on a thread of its own, and waits for it
// without holding up the window:
//  - on a job's worker thread the wait lets go of the lists meanwhile (the
//    context's waitOutside), and Stop ends it at once: the call is
//    abandoned and `whenStopped` comes back. The abandoned call finishes on
//    its own thread, into a result nobody reads;
//  - elsewhere (the CLI, a short command, tests) the caller waits, yielding
//    between looks (nothing else wants the lists there; a test may act).
//
// The call may outlive the wait, and the caller with it: give it copies
// (the account's key and password) and shared ownership of what it uses (the
// keyring), never the lists, and nothing that the caller's end frees.
//
// A call whose late success would do what the user stopped (a password
// saved after the save was reported as not done) gives `whenAbandoned`: it
// runs on the call's thread with the result of a call that finished after
// the wait gave up, and only then; a result the wait took never reaches it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/context.h"

namespace quillmere::base {

struct SNothingToUndo {
    template <class R>
    void operator()(R&&) const {}
};

template <class F, class R = decltype(std::declval<F&>()()), class A = SNothingToUndo>
R RunBlocking(const CContext& ctx, F call, R whenStopped, A whenAbandoned = A()) {
    struct SShared {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<R> result;
        // Set, under the mutex, by a wait that gave up before a result came:
        // from then on the result is the call's own business.
        bool abandoned = false;
    };
    auto shared = std::make_shared<SShared>();
    // Detached, not a std::async future: a future's destructor would wait
    // for the call, which is just what Stop must not do.
    std::thread([shared, call = std::move(call), whenAbandoned = std::move(whenAbandoned)]() mutable {
        R r = call();
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            if (shared->abandoned) {
                lock.unlock();
                whenAbandoned(std::move(r));
                return;
            }
            shared->result.emplace(std::move(r));
        }
        shared->ready.notify_all();
    }).detach();
    std::optional<R> got;
    ctx.WaitOutside([&](bool stoppable) {
        std::unique_lock<std::mutex> lock(shared->mutex);
        while (!shared->result) {
            if (stoppable && ctx.stopFlag.load()) {
                shared->abandoned = true;
                return;
            }
            if (!stoppable) {
                lock.unlock();
                ctx.Yield();
                lock.lock();
            }
            // Between looks, sleep a little rather than spin.
            if (!shared->result) shared->ready.wait_for(lock, std::chrono::milliseconds(15));
        }
        got = std::move(shared->result);
    });
    return got ? std::move(*got) : std::move(whenStopped);
}

}  // namespace quillmere::base
