#pragma once
// A check that stalls: bob (password pw1) logs in to a scripted POP3 server,
// which lists its messages and then falls silent at the first TOP. Used
// where Stop must end such a check: the core's test, the window's test and
// the Stop-to-idle benchmark.

#include <chrono>
#include <string>
#include <thread>

#include "accounts/account.h"
#include "support/fake_pop_server.h"

// The conversation, for `messages` messages of 50 bytes each (1 or more).
inline CFakePopServer::Script StalledAtTopScript(int messages = 1) {
    using Srv = CFakePopServer;
    std::string uidl = "+OK\r\n", list = "+OK\r\n";
    for (int n = 1; n <= messages; ++n) {
        uidl += std::to_string(n) + " " + std::string(1, static_cast<char>('a' + n - 1)) + "\r\n";
        list += std::to_string(n) + " 50\r\n";
    }
    return {Srv::Send("+OK POP3 ready\r\n"), Srv::Expect("CAPA\r\n"),
            Srv::Send(kCapaWithoutSasl),   Srv::Expect("USER bob\r\n"),
            Srv::Send("+OK\r\n"),          Srv::Expect("PASS pw1\r\n"),
            Srv::Send("+OK Logged in.\r\n"), Srv::Expect("CAPA\r\n"),
            Srv::Send("+OK\r\nTOP\r\nUIDL\r\n.\r\n"), Srv::Expect("UIDL\r\n"),
            Srv::Send(uidl + ".\r\n"),     Srv::Expect("STAT\r\n"),
            Srv::Send("+OK " + std::to_string(messages) + " " + std::to_string(50 * messages) + "\r\n"),
            Srv::Expect("LIST\r\n"),
            Srv::Send(list + ".\r\n"),     Srv::Expect("TOP 1 10\r\n"),
            Srv::Silent()};
}

// Waits until the check sits in its first TOP; false after 20 s (sooner than
// a scripted server's own deadline of 30 s).
inline bool WaitForStalledTop(const CFakePopServer& server) {
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (server.Received().find("TOP 1 10\r\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// bob's account on `host`, marked for checking (its security and password
// are set apart, with SetSecurity and SetPassword).
inline quillmere::accounts::SAccount StalledCheckAccount(const std::string& host) {
    quillmere::accounts::SAccount bob;
    bob.check = quillmere::accounts::EAccountCheck::Check;
    bob.name = "Work";
    bob.host = host;
    bob.user = "bob";
    bob.email = "bob@example.com";
    return bob;
}
