#pragma once
// What both ways of deleting on a server share.

#include <cstddef>
#include <string>

#include "pop3/pop_socket.h"

// While the replies to TOP, DELE and QUIT are awaited, Stop must not end the
// wait: a reply left unread would be taken for the next one. The stop flag is
// looked at between steps instead; this scope lifts the socket's stop test
// and puts the flag back when it ends.
class CStopIgnored {
public:
    CStopIgnored(CPopSocket& socket, const bool* stopFlag) : socket_(socket), flag_(stopFlag) {
        socket_.SetStopTest(nullptr);
    }
    ~CStopIgnored() { socket_.SetStopFlag(flag_); }
    CStopIgnored(const CStopIgnored&) = delete;
    CStopIgnored& operator=(const CStopIgnored&) = delete;

private:
    CPopSocket& socket_;
    const bool* flag_;
};

// Text from the server shown to the user: at most `cap` bytes, control bytes
// as "?", so a hostile line cannot fill or break a status line.
inline std::string ShownServerText(const std::string& text, std::size_t cap = 80) {
    std::string out;
    for (unsigned char c : text.substr(0, cap)) out += c < 0x20 || c == 0x7F ? '?' : char(c);
    if (text.size() > cap) out += "...";
    return out;
}
