#pragma once
// A relay on loopback between a mail client and a real server that kills
// the client's process at a chosen line of the conversation: the way to put
// a crash exactly between two commands, or between a command reaching the
// server and its answer reaching the client, without any timing.
//
// Every connection to Port() is relayed to the server, a line at a time in
// each direction. While a kill is armed, the relay watches the client's
// lines for the n-th one that contains `line`, and then, as `when` says:
//   BeforeLine   the line never reaches the server: the client is killed
//                and both connections are closed;
//   AfterLine    the line goes to the server, the client is killed at once
//                and the server's side is half-closed (its answer, if any,
//                is read and dropped);
//   AfterAnswer  the line goes to the server; when the server's tagged
//                answer to it comes, the client is killed before it can
//                read it, and both connections are closed.
// Connections after the kill are relayed plainly. A capability can be
// hidden from the client (removed from every CAPABILITY list the server
// sends), so that a client takes the path it takes with a server without it.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CKillRelay {
public:
    enum class EWhen { BeforeLine, AfterLine, AfterAnswer };
    struct SKill {
        std::string line;     // a part of the client's line
        int occurrence = 1;   // the n-th such line (over all connections)
        EWhen when = EWhen::BeforeLine;
    };

    // Relays to `host`:`port`; listens on a free loopback port.
    CKillRelay(const std::string& host, int port);
    ~CKillRelay();
    CKillRelay(const CKillRelay&) = delete;
    CKillRelay& operator=(const CKillRelay&) = delete;

    int Port() const { return port_; }
    // Arms the kill for the process `victim` (set it as soon as it is known;
    // the line comes later).
    void Arm(const SKill& kill);
    void SetVictim(pid_t victim) { victim_ = victim; }
    // Plain relaying from now on.
    void Disarm();
    // The kill was carried out.
    bool Fired() const { return fired_; }
    // Removes `capability` ("MOVE") from the server's capability lists.
    void HideCapability(const std::string& capability);

private:
    struct SPair;
    void Loop();
    bool ClientLine(SPair& pair, std::string line);
    bool ServerLine(SPair& pair, std::string line);
    void Kill();

    std::string host_;
    int serverPort_ = 0;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<pid_t> victim_{0};
    std::atomic<bool> fired_{false};
    std::mutex mutex_;   // guards the fields below
    bool armed_ = false;
    SKill kill_;
    int seen_ = 0;
    std::vector<std::string> hidden_;
};
