#pragma once
// The window's presenter over a fresh core, its account row 2 the one worked
// on, both status lines reading "before" so a test sees what was written.

#include "presenters/window_words.h"
#include "support/fake_pop_server.h"
#include "support/mail_app.h"
#include "support/layers.h"

struct SWordsBench {
    CMailApp m;
    CWindowWords words{m.Mail()};
    SWordsBench() {
        m.SetAccount(2, "Work", "pop.example", "bob", "pw1", "check");
        m.app.Accounts().statusLine = "before";
        m.app.Headers().statusLine = "before";
    }
};

// A progress event of the bench's account (row 2, "Work" on "pop.example").
inline SMailProgress WordsProgress(EMailRun run, EMailPhase phase, long done = 0, long total = 0) {
    SMailProgress p;
    p.run = run;
    p.phase = phase;
    p.row = 2;
    p.account = "Work";
    p.host = "pop.example";
    p.done = done;
    p.total = total;
    return p;
}

// bob's log-in (password pw1) on a scripted POP3 server, up to the PASS the
// server has yet to answer.
inline CFakePopServer::Script WordsUpToPassScript() {
    using Srv = CFakePopServer;
    return {Srv::Send("+OK ready\r\n"), Srv::Expect("CAPA\r\n"),
            Srv::Send("+OK\r\nTOP\r\nUIDL\r\n.\r\n"), Srv::Expect("USER bob\r\n"),
            Srv::Send("+OK\r\n"), Srv::Expect("PASS pw1\r\n")};
}

// The same log-in, its password refused.
inline CFakePopServer::Script WordsRefusedPasswordScript() {
    using Srv = CFakePopServer;
    CFakePopServer::Script s = WordsUpToPassScript();
    s.push_back(Srv::Send("-ERR [AUTH] Authentication failed.\r\n"));
    s.push_back(Srv::ExpectClosed());
    return s;
}
