#pragma once
// Runs a call that may block for long (a keyring waiting for the user to
// unlock it, a password command) on a thread of its own, and waits for it
// without holding up the window:
//  - on a job's worker thread the wait lets go of the lists meanwhile (the
//    context's waitOutside), and Stop ends it at once: the call is
//    abandoned and `whenStopped` comes back. The abandoned call finishes on
//    its own thread, into a result nobody reads;
//  - elsewhere (the CLI, a short command, tests) the caller waits, calling
//    the user interface's PumpOne between looks as it always did (it does
//    nothing in the CLI and in the window; a test may act there).
//
// The call may outlive the wait: give it copies (the account's key and
// password), never the lists, and nothing that the caller's end frees.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/context.h"

namespace quillmere::base {

template <class F, class R = decltype(std::declval<F&>()())>
R RunBlocking(const CContext& ctx, F call, R whenStopped) {
    struct SShared {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<R> result;
    };
    auto shared = std::make_shared<SShared>();
    // Detached, not a std::async future: a future's destructor would wait
    // for the call, which is just what Stop must not do.
    std::thread([shared, call = std::move(call)]() mutable {
        R r = call();
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->result.emplace(std::move(r));
        }
        shared->ready.notify_all();
    }).detach();
    std::optional<R> got;
    ctx.WaitOutside([&](bool stoppable) {
        std::unique_lock<std::mutex> lock(shared->mutex);
        while (!shared->result) {
            if (stoppable && ctx.stopFlag.load()) return;
            lock.unlock();
            const bool dispatched = !stoppable && ctx.ui.PumpOne();
            lock.lock();
            // Between looks, sleep a little rather than spin.
            if (!dispatched && !shared->result)
                shared->ready.wait_for(lock, std::chrono::milliseconds(15));
        }
        got = std::move(shared->result);
    });
    return got ? std::move(*got) : std::move(whenStopped);
}

}  // namespace quillmere::base
