#pragma once
// The address a browser comes back to after a sign-in (RFC 8252, section
// 7.3): a small web server on 127.0.0.1, on a port the system picks, that
// takes the one request carrying the provider's answer and then closes.
//
// It listens on the loopback address only, so nothing beyond this machine
// can reach it. The first request for the redirect path ("/") is the
// answer, whatever it holds: its query parameters are kept, the browser is
// shown a short page (`donePage`), and nothing after it is taken. Any other
// path gets "404 Not Found" and changes nothing. The web server is
// libmicrohttpd's, on a thread of its own; this class only waits for it.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/layer.h"

struct MHD_Daemon;

namespace quillmere::net {

class CLoopbackListener {
public:
    CLoopbackListener();
    ~CLoopbackListener();
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    // Starts listening on 127.0.0.1 at a port the system picks. False, with
    // Error(), when it cannot.
    bool Start();
    // "http://127.0.0.1:PORT/" once started.
    std::string RedirectUri() const;
    int Port() const { return port_; }
    const std::string& Error() const { return error_; }

    // The page the browser shows once the answer came (HTML).
    void SetDonePage(const std::string& html) { donePage_ = html; }

    // Waits at most `slice` for the answer. True once it came (and the
    // browser has been sent its page, or a moment passed).
    bool WaitFor(std::chrono::milliseconds slice);
    bool Answered() const;
    // The query parameters of the answer (decoded), once Answered().
    std::map<std::string, std::string> Parameters() const;
    // Stops listening; called by the destructor too.
    void Close();

private:
    // libmicrohttpd's callbacks (loopback_listener.cpp).
    friend struct SListenerCallbacks;

    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
    std::string error_;
    std::string donePage_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    bool sent_ = false;
    std::map<std::string, std::string> parameters_;
    std::chrono::steady_clock::time_point answeredAt_;
};

}  // namespace quillmere::net
