#pragma once
// Runs a call that may block for long (a keyring waiting for the user to
// unlock it, a password command) on a worker thread, while the calling
// thread keeps the user interface alive: it dispatches the interface's
// events until the call is done. Where there is no event loop (the CLI,
// tests), PumpOne does nothing and the caller simply waits.
//
// The call must not touch what the dispatched events may change: give it
// copies (the account's key and password), never the lists.

#include <chrono>
#include <future>
#include <utility>

#include "base/user_interface.h"

namespace quillmere::base {

template <class F>
auto RunBlocking(CUserInterface& ui, F&& call) -> decltype(call()) {
    auto done = std::async(std::launch::async, std::forward<F>(call));
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // Between events, sleep a little rather than spin.
        if (!ui.PumpOne()) done.wait_for(std::chrono::milliseconds(15));
    }
    return done.get();
}

}  // namespace quillmere::base
