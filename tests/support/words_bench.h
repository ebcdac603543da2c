#pragma once
// The window's presenter over a fresh core, its account row 2 the one worked
// on, both status lines reading "before" so a test sees what was written.

#include "core/window_words.h"
#include "support/mail_app.h"
#include "support/layers.h"

struct SWordsBench {
    CMailApp m;
    CWindowWords words{m.Mail()};
    SWordsBench() {
        m.SetAccount(2, "Work", "pop.example", "bob", "pw1", "check");
        // Makes row 2 the row the Info messages go to.
        m.Mail().ValidateAccount(2);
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
