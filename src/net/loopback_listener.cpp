#include "net/loopback_listener.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>

#include "net/layer.h"

namespace quillmere::net {

namespace {

const char* const kDefaultPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillmere</title></head>"
    "<body><p>Quillmere has the provider's answer. You can close this window.</p></body></html>";
const char* const kNotFound =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillmere</title></head>"
    "<body><p>Not found.</p></body></html>";
const char* const kTaken =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillmere</title></head>"
    "<body><p>Quillmere took an answer already; this one was not used.</p></body></html>";

// After the answer, how long the browser is given to take its page before
// the listener closes all the same.
constexpr auto kPageGrace = std::chrono::seconds(2);

// The body is copied (MHD_RESPMEM_MUST_COPY), so the temporary strings built from the page
// constants may go at once, and destroying the response after queuing drops only this reference.
// Returning MHD_NO makes libmicrohttpd close the connection.
MHD_Result Reply(MHD_Connection* connection, unsigned int status, const std::string& html) {
    MHD_Response* response = MHD_create_response_from_buffer(
        html.size(), const_cast<char*>(html.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "text/html; charset=utf-8");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "Connection", "close");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// A name without a value, as in "/?code", is kept with "" as its value.
MHD_Result TakeParameter(void* into, MHD_ValueKind, const char* key, const char* value) {
    auto* parameters = static_cast<std::map<std::string, std::string>*>(into);
    // The first of a repeated name counts, as a provider sends each once.
    if (key) parameters->emplace(key, value ? value : "");
    return MHD_YES;
}

// Marks a connection whose request was the answer, for OnCompleted.
char gAnswerMark;

}  // namespace

struct SListenerCallbacks {
    // The url given here carries no query string, so "/?code=..." still matches "/".
    static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url,
                                const char* method, const char*, const char*, size_t* uploadSize,
                                void** state) {
        auto* listener = static_cast<CLoopbackListener*>(self);
        // A request with a body (nothing a browser sends here) is read to
        // its end and refused.
        if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        // A browser's "/favicon.ico", for example, gets 404 and leaves the kept answer untouched.
        if (std::strcmp(method, "GET") != 0 || std::strcmp(url, "/") != 0)
            return Reply(connection, MHD_HTTP_NOT_FOUND, kNotFound);
        // Held from the check through the storing, so two requests can never both be taken as the
        // answer.
        std::lock_guard<std::mutex> lock(listener->mutex_);
        if (listener->answered_) return Reply(connection, MHD_HTTP_GONE, kTaken);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &TakeParameter,
                                  &listener->parameters_);
        listener->answered_ = true;
        // Starts the kPageGrace clock that WaitFor falls back on if OnCompleted never reports the
        // page sent.
        listener->answeredAt_ = std::chrono::steady_clock::now();
        *state = &gAnswerMark;
        const MHD_Result queued = Reply(
            connection, MHD_HTTP_OK, listener->donePage_.empty() ? kDefaultPage : listener->donePage_);
        listener->changed_.notify_all();
        return queued;
    }

    // Called for every finished request, whatever its termination code; only the answer's
    // connection carries the mark, so a 404 or 410 leaves sent_ alone.
    static void OnCompleted(void* self, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        if (*state != &gAnswerMark) return;
        auto* listener = static_cast<CLoopbackListener*>(self);
        std::lock_guard<std::mutex> lock(listener->mutex_);
        listener->sent_ = true;
        listener->changed_.notify_all();
    }
};

CLoopbackListener::CLoopbackListener() = default;

CLoopbackListener::~CLoopbackListener() { Close(); }

// A second call while running changes nothing. Port 0 lets the system pick one, read back below;
// the daemon takes at most 8 connections, drops one idle for 10 s and gives each 64 KiB.
bool CLoopbackListener::Start() {
    if (daemon_) return true;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
        &SListenerCallbacks::OnRequest, this,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(8),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(10),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(64 * 1024),
        MHD_OPTION_NOTIFY_COMPLETED,
        &SListenerCallbacks::OnCompleted, this,
        MHD_OPTION_END);
    if (!daemon_) {
        error_ = "no port on 127.0.0.1 could be opened for the browser's answer";
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : 0;
    // Close clears daemon_, so a later Start can try afresh.
    if (port_ == 0) {
        Close();
        error_ = "the port opened for the browser's answer is not known";
        return false;
    }
    return true;
}

std::string CLoopbackListener::RedirectUri() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// Nothing notifies when the grace ends, so that is seen when a slice times out: with 200 ms slices
// and a browser that never finishes its page, an answer at time t makes a call return true by
// about t + 2.2 s.
bool CLoopbackListener::WaitFor(std::chrono::milliseconds slice) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, slice, [this] {
        return sent_ || (answered_ && std::chrono::steady_clock::now() - answeredAt_ >= kPageGrace);
    });
    return sent_ || (answered_ && std::chrono::steady_clock::now() - answeredAt_ >= kPageGrace);
}

bool CLoopbackListener::Answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

std::map<std::string, std::string> CLoopbackListener::Parameters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parameters_;
}

// MHD_stop_daemon ends the daemon's thread, so no callback touches this object afterwards; a
// second call does nothing.
void CLoopbackListener::Close() {
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

}  // namespace quillmere::net
